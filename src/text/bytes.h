// Searching bytes from the device, which are no C strings: they may hold NUL bytes or fill
// the whole buffer without a terminator.
#pragma once

#include <cstddef>

namespace orvhost {

// True when text (without its NUL) occurs within the size bytes at data.
bool contains_bytes(const void* data, std::size_t size, const char* text);

}  // namespace orvhost
