// Offset / hex / ASCII listing of a byte buffer, used to show what a device really sent.
#pragma once

#include <cstdint>
#include <cstdio>

namespace orvhost {

// flags: 0 prints a title line with the buffer address, bit 0 the short "length" form with
// the title, bit 1 (without bit 0) a bare "length" line; other values print no title line.
// header_every: the column header is printed before every header_every-th line (0: never).
void hexdump(std::FILE* out, int flags, const char* title, const void* buf, std::int32_t len, int header_every);

}  // namespace orvhost
