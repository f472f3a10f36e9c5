// The command-line option parser on an argument list made from the input: the input split
// at NUL bytes, each piece one argument after the program's name. A parse that asks for the
// help or the version prints it, as main does before it exits.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "shell/options.h"

using namespace orvhost;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The pieces keep their NUL ends in one buffer, as the strings of a real argv do.
    std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<const char*> argv{"orvhost"};
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\0', at);
        if (end == std::string::npos) end = text.size();
        argv.push_back(text.c_str() + at);
        at = end + 1;
    }
    argv.push_back(nullptr);
    int argc = static_cast<int>(argv.size()) - 1;

    ParsedOptions parsed = parse_options(argc, argv.data());
    const Options& options = parsed.options;
    // A taken --trace always names a file.
    if (parsed.error.empty() && options.trace_given && options.trace_file.empty()) std::abort();

    static std::FILE* sink = std::fopen("/dev/null", "w");
    if (options.help) print_usage(sink);
    if (options.version) print_version(sink);
    const char* path = trace_path(options, size % 2 == 0 ? nullptr : "env-trace");
    if (path != nullptr && *path == '\0') std::abort();
    return 0;
}
