// A folder of the test's own under the system's temporary folder, made fresh and removed
// with everything in it when the object goes, whatever the test left there.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace testsupport {

class TempDir {
public:
    // name shows in the folder's name, to tell whose folder a leftover is.
    explicit TempDir(const std::string& name = "test")
    {
        std::string pattern = (std::filesystem::temp_directory_path() / ("orvhost-" + name + "-XXXXXX")).string();
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (mkdtemp(buffer.data()) == nullptr) throw std::runtime_error("mkdtemp failed for " + pattern);
        path_ = buffer.data();
    }
    ~TempDir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    // The path of name inside the folder.
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    // Writes bytes, as they are, to name inside the folder and returns its path.
    std::string write(const std::string& name, const std::string& bytes) const
    {
        std::string at = file(name);
        std::ofstream(at, std::ios::binary) << bytes;
        return at;
    }
    // The bytes of name inside the folder; "" when there is no such file.
    std::string read(const std::string& name) const
    {
        std::ifstream in(file(name), std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    std::string path_;
};

}  // namespace testsupport
