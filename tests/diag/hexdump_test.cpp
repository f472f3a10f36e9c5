/*
 * Checks hexdump's text against whole expected strings. dump runs it into a temporary file and
 * reads the text back, and lines_of cuts that text into newline-ended lines for the tests that
 * check lines by position. The cases cover full and partial lines, the repeating header, the title
 * line chosen by flags and title, refused arguments, and offsets that outgrow their fields.
 */
#include "console/console.h"
#include "diag/hexdump.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace orvhost {

namespace {

// A title line is followed by this header when header_every is non-zero; with 0 no header appears.
const std::string header =
    "Dec  Hex |  0  1  2  3  4  5  6  7    8  9  a  b  c  d  e  f | 0123456789abcdef\n";

std::string dump(int flags, const char* title, const void* buf, std::int32_t len, int header_every)
{
    // tmpfile gives hexdump a real FILE to write to; the rewind is needed, or the read would start
    // at the end of what was written.
    std::FILE* fp = std::tmpfile();
    hexdump(fp, flags, title, buf, len, header_every);
    std::string out;
    std::rewind(fp);
    for (int c; (c = std::getc(fp)) != EOF;) out += static_cast<char>(c);
    std::fclose(fp);
    return out;
}

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t at = 0;
    // Each piece keeps its newline, so an empty line comes back as "\n"; text after the last
    // newline is dropped and flagged by the check below.
    for (std::size_t nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
        lines.push_back(text.substr(at, nl - at + 1));
    EXPECT_EQ(at, text.size()) << "output does not end with a newline";
    return lines;
}

TEST(Hexdump, TwentyBytesGiveAFullLineAndAPartialOne)
{
    const unsigned char bytes[20] = {'H', 'i', ' ', '~', '0', '1', '2', '3', '4', '5',
                                     '6', '7', '8', '9', 'a', 'b', 0x00, 0x1f, 0x7f, 0x80};
    // The partial line's 4 bytes take 12 columns, so 38 spaces fill the 50-column hex area up to
    // the bar; 0x00, 0x1f, 0x7f and 0x80 show as dots, while space and tilde print as themselves.
    std::string expected = "Got: length 20 (0x14):\n" + header +
                           "   0 0000| 48 69 20 7e 30 31 32 33   34 35 36 37 38 39 61 62 | Hi ~0123456789ab\n"
                           "  16 0010| 00 1f 7f 80 " + std::string(38, ' ') + "| ....\n";
    std::string got = dump(1, "Got", bytes, 20, 10);
    EXPECT_EQ(got, expected);
    // A full line is 79 characters and its newline; the partial line keeps the bar in column 61.
    auto lines = lines_of(got);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[2].size(), 80u);
    EXPECT_EQ(lines[3].find('|', 10), 61u);
}

TEST(Hexdump, HeaderRepeatsEveryTenLinesAfterAnEmptyLine)
{
    std::vector<unsigned char> bytes(161);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i);
    auto lines = lines_of(dump(1, "Got", bytes.data(), 161, 10));
    // 161 bytes make ten full lines and one of a single byte: title, header, ten lines from offset
    // 0 to 144, then an empty line and the header before the line at 160, 15 in all.
    ASSERT_EQ(lines.size(), 15u);
    EXPECT_EQ(lines[0], "Got: length 161 (0xa1):\n");
    EXPECT_EQ(lines[1], header);
    EXPECT_EQ(lines[2].substr(0, 11), "   0 0000| ");
    EXPECT_EQ(lines[11].substr(0, 11), " 144 0090| ");
    EXPECT_EQ(lines[12], "\n");
    EXPECT_EQ(lines[13], header);
    EXPECT_EQ(lines[14], " 160 00a0| a0 " + std::string(47, ' ') + "| .\n");

    // Without a header cadence no header appears at all.
    auto bare = lines_of(dump(1, "Got", bytes.data(), 161, 0));
    ASSERT_EQ(bare.size(), 12u);
    EXPECT_EQ(bare[1].substr(0, 11), "   0 0000| ");
}

TEST(Hexdump, TitleLineFollowsFlagsAndTitle)
{
    const char bytes[3] = {'a', 'b', 'c'};
    char addr[64];
    // Built with the same format hexdump's address line is expected to use, since %p prints
    // differently on different platforms.
    std::snprintf(addr, sizeof addr, "0x%p", static_cast<const void*>(bytes));
    const std::string a = addr;
    const struct {
        int flags;
        const char* title;
        std::string line;
    } cases[] = {
        {0, nullptr, "hexdump: buffer addr " + a + ", length 3 (0x3):\n"},
        {0, "Rx", "hexdump: Rx: buffer addr " + a + ", length 3 (0x3):\n"},
        {0, "", "hexdump: buffer addr " + a + ", length 3 (0x3):\n"},
        {1, nullptr, "hexdump: length 3 (0x3):\n"},
        {1, "Got", "Got: length 3 (0x3):\n"},
        {1, "", "length 3 (0x3):\n"},
        {3, "Got", "Got: length 3 (0x3):\n"},
        {2, "Got", "length 3 (0x3):\n"},
        {6, nullptr, "length 3 (0x3):\n"},
        {4, "Got", ""},
        {8, nullptr, ""},
    };
    const std::string data = "   0 0000| 61 62 63 " + std::string(41, ' ') + "| abc\n";
    for (const auto& c : cases) {
        EXPECT_EQ(dump(c.flags, c.title, bytes, 3, 0), c.line + data)
            << "flags " << c.flags << " title " << (c.title ? c.title : "(none)");
    }
}

TEST(Hexdump, RefusesBadArgumentsAndPrintsOnlyTheTitleForNoBytes)
{
    const char bytes[1] = {0};
    EXPECT_EQ(dump(1, "Got", bytes, 0, 10), "Got: length 0 (0x0):\n");
    EXPECT_EQ(dump(1, "Got", bytes, -1, 10), "hexdump: invalid param len -1\n");
    EXPECT_EQ(dump(1, "Got", nullptr, 4, 10), "hexdump: invalid param buf ptr\n");

    // With no file to write to, the complaint goes to standard error.
    CapturedOutput captured;
    hexdump(nullptr, 1, "Got", bytes, 1, 10);
    EXPECT_EQ(captured.err(), "hexdump: invalid param file ptr\n");
}

TEST(Hexdump, OffsetsFromTenThousandWidenTheirFields)
{
    std::vector<unsigned char> bytes(10001, 'z');
    auto lines = lines_of(dump(1, "Got", bytes.data(), 10001, 0));
    // 10001 bytes make 625 full lines and one more byte; the next-to-last entry is at 624 × 16 =
    // 9984 (0x2700), and at 10000 the decimal field grows to five digits, moving the rest one
    // column right.
    ASSERT_EQ(lines.size(), 627u);
    EXPECT_EQ(lines[625].substr(0, 11), "9984 2700| ");
    EXPECT_EQ(lines[626], "10000 2710| 7a " + std::string(47, ' ') + "| z\n");
}

}  // namespace

}  // namespace orvhost
