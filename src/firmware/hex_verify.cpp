#include "firmware/hex_verify.h"

#include <cstring>

#include "text/line_input.h"

namespace {

constexpr unsigned MAX_RECORD_LENGTH = 128;

int hex_digit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

int hextoint(const char* text, int n)
{
    if (text == nullptr || n < 1) return 0;
    int i = 0;
    while (i < n && is_blank(text[i])) ++i;
    bool negative = false;
    if (i < n && (text[i] == '-' || text[i] == '+')) {
        negative = text[i] == '-';
        ++i;
        while (i < n && is_blank(text[i])) ++i;
    }
    // Unsigned arithmetic: a long run of digits wraps instead of overflowing.
    unsigned value = 0;
    for (; i < n; ++i) {
        int d = hex_digit(text[i]);
        if (d < 0) break;
        value = value * 16u + static_cast<unsigned>(d);
    }
    if (negative) value = 0u - value;
    return static_cast<int>(value);
}

std::uint8_t inhexsum(const char* text)
{
    unsigned sum = 0;
    if (text == nullptr) return 0;
    for (const char* p = text; *p != '\0'; p += 2) {
        if (p[1] == '\0') {
            sum += static_cast<unsigned>(hextoint(p, 1));
            break;
        }
        sum += static_cast<unsigned>(hextoint(p, 2));
    }
    return static_cast<std::uint8_t>(sum & 0xFFu);
}

int read_hex_line(std::FILE* fp, char* buf)
{
    int n = read_piece(fp, buf, HEX_LINE_SIZE);
    if (n < 0) return -1;
    if (n > 0 && buf[n - 1] == '\n') buf[--n] = '\0';
    return n;
}

int inhexverify(std::FILE* fp)
{
    if (fp == nullptr) {
        std::fputs("inhexverify: Error: param fp is invalid\n", stdout);
        return -1;
    }
    std::rewind(fp);

    char line[HEX_LINE_SIZE];
    unsigned long line_number = 0;
    int records = 0;
    int len;
    while ((len = read_hex_line(fp, line)) >= 0) {
        ++line_number;
        if (line[0] != ':') continue;
        ++records;

        std::uint8_t sum = inhexsum(line + 1);
        if (sum != 0) {
            std::printf("\a\aError: checksum mismatch (0x%02x) for line %lu in Firmware file!\n",
                        static_cast<unsigned>(sum), line_number);
            return -2;
        }

        auto declared = static_cast<unsigned>(hextoint(line + 1, 2)) & 0xFFu;
        // A line too short to hold its type field can never have the length it declares,
        // so it is refused as a length fault rather than by comparing characters that are
        // not there.
        if (len < 9) {
            std::printf("\a\aError: invalid record length (%u) for line %lu in Firmware file!\n", declared,
                        line_number);
            return -4;
        }
        if (line[7] != '0' || line[8] < '0' || line[8] > '5') {
            std::printf("\a\aError: invalid type (%c%c) for line %lu in Firmware file!\n", line[7], line[8],
                        line_number);
            return -3;
        }
        if (static_cast<unsigned>(len) != 2 * declared + 11) {
            std::printf("\a\aError: invalid record length (%u) for line %lu in Firmware file!\n", declared,
                        line_number);
            return -4;
        }
        if (declared > MAX_RECORD_LENGTH) {
            std::printf("\a\aError: record length > 128 (%u) for line %lu in Firmware file!\n", declared,
                        line_number);
            return -5;
        }
        // Data records must start on a 4-byte boundary of their segment.
        if (line[8] == '0') {
            char last = line[6];
            if (last != '0' && last != '4' && last != '8' && last != 'C' && last != 'c') {
                std::printf("\a\aError: data record offset boundary error for line %lu in Firmware file!\n",
                            line_number);
                return -6;
            }
        }
        // The lenient pair reading above lets a stray character through whenever the sum
        // happens to come out right; such a line is not what its writer meant to send.
        for (int i = 1; i < len; ++i) {
            if (hex_digit(line[i]) < 0) {
                std::printf("\a\aError: invalid character (0x%02x) for line %lu in Firmware file!\n",
                            static_cast<unsigned>(static_cast<unsigned char>(line[i])), line_number);
                return -8;
            }
        }
    }
    if (std::ferror(fp)) {
        std::printf("\a\aError: Firmware file could not be read after line %lu!\n", line_number);
        return -9;
    }
    if (records == 0) {
        std::fputs("\a\aError: Firmware file is empty!\n", stdout);
        return -7;
    }
    return records;
}
