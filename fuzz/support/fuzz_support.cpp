#include "support/fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace fuzz {

namespace {

// One private folder per process, so that targets running side by side never share a file.
const std::string& work_dir()
{
    static const std::string dir = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/orvfuzzXXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) {
            std::perror("orvhost fuzz: cannot make a work folder");
            std::abort();
        }
        return pattern;
    }();
    return dir;
}

void write_file(const std::string& path, const std::uint8_t* data, std::size_t size)
{
    std::FILE* fp = std::fopen(path.c_str(), "wb");
    if (fp == nullptr || (size > 0 && std::fwrite(data, 1, size, fp) != size) || std::fclose(fp) != 0) {
        std::perror("orvhost fuzz: cannot write the input file");
        std::abort();
    }
}

}  // namespace

const char* input_file(const std::uint8_t* data, std::size_t size)
{
    static const std::string path = work_dir() + "/input";
    write_file(path, data, size);
    return path.c_str();
}

void input_as_stdin(const std::uint8_t* data, std::size_t size)
{
    static const std::string path = work_dir() + "/stdin";
    write_file(path, data, size);
    if (std::freopen(path.c_str(), "r", stdin) == nullptr) {
        std::perror("orvhost fuzz: cannot reopen standard input");
        std::abort();
    }
}

void empty_stdin()
{
    input_as_stdin(nullptr, 0);
}

const char* source_file(const char* relative)
{
    static std::string path;
    path = std::string(ORVHOST_SOURCE_DIR) + "/" + relative;
    return path.c_str();
}

}  // namespace fuzz
