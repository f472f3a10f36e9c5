#include "support/fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace fuzz {

namespace {

std::string dir_path;
std::string input_path, stdin_path;

// The files go when the fuzzer ends normally; after a finding they stay for a look.
void remove_work_dir()
{
    std::error_code ignored;
    std::filesystem::remove_all(dir_path, ignored);
}

// One private folder per process, so that targets running side by side never share a
// file. A file system in memory when there is one: the input is written for every run,
// and on a disk that costs more than the code under test.
const std::string& work_dir()
{
    if (!dir_path.empty()) return dir_path;
    const char* tmp = std::getenv("TMPDIR");
    std::string base = tmp != nullptr && *tmp != '\0' ? tmp : access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string pattern = base + "/orvfuzzXXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        std::perror("orvhost fuzz: cannot make a work folder");
        std::abort();
    }
    dir_path = pattern;
    input_path = dir_path + "/input";
    stdin_path = dir_path + "/stdin";
    std::atexit(remove_work_dir);
    return dir_path;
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
    work_dir();
    write_file(input_path, data, size);
    return input_path.c_str();
}

void input_as_stdin(const std::uint8_t* data, std::size_t size)
{
    work_dir();
    write_file(stdin_path, data, size);
    if (std::freopen(stdin_path.c_str(), "r", stdin) == nullptr) {
        std::perror("orvhost fuzz: cannot reopen standard input");
        std::abort();
    }
}

void empty_stdin()
{
    input_as_stdin(nullptr, 0);
}

std::string work_path(const char* name)
{
    return work_dir() + "/" + name;
}

const char* source_file(const char* relative)
{
    static std::string path;
    path = std::string(ORVHOST_SOURCE_DIR) + "/" + relative;
    return path.c_str();
}

}  // namespace fuzz
