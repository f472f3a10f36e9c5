/*
 * Slides memcmp across every offset of the buffer, so NUL bytes and missing terminators don't end
 * the search.
 */
#include "text/bytes.h"

#include <cstring>

namespace orvhost {

bool contains_bytes(const void* data, std::size_t size, const char* text)
{
    const auto* bytes = static_cast<const unsigned char*>(data);
    std::size_t n = std::strlen(text);
    // If the text is longer than the buffer, the loop never runs and the result is false.
    for (std::size_t i = 0; n <= size && i + n <= size; ++i) {
        if (std::memcmp(bytes + i, text, n) == 0) return true;
    }
    return false;
}

}  // namespace orvhost
