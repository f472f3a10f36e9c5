/*
 * Looks up embedded page files by exact name and picks a Content-Type from the ending of a file
 * name.
 */
#include "web/assets.h"

namespace orvhost::web {

const EmbeddedFile* find_embedded(std::string_view name)
{
    // A linear scan with a case-sensitive comparison: the first entry whose name matches wins, and
    // an unknown name gives nullptr.
    for (std::size_t i = 0; i < embedded_file_count; ++i)
        if (name == embedded_files[i].name) return &embedded_files[i];
    return nullptr;
}

const char* content_type(std::string_view name)
{
    auto ends = [&](std::string_view ext) {
        return name.size() >= ext.size() && name.substr(name.size() - ext.size()) == ext;
    };
    // Endings are compared case-sensitively, so "INDEX.HTML" falls through to
    // application/octet-stream.
    if (ends(".html") || ends(".htm")) return "text/html; charset=utf-8";
    if (ends(".js") || ends(".mjs")) return "text/javascript; charset=utf-8";
    if (ends(".css")) return "text/css; charset=utf-8";
    if (ends(".json")) return "application/json";
    if (ends(".svg")) return "image/svg+xml";
    if (ends(".png")) return "image/png";
    if (ends(".ico")) return "image/x-icon";
    if (ends(".webp")) return "image/webp";
    if (ends(".woff2")) return "font/woff2";
    if (ends(".txt")) return "text/plain; charset=utf-8";
    return "application/octet-stream";
}

}  // namespace orvhost::web
