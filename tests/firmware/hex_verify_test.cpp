/*
 * Drives inhexverify with a table of small Intel HEX inputs and compares both the return value and
 * the exact console text, then checks the hextoint and inhexsum helpers directly. verify writes
 * each input to a temporary file and captures standard output while the verifier reads it. A
 * success returns the number of record lines. From the table, each fault has its own negative
 * code: -2 checksum, -3 type, -4 length, -5 over 128 bytes, -6 offset alignment, -7 empty, -8
 * invalid character, -10 ':' not in column 1. Each fault message starts with two BEL characters.
 */
#include "console/console.h"
#include "firmware/hex_verify.h"

#include <cctype>
#include <cstdio>
#include <gtest/gtest.h>
#include <string>

#include "support/hex_record.h"

namespace orvhost {

namespace {

using testsupport::hex_record;

std::string lower(std::string text)
{
    // tolower needs a value that fits in unsigned char, so each char is cast first; high-bit bytes
    // would otherwise be passed as negative numbers.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

struct Verified {
    int result;
    std::string out;
};

// The verifier writes through stdout, so the buffer is flushed before the captured text is read.
// Otherwise output still held in the buffer would be missing from v.out.
Verified verify(const std::string& bytes)
{
    std::FILE* fp = std::tmpfile();
    std::fwrite(bytes.data(), 1, bytes.size(), fp);
    CapturedOutput captured;
    int result = inhexverify(fp);
    std::fflush(stdout);
    Verified v{result, captured.out()};
    std::fclose(fp);
    return v;
}

// Sixteen data bytes, 00 through 0F, matching a record length field of 10 hex.
const std::string data16 = "000102030405060708090A0B0C0D0E0F";

struct Case {
    const char* name;
    std::string file;
    int result;
    std::string message;
};

// Keeps test names readable instead of a byte dump of the parameter.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

std::string err(const std::string& text) { return "\a\aError: " + text + " in Firmware file!\n"; }

class VerifyTable : public testing::TestWithParam<Case> {};

TEST_P(VerifyTable, ResultAndMessage)
{
    const Case& c = GetParam();
    Verified v = verify(c.file);
    EXPECT_EQ(v.result, c.result);
    EXPECT_EQ(v.out, c.message);
}

// The length FF declares 255 bytes (510 digits), so the line is 1 + 8 + 510 + 2 = 521 characters
// long. Only its first 511-character piece is checked as a record. That piece's pairs add up to FF
// plus zeros, which gives the reported checksum mismatch of 0xff.
const std::string long_line_ff = ":FF000000" + std::string(510, '0') + "01\n";

// Line numbers count every line, including comments and blank lines, while the success count
// includes only ':' lines. Records after an end-of-file record are still checked. An odd digit
// count, or a line too short for a type field, is reported as length 0. Other cases in the table
// show the lenient digit parser, CR-only line ends that merge records, a byte order mark that is
// skipped, and indented records that are refused.
INSTANTIATE_TEST_SUITE_P(
    Files, VerifyTable,
    testing::Values(
        Case{"EndOfFileRecordAlone", ":00000001FF\n", 1, ""},
        Case{"CrLfLineEnds", hex_record("10000400" + data16) + "\r\n:00000001FF\r\n", 2, ""},
        Case{"NoFinalLineEnd", ":00000001FF", 1, ""},
        Case{"AlignedDataRecord", hex_record("10000400" + data16) + "\n", 1, ""},
        Case{"AlignedAtLowerCaseC", hex_record("1000fc00" + data16) + "\n", 1, ""},
        Case{"UnalignedDataRecord", hex_record("10000200" + data16) + "\n", -6,
             "\a\aError: data record offset boundary error for line 1 in Firmware file!\n"},
        Case{"AlignmentOnlyForData", hex_record("02000204" + std::string("0800")) + "\n", 1, ""},
        Case{"StartAddressAnyOffset", hex_record("04000305" + std::string("00001235")) + "\n", 1, ""},
        Case{"LowerCaseDigits", lower(hex_record("10000400" + data16) + "\n:00000001FF\n"), 2, ""},
        Case{"CommentsAndBlanksCountForLineNumbers", "; build 7\n\n# x\n:000000017F\n", -2,
             err("checksum mismatch (0x80) for line 4")},
        Case{"RecordsAfterEndOfFileAreVerified", ":00000001FF\n:00000001FE\n", -2,
             err("checksum mismatch (0xff) for line 2")},
        Case{"OnlyRecordLinesAreCounted", "hello\n:00000001FF\n\n:00000001FF\n", 2, ""},
        Case{"TypeSix", hex_record("00000006") + "\n", -3, err("invalid type (06) for line 1")},
        Case{"TypeTen", hex_record("00000010") + "\n", -3, err("invalid type (10) for line 1")},
        Case{"LengthDisagrees", hex_record("10000400" + data16.substr(2)) + "\n", -4,
             err("invalid record length (16) for line 1")},
        Case{"OverLongDeclaredWithFullLine", hex_record("81000000" + std::string(258, '0')) + "\n", -5,
             err("record length > 128 (129) for line 1")},
        Case{"OverLongDeclaredWithShortLine", hex_record("81000000" + std::string(256, '0')) + "\n", -4,
             err("invalid record length (129) for line 1")},
        Case{"MaximumLength", hex_record("80000000" + std::string(256, '0')) + "\n", 1, ""},
        Case{"ShorterThanTypeField", ":0000\n", -4, err("invalid record length (0) for line 1")},
        Case{"ColonAlone", ":\n", -4, err("invalid record length (0) for line 1")},
        Case{"OddDigitCount", ":00000001FF0\n", -4, err("invalid record length (0) for line 1")},
        Case{"UnpairedDigitInSum", ":00000001FF1\n", -2, err("checksum mismatch (0x01) for line 1")},
        Case{"NonHexCharacterCaughtBySum", ":00000001FG\n", -2, err("checksum mismatch (0x10) for line 1")},
        // The lenient reading takes "G0" as 0, so the sum and length come out right.
        Case{"NonHexCharacterThatSumsRight", ":02000004G000FA\n", -8, err("invalid character (0x47) for line 1")},
        Case{"HighBitCharacters", ":02000004\xC1\xC1" "00FA\n", -8, err("invalid character (0xc1) for line 1")},
        Case{"BlankInsidePair", ":02000004 000FA\n", -8, err("invalid character (0x20) for line 1")},
        // A signed length field is shown as the unsigned value it becomes, never cut to a
        // byte: "-1" makes 2L + 11 wrap to 9, so the line fits and only the maximum fails.
        Case{"MinusOneLengthFitsButExceedsTheMaximum", ":-1000001\n", -5,
             err("record length > 128 (4294967295) for line 1")},
        Case{"NegativeLengthDisagrees", ":-F0000000F\n", -4, err("invalid record length (4294967281) for line 1")},
        Case{"NulByteInsideLine", std::string(":02000004FA\0\0\0\0\n", 16), -8,
             err("invalid character (0x00) for line 1")},
        // A 521-character line arrives as a 511-character piece and the rest.
        Case{"LengthFFWithMatchingLine", long_line_ff, -2, err("checksum mismatch (0xff) for line 1")},
        Case{"HugeLineArrivesInPieces", ":" + std::string(99999, '0') + "\n", -4,
             err("invalid record length (0) for line 1")},
        Case{"LongCommentIsTwoLines", std::string(600, '#') + "\n:000000017F\n", -2,
             err("checksum mismatch (0x80) for line 3")},
        // Carriage returns alone do not end lines: the records run together into one.
        Case{"CarriageReturnLineEnds", ":00000001FF\r:00000001FF\r", -4, err("invalid record length (0) for line 1")},
        // A byte order mark from a Windows editor hides no record, and is not a record itself.
        Case{"ByteOrderMarkBeforeFirstRecord", "\xEF\xBB\xBF" + hex_record("02000004" + std::string("0800")) +
             "\r\n:00000001FF\r\n", 2, ""},
        Case{"ByteOrderMarkBeforeFaultyRecord", "\xEF\xBB\xBF:000000017F\n", -2,
             err("checksum mismatch (0x80) for line 1")},
        Case{"ByteOrderMarkAlone", "\xEF\xBB\xBF", -7, "\a\aError: Firmware file is empty!\n"},
        // A record line that does not start its line would be taken for a comment and
        // never sent: refused, never skipped.
        Case{"RecordIndentedByBlank", ":00000001FF\n :00000001FF\n", -10,
             err("record start ':' not in column 1 for line 2")},
        Case{"RecordIndentedByTabsAfterMark", "\xEF\xBB\xBF\t \t:00000001FF\n", -10,
             err("record start ':' not in column 1 for line 1")},
        Case{"ColonAfterOtherTextIsAComment", "; see :00000001FF\n \t\n:00000001FF\n", 1, ""},
        Case{"EmptyFile", "", -7, "\a\aError: Firmware file is empty!\n"},
        Case{"NoRecordLines", "; nothing\n\n", -7, "\a\aError: Firmware file is empty!\n"},
        Case{"BinaryBytes", std::string("\x7f" "ELF\x02\x01\x01\0\0\0", 10), -7, "\a\aError: Firmware file is empty!\n"}),
    [](const testing::TestParamInfo<Case>& test) { return std::string(test.param.name); });

// A null stream is refused before any reading, with -1 and a message that names the function
// instead of the Firmware file text.
TEST(InHexVerify, NullFileIsRefused)
{
    CapturedOutput captured;
    EXPECT_EQ(inhexverify(nullptr), -1);
    std::fflush(stdout);
    EXPECT_EQ(captured.out(), "inhexverify: Error: param fp is invalid\n");
}

// After the first call the stream sits at EOF, yet the second call still counts both records. This
// shows the function rewinds before it reads.
TEST(InHexVerify, RewindsBeforeReadingAndLeavesTheFileAtItsEnd)
{
    std::FILE* fp = std::tmpfile();
    std::fputs(":00000001FF\n:00000001FF\n", fp);
    EXPECT_EQ(inhexverify(fp), 2);
    EXPECT_EQ(std::fgetc(fp), EOF);
    EXPECT_EQ(inhexverify(fp), 2);
    std::fclose(fp);
}

// The table shows how the parser reads. Blanks and a sign are accepted, reading stops at the first
// non-hex character, and only the first n characters are used. For example, "123" with n 2 gives
// 0x12 and "G1" gives 0. A count of zero or less gives 0, as does a null pointer. "FFFFFFFFFF"
// with n 10 comes out as -1.
TEST(HexToInt, WellFormedAndLenientPairs)
{
    struct {
        const char* text;
        int n;
        int value;
    } cases[] = {
        {"3F", 2, 63}, {"a0", 2, 160}, {" 5", 2, 5}, {"5 ", 2, 5}, {"-1", 2, -1}, {"G1", 2, 0},
        {"+ 7", 3, 7}, {"- 2", 3, -2}, {"123", 2, 0x12}, {"7", 2, 7}, {"", 2, 0}, {"FF", 0, 0},
        {"FF", -1, 0}, {"  ", 2, 0}, {"FFFFFFFFFF", 10, -1},
    };
    for (const auto& c : cases) EXPECT_EQ(hextoint(c.text, c.n), c.value) << c.text << " n=" << c.n;
    EXPECT_EQ(hextoint(nullptr, 2), 0);
}

// The sum adds each two-digit pair modulo 256, and a lone last digit counts as a single-digit
// value. For example, "01F" is 0x01 + 0xF = 0x10. A correct record sums to 0: 01 + FF = 0x100, and
// its low byte is 0.
TEST(InHexSum, PairsAndAnUnpairedLastDigit)
{
    EXPECT_EQ(inhexsum("00000001FF"), 0);
    EXPECT_EQ(inhexsum("000000017F"), 0x80);
    EXPECT_EQ(inhexsum("FF-1"), 0xFE);  // the pair "-1" adds 0xFF
    EXPECT_EQ(inhexsum("01F"), 0x10);
    EXPECT_EQ(inhexsum(""), 0);
}

}  // namespace

}  // namespace orvhost
