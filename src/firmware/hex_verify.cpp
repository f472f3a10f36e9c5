#include "firmware/hex_verify.h"

#include <array>
#include <bit>
#include <cstring>

#include "console/console.h"

namespace orvhost {

namespace {

constexpr unsigned MAX_RECORD_LENGTH = 128;

constexpr int hex_digit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The value of every pair of characters, indexed by first * 256 + second, with
// NOT_A_PAIR where either is not a hex digit: one look-up per byte of a record.
constexpr std::uint16_t NOT_A_PAIR = 0x100;
const auto pair_values = [] {
    std::array<std::uint16_t, 65536> table{};
    for (int i = 0; i < 65536; ++i) {
        int hi = hex_digit(static_cast<char>(i >> 8));
        int lo = hex_digit(static_cast<char>(i & 0xFF));
        table[static_cast<std::size_t>(i)] =
            hi < 0 || lo < 0 ? NOT_A_PAIR : static_cast<std::uint16_t>(hi * 16 + lo);
    }
    return table;
}();

std::uint16_t pair_at(const char* p)
{
    return pair_values[static_cast<std::size_t>(static_cast<unsigned char>(p[0])) << 8 |
                       static_cast<unsigned char>(p[1])];
}

// The tests after the checksum, in their order. line holds len characters, the colon
// first, and declares the record length declared; when it may hold characters other than
// hex digits, all_hex is false.
int check_record(const char* line, int len, unsigned declared, unsigned long line_number, bool all_hex)
{
    // A line too short to hold its type field can never have the length it declares, so it
    // is refused as a length fault rather than by comparing characters that are not there.
    if (len < 9) {
        out_printf("\a\aError: invalid record length (%u) for line %lu in Firmware file!\n", declared,
                   line_number);
        return -4;
    }
    if (line[7] != '0' || line[8] < '0' || line[8] > '5') {
        out_printf("\a\aError: invalid type (%c%c) for line %lu in Firmware file!\n", line[7], line[8],
                   line_number);
        return -3;
    }
    if (static_cast<unsigned>(len) != 2 * declared + 11) {
        out_printf("\a\aError: invalid record length (%u) for line %lu in Firmware file!\n", declared,
                   line_number);
        return -4;
    }
    if (declared > MAX_RECORD_LENGTH) {
        out_printf("\a\aError: record length > 128 (%u) for line %lu in Firmware file!\n", declared, line_number);
        return -5;
    }
    // Data records must start on a 4-byte boundary of their segment.
    if (line[8] == '0') {
        char last = line[6];
        if (last != '0' && last != '4' && last != '8' && last != 'C' && last != 'c') {
            out_printf("\a\aError: data record offset boundary error for line %lu in Firmware file!\n",
                       line_number);
            return -6;
        }
    }
    // The lenient pair reading lets a stray character through whenever the sum happens to
    // come out right; such a line is not what its writer meant to send.
    for (int i = 1; !all_hex && i < len; ++i) {
        if (hex_digit(line[i]) < 0) {
            out_printf("\a\aError: invalid character (0x%02x) for line %lu in Firmware file!\n",
                       static_cast<unsigned>(static_cast<unsigned char>(line[i])), line_number);
            return -8;
        }
    }
    return 0;
}

int report_checksum(std::uint8_t sum, unsigned long line_number)
{
    out_printf("\a\aError: checksum mismatch (0x%02x) for line %lu in Firmware file!\n", static_cast<unsigned>(sum),
               line_number);
    return -2;
}

constexpr std::uint64_t bytes_of(std::uint8_t b) { return 0x0101010101010101ull * b; }

// Eight characters at once: whether all are hex digits, and their values into the lanes
// of the two sums (first characters of pairs in even bytes, second ones in odd bytes).
// Sums over the lanes stay far below their 16-bit room for a line of 511 characters.
bool add_word(const char* p, std::uint64_t& firsts, std::uint64_t& seconds)
{
    std::uint64_t w;
    std::memcpy(&w, p, sizeof w);
    constexpr std::uint64_t high = bytes_of(0x80);
    // With every byte below 0x80 the additions below carry into no neighbour.
    std::uint64_t digit = (w + bytes_of(0x80 - '0')) & ~(w + bytes_of(0x80 - '9' - 1));
    std::uint64_t folded = w | bytes_of(0x20);  // 'A'..'F' to 'a'..'f'
    std::uint64_t letter = (folded + bytes_of(0x80 - 'a')) & ~(folded + bytes_of(0x80 - 'f' - 1));
    if ((w & high) != 0 || ((digit | letter) & high) != high) return false;
    // '0'..'9' have their value in the low nibble; letters have 1..6 there and bit 6 set.
    std::uint64_t value = (w & bytes_of(0x0F)) + ((w >> 6) & bytes_of(0x01)) * 9;
    if constexpr (std::endian::native == std::endian::little) {
        firsts += value & 0x00FF00FF00FF00FFull;
        seconds += (value >> 8) & 0x00FF00FF00FF00FFull;
    } else {
        seconds += value & 0x00FF00FF00FF00FFull;
        firsts += (value >> 8) & 0x00FF00FF00FF00FFull;
    }
    return true;
}

unsigned lane_sum(std::uint64_t lanes)
{
    return static_cast<unsigned>((lanes & 0xFFFF) + (lanes >> 16 & 0xFFFF) + (lanes >> 32 & 0xFFFF) + (lanes >> 48));
}

// One record line. Well-formed lines (an even number of hex digits, long enough for every
// field) are summed in place eight characters at a time; anything else is copied and
// handled character by character with the lenient rules.
// A line whose first character other than blanks and tabs is the record start.
bool indented_record(const char* text, int len)
{
    int i = 0;
    while (i < len && (text[i] == ' ' || text[i] == '\t')) ++i;
    return i > 0 && i < len && text[i] == ':';
}

int verify_record(const char* text, int len, unsigned long line_number)
{
    if (len >= 11 && (len - 1) % 2 == 0) {
        std::uint64_t firsts = 0, seconds = 0;
        bool all_hex = true;
        int i = 1;
        for (; all_hex && i + 8 <= len; i += 8) all_hex = add_word(text + i, firsts, seconds);
        unsigned sum = 16 * lane_sum(firsts) + lane_sum(seconds);
        for (; all_hex && i < len; i += 2) {
            unsigned v = pair_at(text + i);
            all_hex = (v & NOT_A_PAIR) == 0;
            sum += v;
        }
        if (all_hex) {
            if ((sum & 0xFFu) != 0) return report_checksum(static_cast<std::uint8_t>(sum), line_number);
            return check_record(text, len, pair_at(text + 1), line_number, true);
        }
    }
    char line[HEX_LINE_SIZE];
    std::memcpy(line, text, static_cast<std::size_t>(len));
    line[len] = '\0';
    std::uint8_t sum = inhexsum(line + 1);
    if (sum != 0) return report_checksum(sum, line_number);
    // The declared length is hextoint's value taken as unsigned, so a lenient "-1" is
    // 4294967295 in the messages; 2L + 11 is then computed modulo 2^32.
    auto declared = static_cast<unsigned>(hextoint(line + 1, 2));
    return check_record(line, len, declared, line_number, false);
}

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

void HexLineReader::refill()
{
    std::size_t keep = end_ - pos_;
    std::memmove(block_, block_ + pos_, keep);
    pos_ = 0;
    end_ = keep;
    while (!eof_ && end_ < BLOCK_SIZE) {
        std::size_t got = std::fread(block_ + end_, 1, BLOCK_SIZE - end_, fp_);
        end_ += got;
        if (got == 0) {
            eof_ = true;
            error_ = std::ferror(fp_) != 0;
        }
    }
}

bool HexLineReader::next(const char*& text, int& len)
{
    // A byte order mark from a Windows editor is no part of the first line: left there it
    // would hide the colon of the first record.
    if (!started_) {
        started_ = true;
        refill();
        if (end_ >= 3 && std::memcmp(block_, "\xEF\xBB\xBF", 3) == 0) pos_ = 3;
    }
    // One piece never needs more than HEX_LINE_SIZE raw characters: at most
    // HEX_LINE_SIZE - 2 of text and a carriage return and line feed.
    constexpr std::size_t WINDOW = HEX_LINE_SIZE;
    constexpr std::size_t MAX_PIECE = HEX_LINE_SIZE - 1;
    if (end_ - pos_ < WINDOW && !eof_) refill();
    std::size_t avail = end_ - pos_;
    if (avail == 0) return false;

    const char* start = block_ + pos_;
    std::size_t window = avail < WINDOW ? avail : WINDOW;
    const auto* nl = static_cast<const char*>(std::memchr(start, '\n', window));
    std::size_t piece, used;
    if (nl != nullptr) {
        std::size_t at = static_cast<std::size_t>(nl - start);
        std::size_t content = at > 0 && start[at - 1] == '\r' ? at - 1 : at;
        if (content + 1 <= MAX_PIECE) {
            piece = content;  // the whole line, its end dropped
            used = at + 1;
        } else {
            piece = MAX_PIECE;  // the line end comes as a piece of its own
            used = MAX_PIECE;
        }
    } else {
        piece = window < MAX_PIECE ? window : MAX_PIECE;
        used = piece;
    }
    pos_ += used;
    text = start;
    len = static_cast<int>(piece);
    return true;
}

int inhexverify(std::FILE* fp)
{
    if (fp == nullptr) {
        out_puts("inhexverify: Error: param fp is invalid\n");
        return -1;
    }
    std::rewind(fp);

    HexLineReader reader(fp);
    unsigned long line_number = 0;
    int records = 0;
    const char* text;
    int len;
    while (reader.next(text, len)) {
        ++line_number;
        if (len == 0 || text[0] != ':') {
            // Indented by an editor, a record line would pass for a comment and never reach
            // the device: the image would lack a record and nobody would know.
            if (indented_record(text, len)) {
                out_printf("\a\aError: record start ':' not in column 1 for line %lu in Firmware file!\n",
                           line_number);
                return -10;
            }
            continue;
        }
        ++records;
        int result = verify_record(text, len, line_number);
        if (result != 0) return result;
    }
    if (reader.failed()) {
        out_printf("\a\aError: Firmware file could not be read after line %lu!\n", line_number);
        return -9;
    }
    if (records == 0) {
        out_puts("\a\aError: Firmware file is empty!\n");
        return -7;
    }
    return records;
}

}  // namespace orvhost
