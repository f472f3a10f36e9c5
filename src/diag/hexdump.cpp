/*
 * Prints an optional title line, then one line per 16 bytes: decimal and hex offset, the bytes in
 * two groups of eight, and their printable ASCII. Each line is assembled in a local buffer and
 * written with one file_write, so dumps to standard output or error pass through the console sink.
 */
#include "diag/hexdump.h"

#include <cstring>

#include "console/console.h"

namespace orvhost {

namespace {

constexpr char hex_digits[] = "0123456789abcdef";
constexpr char column_header[] =
    "Dec  Hex |  0  1  2  3  4  5  6  7    8  9  a  b  c  d  e  f | 0123456789abcdef\n";

void print_title(std::FILE* out, int flags, const char* title, const void* buf, std::int32_t len)
{
    // The ': ' separator appears only for a non-empty title, so an empty title leaves just the
    // fixed prefix.
    const char* sep = (title != nullptr && title[0] != '\0') ? ": " : "";
    if (flags == 0) {
        if (title == nullptr)
            file_printf(out, "hexdump: buffer addr 0x%p, length %d (0x%x):\n", buf, len, static_cast<unsigned>(len));
        else
            file_printf(out, "hexdump: %s%sbuffer addr 0x%p, length %d (0x%x):\n", title, sep, buf, len,
                        static_cast<unsigned>(len));
    } else if (flags & 1) {
        if (title == nullptr)
            file_printf(out, "hexdump: length %d (0x%x):\n", len, static_cast<unsigned>(len));
        else
            file_printf(out, "%s%slength %d (0x%x):\n", title, sep, len, static_cast<unsigned>(len));
    } else if (flags & 2) {
        file_printf(out, "length %d (0x%x):\n", len, static_cast<unsigned>(len));
    }
}

}  // namespace

void hexdump(std::FILE* out, int flags, const char* title, const void* buf, std::int32_t len, int header_every)
{
    if (out == nullptr) {
        err_puts("hexdump: invalid param file ptr\n");
        return;
    }
    if (buf == nullptr) {
        file_puts(out, "hexdump: invalid param buf ptr\n");
        return;
    }
    if (len < 0) {
        file_printf(out, "hexdump: invalid param len %d\n", len);
        return;
    }
    print_title(out, flags, title, buf, len);

    const auto* bytes = static_cast<const unsigned char*>(buf);
    // Room for an offset field widened beyond four digits, 16 byte columns and the text.
    char line[160];
    int lines_done = 0;
    // The offset is wider than len so that stepping past the last line of a dump near
    // the top of the int range cannot overflow.
    for (std::int64_t offset = 0; offset < len; offset += 16, ++lines_done) {
        if (header_every != 0 && lines_done % header_every == 0) {
            if (lines_done != 0) file_puts(out, "\n");
            file_puts(out, column_header);
        }
        // Example: len 20 gives a full first line and count 4 on the second, whose other 12
        // columns are filled with blanks to keep the ASCII column aligned.
        int count = (len - offset < 16) ? static_cast<int>(len - offset) : 16;
        // Offset 16 prints as '  16 0010| '; past 9999 the fields grow wider than four digits.
        int pos = std::snprintf(line, sizeof line, "%4d %04x| ", static_cast<int>(offset),
                                static_cast<unsigned>(offset));
        for (int i = 0; i < 16; ++i) {
            if (i == 8) {
                line[pos++] = ' ';
                line[pos++] = ' ';
            }
            if (i < count) {
                line[pos++] = hex_digits[bytes[offset + i] >> 4];
                line[pos++] = hex_digits[bytes[offset + i] & 0x0f];
            } else {
                line[pos++] = ' ';
                line[pos++] = ' ';
            }
            line[pos++] = ' ';
        }
        line[pos++] = '|';
        line[pos++] = ' ';
        for (int i = 0; i < count; ++i) {
            unsigned char c = bytes[offset + i];
            // Only 0x20 through 0x7e show as themselves; every other byte prints as a dot.
            line[pos++] = (c >= 0x20 && c <= 0x7e) ? static_cast<char>(c) : '.';
        }
        line[pos++] = '\n';
        file_write(out, line, static_cast<std::size_t>(pos));
    }
}

}  // namespace orvhost
