// The page's files, embedded at build time from the page folder.
#pragma once

#include <cstddef>
#include <string_view>

namespace orvhost::web {

struct EmbeddedFile {
    const char* name;
    const unsigned char* data;
    std::size_t size;
};

extern const EmbeddedFile embedded_files[];
extern const std::size_t embedded_file_count;

// The embedded file of that name, or nullptr.
const EmbeddedFile* find_embedded(std::string_view name);

// The Content-Type a file's extension gives it.
const char* content_type(std::string_view name);

}  // namespace orvhost::web
