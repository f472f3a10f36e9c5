#include "web/files.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>

#ifdef _WIN32
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "web/random.h"
#include "web/request.h"

namespace orvhost {

namespace fs = std::filesystem;

namespace web {

fs::path utf8_path(const std::string& name)
{
    return fs::path(std::u8string(name.begin(), name.end()));
}

std::string utf8_text(const fs::path& path)
{
    std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

namespace {

std::string lower(std::string s)
{
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

std::int64_t epoch_seconds(fs::file_time_type t)
{
    auto system = std::chrono::time_point_cast<std::chrono::seconds>(
        t - fs::file_time_type::clock::now() + std::chrono::system_clock::now());
    return system.time_since_epoch().count();
}

// The entry of a name in the folder, checked: a valid name, and when it exists, a regular
// file and not a link (a link could point anywhere).
FileResult locate(const std::string& dir, const std::string& name, fs::path& path, bool& exists)
{
    FileResult r;
    std::string problem = file_name_problem(name);
    if (!problem.empty()) return {FileStatus::bad_name, problem};
    path = fs::path(dir) / utf8_path(name);
    // The name has no separator, so its parent is the folder; this holds on both systems
    // only if the path did not gain a root or a drive from the name.
    if (path.parent_path() != fs::path(dir) || path.filename() != utf8_path(name))
        return {FileStatus::bad_name, "the name must be a file in the folder"};
    std::error_code ec;
    fs::file_status st = fs::symlink_status(path, ec);
    exists = !ec && fs::exists(st);
    if (exists && !fs::is_regular_file(st)) return {FileStatus::bad_name, "not a plain file of the folder"};
    return r;
}

}  // namespace

std::string file_kind(const std::string& name)
{
    std::string ext = lower(utf8_path(name).extension().string());
    if (ext == ".cfg" || ext == ".conf") return "config";
    if (ext == ".rul" || ext == ".rules") return "rules";
    if (ext == ".hex") return "hex";
    return "other";
}

std::vector<FileEntry> list_folder(const std::string& dir)
{
    std::vector<FileEntry> out;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code e;
        fs::file_status st = it->symlink_status(e);
        if (e || !fs::is_regular_file(st)) continue;
        std::string name = utf8_text(it->path().filename());
        if (!file_name_problem(name).empty()) continue;
        FileEntry entry;
        entry.name = name;
        entry.kind = file_kind(name);
        entry.size = it->file_size(e);
        if (e) continue;
        auto t = it->last_write_time(e);
        entry.mtime = e ? 0 : epoch_seconds(t);
        out.push_back(std::move(entry));
    }
    std::sort(out.begin(), out.end(), [](const FileEntry& a, const FileEntry& b) { return a.name < b.name; });
    return out;
}

std::FILE* open_folder_file(const std::string& dir, const std::string& name, FileResult& result)
{
    fs::path path;
    bool exists = false;
    result = locate(dir, name, path, exists);
    if (result.status != FileStatus::ok) return nullptr;
    if (!exists) {
        result = {FileStatus::not_found, "no such file: " + name};
        return nullptr;
    }
    // The check above and the open are two steps: the entry may have become a link or a
    // folder between them. The open itself refuses a link, and what it opened is checked.
    const FileResult not_plain{FileStatus::bad_name, "not a plain file of the folder"};
#ifdef _WIN32
    HANDLE h = CreateFileW(path.wstring().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        result = {FileStatus::failed, "cannot open " + name};
        return nullptr;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(h, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0 ||
        GetFileType(h) != FILE_TYPE_DISK) {
        CloseHandle(h);
        result = not_plain;
        return nullptr;
    }
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(h);
        result = {FileStatus::failed, "cannot open " + name};
        return nullptr;
    }
    std::FILE* fp = _fdopen(fd, "rb");
    if (fp == nullptr) _close(fd);
#else
    // O_NONBLOCK: a FIFO put in the file's place must not hold the server at the open.
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        int e = errno;
        result = e == ELOOP ? not_plain
                 : e == ENOENT ? FileResult{FileStatus::not_found, "no such file: " + name}
                               : FileResult{FileStatus::failed, "cannot open " + name + ": " + std::strerror(e)};
        return nullptr;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        result = not_plain;
        return nullptr;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    std::FILE* fp = ::fdopen(fd, "rb");
    if (fp == nullptr) ::close(fd);
#endif
    if (fp == nullptr) result = {FileStatus::failed, "cannot open " + name};
    return fp;
}

FileResult read_folder_file(const std::string& dir, const std::string& name, std::string& out)
{
    FileResult r;
    std::FILE* fp = open_folder_file(dir, name, r);
    if (fp == nullptr) return r;
    out.clear();
    char block[65536];
    std::size_t n;
    while ((n = std::fread(block, 1, sizeof block, fp)) > 0) out.append(block, n);
    bool bad = std::ferror(fp) != 0;
    std::fclose(fp);
    if (bad) return {FileStatus::failed, "cannot read " + name};
    return r;
}

FileResult save_folder_file(const std::string& dir, const std::string& name, const std::string& bytes,
                            bool create_only)
{
    fs::path path;
    bool exists = false;
    FileResult r = locate(dir, name, path, exists);
    if (r.status != FileStatus::ok) return r;
    if (create_only && exists) return {FileStatus::exists, name + " exists already"};

    // The temporary file starts with a dot, so the listing never shows it and no request
    // can name it. Its name does not grow with the file's: a name of 255 bytes saves too.
    fs::path temp = fs::path(dir) / utf8_path(".orvhost-" + random_hex(8) + ".tmp");

#ifdef _WIN32
    HANDLE h = CreateFileW(temp.wstring().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return {FileStatus::failed, "cannot create a temporary file in the folder"};
    bool ok = true;
    std::size_t done = 0;
    while (ok && done < bytes.size()) {
        DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1 << 20));
        DWORD wrote = 0;
        ok = WriteFile(h, bytes.data() + done, chunk, &wrote, nullptr) != 0 && wrote == chunk;
        done += wrote;
    }
    ok = FlushFileBuffers(h) != 0 && ok;
    CloseHandle(h);
    if (!ok) {
        DeleteFileW(temp.wstring().c_str());
        return {FileStatus::failed, "cannot write " + name};
    }
    if (create_only) {
        // Without REPLACE_EXISTING the move fails when the file appeared meanwhile.
        if (MoveFileExW(temp.wstring().c_str(), path.wstring().c_str(), MOVEFILE_WRITE_THROUGH) == 0) {
            DeleteFileW(temp.wstring().c_str());
            return {FileStatus::exists, name + " exists already"};
        }
    } else if (exists && ReplaceFileW(path.wstring().c_str(), temp.wstring().c_str(), nullptr,
                                      REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr) != 0) {
        // ReplaceFile keeps the replaced file's attributes and access rights.
    } else if (MoveFileExW(temp.wstring().c_str(), path.wstring().c_str(),
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) == 0) {
        DeleteFileW(temp.wstring().c_str());
        return {FileStatus::failed, "cannot replace " + name};
    }
#else
    // The file replaced keeps its mode, and its owner and group where the process may set
    // them: a private file stays private. The temporary file starts private and gets them
    // before it takes the name.
    struct stat old {};
    bool keep = exists && ::lstat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode);
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, keep ? 0600 : 0644);
    if (fd < 0) return {FileStatus::failed, std::string("cannot create a temporary file in the folder: ") + std::strerror(errno)};
    if (keep) {
        if (::fchown(fd, old.st_uid, old.st_gid) != 0) (void)!::fchown(fd, static_cast<uid_t>(-1), old.st_gid);
        // After the owner: a change of owner clears the set-id bits.
        ::fchmod(fd, old.st_mode & 07777);
    }
    std::size_t done = 0;
    int error = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = errno;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    if (error == 0 && ::fsync(fd) != 0) error = errno;
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error != 0) {
        ::unlink(temp.c_str());
        return {FileStatus::failed, "cannot write " + name + ": " + std::strerror(error)};
    }
    if (create_only) {
        // link() fails when the name exists, so a file made meanwhile is never replaced.
        if (::link(temp.c_str(), path.c_str()) != 0) {
            int e = errno;
            ::unlink(temp.c_str());
            if (e == EEXIST) return {FileStatus::exists, name + " exists already"};
            return {FileStatus::failed, "cannot create " + name + ": " + std::strerror(e)};
        }
        ::unlink(temp.c_str());
    } else if (::rename(temp.c_str(), path.c_str()) != 0) {
        int e = errno;
        ::unlink(temp.c_str());
        return {FileStatus::failed, "cannot replace " + name + ": " + std::strerror(e)};
    }
#endif
    return r;
}

std::string folder_file_path(const std::string& dir, const std::string& name)
{
    fs::path path;
    bool exists = false;
    FileResult r = locate(dir, name, path, exists);
    if (r.status != FileStatus::ok || !exists) return "";
    return path.string();
}

}  // namespace web

}  // namespace orvhost
