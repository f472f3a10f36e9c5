// Runs console transcripts against orvhost. A case is a folder holding three files:
//   input     the bytes typed on standard input (any bytes; the end of the file is the end
//             of input)
//   expected  the exact bytes expected on standard output
//   status    the expected exit status, as decimal text
// Usage: transcript_runner [--regenerate] CASE_DIR...
// With --regenerate the output and status of each case are written over its expected and
// status files instead of being compared: check the new files by eye before committing
// them, since the committed files are the contract.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "support/process.h"

namespace {

bool read_file(const std::string& path, std::string& bytes)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

bool write_file(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// Bytes as C escapes, so that bells, tabs and binary show in a failure report.
std::string escaped(const std::string& bytes)
{
    std::string out;
    for (char byte : bytes) {
        const auto c = static_cast<unsigned char>(byte);
        char buf[8];
        switch (c) {
        case '\n': out += "\\n\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        case '\a': out += "\\a"; break;
        case '\\': out += "\\\\"; break;
        default:
            if (c >= 0x20 && c < 0x7f) {
                out += static_cast<char>(c);
            } else {
                std::snprintf(buf, sizeof buf, "\\x%02x", c);
                out += buf;
            }
        }
    }
    return out;
}

// Shows the lines around the first difference.
void report_difference(const std::string& expected, const std::string& actual)
{
    std::size_t at = 0;
    while (at < expected.size() && at < actual.size() && expected[at] == actual[at]) ++at;
    // Start a few lines before the difference, at a line start.
    std::size_t from = at > 200 ? at - 200 : 0;
    if (from > 0) {
        std::size_t nl = expected.find('\n', from);
        from = (nl != std::string::npos && nl < at) ? nl + 1 : from;
    }
    std::printf("output differs at byte %zu (expected %zu bytes, got %zu)\n", at, expected.size(),
                actual.size());
    std::printf("--- expected, from byte %zu:\n%s\n", from, escaped(expected.substr(from, 600)).c_str());
    std::printf("--- got, from byte %zu:\n%s\n", from, escaped(actual.substr(from, 600)).c_str());
}

bool run_case(const std::string& dir, bool regenerate)
{
    std::string input, expected, status_text;
    if (!read_file(dir + "/input", input)) {
        std::printf("%s: cannot read input\n", dir.c_str());
        return false;
    }
    std::vector<std::string> command = testsupport::orvhost_command();
    if (command.empty()) {
        std::printf("no orvhost command: set ORVHOST_TEST_HOST\n");
        return false;
    }
    testsupport::RunResult result =
        testsupport::run_program(command, input, {}, std::chrono::seconds(30));
    if (result.timed_out) {
        std::printf("%s: orvhost did not end within 30 s\n", dir.c_str());
        return false;
    }
    std::string actual = testsupport::normalize_output(result.out);

    if (regenerate) {
        bool ok = write_file(dir + "/expected", actual) &&
                  write_file(dir + "/status", std::to_string(result.status) + "\n");
        std::printf("%s: %s (status %d)\n", dir.c_str(), ok ? "regenerated" : "cannot write", result.status);
        return ok;
    }

    if (!read_file(dir + "/expected", expected) || !read_file(dir + "/status", status_text)) {
        std::printf("%s: cannot read expected or status\n", dir.c_str());
        return false;
    }
    bool ok = true;
    int want_status = std::atoi(status_text.c_str());
    if (result.status != want_status) {
        std::printf("%s: exit status %d, expected %d\n", dir.c_str(), result.status, want_status);
        ok = false;
    }
    if (actual != expected) {
        std::printf("%s: ", dir.c_str());
        report_difference(expected, actual);
        ok = false;
    }
    if (!result.err.empty()) std::printf("standard error:\n%s\n", escaped(result.err).c_str());
    return ok;
}

}  // namespace

int main(int argc, char** argv)
{
    bool regenerate = false;
    std::vector<std::string> cases;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--regenerate") == 0)
            regenerate = true;
        else
            cases.emplace_back(argv[i]);
    }
    if (cases.empty()) {
        std::fprintf(stderr, "usage: transcript_runner [--regenerate] CASE_DIR...\n");
        return 2;
    }
    int failed = 0;
    for (const std::string& dir : cases) {
        if (!run_case(dir, regenerate)) ++failed;
    }
    return failed == 0 ? 0 : 1;
}
