/*
 * Checks dmctodeg against texts in its three notations, Colon, Dotted and DMC. An accepted text
 * must give its degrees within a tolerance and print nothing. A refused one must give ANGLE_ERROR
 * and print exactly one message, byte for byte. parse() is the single path into dmctodeg and
 * captures what it prints. The tables drive the first two tests; the others cover a null pointer,
 * the DMC degrees' length limit, single-precision overflow and the angles_help text, whose example
 * lines are fed through parse() too.
 */
#include "angles/angles.h"
#include "console/console.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <string>

namespace orvhost {

namespace {

// The result of one call: the returned degrees and everything printed during it.
struct Parsed {
    double value;
    std::string out;
};

Parsed parse(const char* text)
{
    // Declared before the call, so its lifetime covers dmctodeg; out() is read while it still
    // exists.
    CapturedOutput captured;
    double value = dmctodeg(text);
    return {value, captured.out()};
}

// An accepted text and the degrees it must give; with the 1e-6 tolerance, values such as
// 45.3758333 need not be exact.
struct Good {
    const char* text;
    double degrees;
};

// Accepted texts, the result within 1e-6 degrees, and nothing printed.
const Good good_cases[] = {
    // Colon: integer degrees and minutes, real seconds; the degrees' minus carries even
    // when the degrees are empty.
    {"45:22:33", 45.3758333},
    {"-103:00:00", -103.0},
    {"45:18:", 45.3},
    {":30:", 0.5},
    {"-::.5", -0.5 / 3600},
    {"-38:33:29.222", -38.558117},  // seconds held in single precision
    {"10.5:00:00", 10.0},           // the integer conversion ignores the fraction
    {"1:\n:", 1.0},                 // a newline ends the scan
    // Dotted: the minutes read through the second period.
    {"45.22.64", 45.377333},
    {"-103.00.", -103.0},
    {"..", 0.0},
    {"-..33", -0.0055},
    {"-0.30.", -0.5},
    {"45.-30.", 44.5},  // a minus on the minutes of non-zero degrees only subtracts them
    // DMC.
    {"-42.5d", -42.5},
    {"12d30mW", -12.5},
    {"W12d30m", -12.5},
    {"w12D30M", -12.5},
    {"30mS", -0.5},
    {"12.5D", 12.5},
    {"12d30N", 12.0},  // the direction letter drops the 30
    {"-59m", -59.0 / 60},
    {"59.9999c", 59.9999 / 3600},
    {"1c2m3d", 3 + 2.0 / 60 + 1.0 / 3600},
    {"28m40.5c51dN", 51.477917},
    {"-0d30m", -0.5},
    {"360d", 360.0},
    {"-360d", -360.0},
    {"12d\n", 12.0},
};

TEST(Dmctodeg, AcceptsTheThreeNotations)
{
    // Each text is streamed into the failure message so a failing row names itself, and EXPECT
    // rather than ASSERT lets the remaining rows still run.
    for (const Good& c : good_cases) {
        Parsed got = parse(c.text);
        EXPECT_NEAR(got.value, c.degrees, 1e-6) << c.text;
        EXPECT_EQ(got.out, "") << c.text;
    }
}

// A refused text and the whole output expected, including the leading bell characters and the
// trailing newline.
struct Bad {
    const char* text;
    const char* message;
};

// Refused texts: exactly one message, and ANGLE_ERROR.
const Bad bad_cases[] = {
    {"", "dmctodeg: Error: invalid param inp\n"},
    {"--5d", "\a\aError: too man minus signs: 2: only one is allowed\n"},
    {"-1:-2:3", "\a\aError: too man minus signs: 2: only one is allowed\n"},
    {"1:2", "\a\aError: Colon format: must have 2 colons: [s][D]DD:MM:SS[.F*]\n"},
    {"1:2:3:", "\a\aError: Colon format: must have 2 colons: [s][D]DD:MM:SS[.F*]\n"},
    {"1:2:3.4.5", "\a\aError: Colon format: too many periods: [s][D]DD:MM:SS[.F*]\n"},
    {"1:2:3N", "\a\aError: Colon format: has alpha characters: [s][D]DD:MM:SS[.F*]\n"},
    {"123", "\a\aError: Unrecognized format: must be one of Dotted, Colon or DMC\n"},
    {"1.2.3.4", "\a\aError: Dotted format: must have 2 periods: [s][D]DD.MM.[F*]\n"
                "\tor DMC format must have at least one of [DdMmCc] identifiers\n"},
    {"1.2", "\a\aError: Dotted format: must have 2 periods: [s][D]DD.MM.[F*]\n"
            "\tor DMC format must have at least one of [DdMmCc] identifiers\n"},
    {"12x", "\a\aError: DMC format must have at least one of [DdMmCc] identifiers\n"
            "\tor Dotted format: found illegal character: [s][D]DD.MM.[F*]\n"},
    {"nan", "\a\aError: DMC format must have at least one of [DdMmCc] identifiers\n"
            "\tor Dotted format: found illegal character: [s][D]DD.MM.[F*]\n"},
    {"-5dN", "\a\aError: DMC format: both minus (-) and direction char N cannot be specified\n"},
    {"-5dsE", "\a\aError: DMC format: both minus (-) and direction char E cannot be specified\n"},
    {"-5dW", "\a\aError: DMC format: both minus (-) and direction char W cannot be specified\n"},
    {"5dNS", "\a\aError: DMC format: both direction chars N and S cannot be specified\n"},
    {"w5de", "\a\aError: DMC format: both direction chars e and w cannot be specified\n"},
    {"5d6d", "\a\aError: DMC format: already have degrees (5.000000)\n"},
    {"0d1d", "\a\aError: DMC format: already have degrees (0.000000)\n"},
    {"1.5m2m", "\a\aError: DMC format: already have minutes (1.500000)\n"},
    {"1c2c", "\a\aError: DMC format: already have seconds (1.000000)\n"},
    {"12,5d", "\a\aError: DMC format: invalid char: , (0x2c)\n"},
    {"12d\x80", "\a\aError: DMC format: invalid char: \x80 (0x80)\n"},
    {"nand", "\a\aError: DMC format: invalid char: a (0x61)\n"},
    {"infd", "\a\aError: DMC format: invalid char: i (0x69)\n"},
    {"12d30", "\a\aInternal Error: pointer mismatch\n"},
    {"12d30m ", "\a\aInternal Error: pointer mismatch\n"},
    {"1:2\n:3", "\a\aInternal Error: pointer mismatch\n"},
    {"60c", "\a\aError: sec 60.000000 is out of range [0..59.99]\n"},
    {"::-60", "\a\aError: sec -60.000000 is out of range [0..59.99]\n"},
    {"61m60c", "\a\aError: sec 60.000000 is out of range [0..59.99]\n"},  // seconds first
    {"61m", "\a\aError: min 61.000000 is out of range [0..59.99]\n"},
    {"1.60.", "\a\aError: min 60.000000 is out of range [0..59.99]\n"},
    {"360.5d", "\a\aError: deg 360.500000 is out of range [-180..180]\n"},
    {"360d1c", "\a\aError: deg 360.000278 is out of range [-180..180]\n"},
    {"-361:00:00", "\a\aError: deg -361.000000 is out of range [-180..180]\n"},
    {"99999999999:0:0", "\a\aError: deg 2147483648.000000 is out of range [-180..180]\n"},
    // E is the East letter: it drops the 1 instead of starting an exponent.
    {"1e999d", "\a\aError: deg 999.000000 is out of range [-180..180]\n"},
    // The degrees number of the DMC notation holds at most 19 characters.
    {"12345678901234567890d", "\a\aError: DMC format: degrees longer than 19 characters\n"},
};

TEST(Dmctodeg, RefusesWithExactlyOneMessage)
{
    for (const Bad& c : bad_cases) {
        Parsed got = parse(c.text);
        // Compared exactly, since ANGLE_ERROR is a sentinel returned as it is, not a computed
        // value.
        EXPECT_EQ(got.value, ANGLE_ERROR) << c.text;
        EXPECT_EQ(got.out, c.message) << c.text;
    }
}

// A null pointer is refused with the same message as the empty string in bad_cases.
TEST(Dmctodeg, NullTextIsRefused)
{
    Parsed got = parse(nullptr);
    EXPECT_EQ(got.value, ANGLE_ERROR);
    EXPECT_EQ(got.out, "dmctodeg: Error: invalid param inp\n");
}

TEST(Dmctodeg, DegreesFillTheWorkBufferToNineteenCharacters)
{
    // Fifteen zeros plus 12.5 make 19 characters before the d, the most the DMC degrees may hold;
    // leading zeros count.
    std::string nineteen = std::string(15, '0') + "12.5d";
    Parsed got = parse(nineteen.c_str());
    EXPECT_EQ(got.out, "");
    EXPECT_DOUBLE_EQ(got.value, 12.5);

    // One more zero makes 20 characters, which is refused rather than cut short.
    std::string twenty = "0" + nineteen;
    got = parse(twenty.c_str());
    EXPECT_EQ(got.value, ANGLE_ERROR);
    EXPECT_EQ(got.out, "\a\aError: DMC format: degrees longer than 19 characters\n");
}

// Numbers too large for single precision become infinities, which no range check lets
// through in any notation.
TEST(Dmctodeg, HugeNumbersFailTheirRangeCheck)
{
    // Forty nines is about 1e40, above the largest single-precision value of about 3.4e38, so such
    // a number overflows to infinity and prints as inf.
    const std::string digits(40, '9');
    // 34028235 followed by 31 zeros is 3.4028235e38, which rounds down to the largest float and
    // prints in full; 3.4028236e38 lies past the rounding limit and becomes inf. Both still fail
    // the range check.
    const struct {
        std::string text;
        const char* message;
    } cases[] = {
        {digits + "c", "\a\aError: sec inf is out of range [0..59.99]\n"},
        {digits + "m", "\a\aError: min inf is out of range [0..59.99]\n"},
        {"::" + digits, "\a\aError: sec inf is out of range [0..59.99]\n"},
        {"::-" + digits, "\a\aError: sec -inf is out of range [0..59.99]\n"},
        {"1." + digits + ".", "\a\aError: min inf is out of range [0..59.99]\n"},
        {std::string(400, '9') + "m", "\a\aError: min inf is out of range [0..59.99]\n"},
        // Just above the largest single, single-precision rounding still gives that value.
        {"34028235" + std::string(31, '0') + "m",
         "\a\aError: min 340282346638528859811704183484516925440.000000 is out of range [0..59.99]\n"},
        {"::-34028235" + std::string(31, '0'),
         "\a\aError: sec -340282346638528859811704183484516925440.000000 is out of range [0..59.99]\n"},
        {"34028236" + std::string(31, '0') + "c", "\a\aError: sec inf is out of range [0..59.99]\n"},
    };
    for (const auto& c : cases) {
        Parsed got = parse(c.text.c_str());
        EXPECT_EQ(got.value, ANGLE_ERROR) << c.text;
        EXPECT_EQ(got.out, c.message) << c.text;
    }
}

TEST(AnglesHelp, HasTheTitleFormatLinesAndExamples)
{
    std::string help = angles_help;
    // rfind from position 0 matches only at the start, so the title must be the very first line.
    EXPECT_EQ(help.rfind("Colon, Dotted and DMC formats for Angles, Latitudes and Longitudes\n", 0), 0u);
    // Each literal is looked for anywhere in the help but with its tabs and newline, so changed
    // spacing within a line fails it.
    for (const char* literal : {
             "\t [s][DD]:[s][MM]:[s][SS][.F*]\tfor Latitudes\n",
             "\t[s][DDD]:[s][MM]:[s][SS][.F*]\tfor Longitudes\n",
             "45:22:33  -103:00:00  -38:33:29.222  45:18:  -::.5  :30:\n",
             "\t [s][DD].[s][MM].[F*]\tfor Latitudes\n",
             "\t[s][DDD].[s][MM].[F*]\tfor Longitudes\n",
             "45.22.64  -103.00.  -38.33.379  ..  -..33\n",
             "D, d\tDegrees\n", "M, m\tMinutes\n", "C, c\tseConds\n",
             "N, n\tNorth\n", "S, s\tSouth\n", "E, e\tEast\n", "W, w\tWest\n",
         }) {
        EXPECT_NE(help.find(literal), std::string::npos) << literal;
    }
    EXPECT_EQ(help.back(), '\n');
}

// The equivalent spellings that the help text offers must all read as the same position.
TEST(AnglesHelp, EquivalentDmcExamplesGiveOnePosition)
{
    std::string help = angles_help;
    std::size_t at = help.find("Examples, each line one and the same position:\n");
    ASSERT_NE(at, std::string::npos);
    // Moves past the heading to the first example line.
    at = help.find('\n', at) + 1;
    int lines = 0;
    // The loop stops at the first empty line, where the next newline sits at the line's own start;
    // lines counts the examples read.
    for (std::size_t end; (end = help.find('\n', at)) != at; at = end + 1, ++lines) {
        std::string line = help.substr(at, end - at);
        char lat[64] = "", lon[64] = "";
        // Each line holds a latitude then a longitude separated by whitespace; %63s keeps each
        // token within its 64-byte buffer, and ASSERT ends the test on a malformed line.
        ASSERT_EQ(std::sscanf(line.c_str(), "%63s %63s", lat, lon), 2) << line;
        // Every spelling must read as about 51.477917 north and 0.001556 west, within 1e-5.
        EXPECT_NEAR(parse(lat).value, 51.477917, 1e-5) << lat;
        EXPECT_NEAR(parse(lon).value, -0.001556, 1e-5) << lon;
    }
    // At least four lines are required, so the check cannot pass on an empty list.
    EXPECT_GE(lines, 4);
}

}  // namespace

}  // namespace orvhost
