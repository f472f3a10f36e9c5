// The files of the workbench's folder: listed, read and saved by plain name only, so that
// nothing outside the folder is ever read or written.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace orvhost::web {

// Names travel as UTF-8 text; the path types of the system are made from it and back.
std::filesystem::path utf8_path(const std::string& name);
std::string utf8_text(const std::filesystem::path& path);

struct FileEntry {
    std::string name;
    std::string kind;  // "config", "rules", "hex" or "other"
    std::uint64_t size = 0;
    std::int64_t mtime = 0;  // seconds since the epoch
};

// The kind a file's extension gives it: .cfg/.conf config, .rul/.rules rules, .hex hex.
std::string file_kind(const std::string& name);

// The regular files of the folder itself (no sub-folders, no links), sorted by name.
std::vector<FileEntry> list_folder(const std::string& dir);

enum class FileStatus {
    ok,
    bad_name,   // 400: refused by file_name_problem, or it resolves outside the folder
    not_found,  // 404
    exists,     // 409: create was asked and the file is there
    failed,     // 500: the system refused; message says why
};

struct FileResult {
    FileStatus status = FileStatus::ok;
    std::string message;
};

// Opens the named regular file of the folder for reading, never through a link: nullptr
// with result saying why when it cannot.
std::FILE* open_folder_file(const std::string& dir, const std::string& name, FileResult& result);

// Reads the named regular file of the folder into out.
FileResult read_folder_file(const std::string& dir, const std::string& name, std::string& out);

// Writes bytes to a temporary file of the folder and renames it over the named file, so
// that a failed save leaves the old file as it was; a file replaced keeps its mode (and its
// owner where the process may set it). With create_only the save is refused when the file
// exists.
FileResult save_folder_file(const std::string& dir, const std::string& name, const std::string& bytes,
                            bool create_only);

// The path of a folder file for code that opens it itself (the HEX verifier); "" when the
// name is refused or the file is not a regular file of the folder.
std::string folder_file_path(const std::string& dir, const std::string& name);

}  // namespace orvhost::web
