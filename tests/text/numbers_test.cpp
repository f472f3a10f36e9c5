/*
 * Table tests for the number conversions to_int_dec, to_int_auto, to_real, to_real_dec and
 * to_single, and for contains_bytes. Each case gives the expected value and, where the function
 * reports an end pointer, how many characters it took, counted from the start of the text
 * including leading spaces and the sign.
 */
#include "text/numbers.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <gtest/gtest.h>
#include <string>

#include "text/bytes.h"

namespace orvhost {

// One text with its expected decimal and automatic-base results.
struct IntCase {
    const char* text;
    std::int32_t dec;
    std::int32_t automatic;
    int used;  // characters taken by the automatic-base conversion
};

TEST(Numbers, IntegerConversionsFollowTheClassicRulesAndSaturate)
{
    // Examples: "010" is 10 in decimal but octal 8 in automatic base; "08" and "0x" take only the
    // leading "0"; "0x0F" is 0 in decimal because the x stops it; values out of range saturate at
    // INT32_MAX or INT32_MIN while used still counts every digit, as 12 for "-99999999999".
    const IntCase cases[] = {
        {"42", 42, 42, 2},
        {"  -17xyz", -17, -17, 5},
        {"+8", 8, 8, 2},
        {"abc", 0, 0, 0},
        {"", 0, 0, 0},
        {"-", 0, 0, 0},
        {"010", 10, 8, 3},
        {"0x0F", 0, 15, 4},
        {"0X1a!", 0, 26, 4},
        {"0x", 0, 0, 1},
        {"08", 8, 0, 1},
        {"2147483647", INT32_MAX, INT32_MAX, 10},
        {"2147483648", INT32_MAX, INT32_MAX, 10},
        {"-2147483648", INT32_MIN, INT32_MIN, 11},
        {"-99999999999", INT32_MIN, INT32_MIN, 12},
        {"0x7fffffffffff", 0, INT32_MAX, 14},
        {"99999999999999999999999999f", INT32_MAX, INT32_MAX, 26},
    };
    for (const auto& c : cases) {
        const char* end = nullptr;
        EXPECT_EQ(to_int_dec(c.text), c.dec) << c.text;
        EXPECT_EQ(to_int_auto(c.text, &end), c.automatic) << c.text;
        EXPECT_EQ(end - c.text, c.used) << c.text;
    }
}

TEST(Numbers, RealConversionReadsTheLongestNumberAndNeverFails)
{
    // No number and a null text give 0, and an overflow gives infinity, never an error.
    EXPECT_DOUBLE_EQ(to_real("25"), 25.0);
    EXPECT_DOUBLE_EQ(to_real(" -10.7d"), -10.7);
    EXPECT_DOUBLE_EQ(to_real("1e3x"), 1000.0);
    EXPECT_DOUBLE_EQ(to_real("abc"), 0.0);
    EXPECT_TRUE(std::isinf(to_real("1e999")));
    EXPECT_DOUBLE_EQ(to_real(nullptr), 0.0);
}

TEST(Numbers, DecimalRealConversionTakesNoHexadecimalAndNoWords)
{
    struct Case {
        const char* text;
        double value;
        int used;
    };
    // An exponent is taken only with digits after it, so "1e" and "1e+" use one character.
    // Hexadecimal, inf and nan are not read: "0x10" takes only the "0". "7." takes the dot.
    const Case cases[] = {
        {"25", 25.0, 2},
        {" -10.7d", -10.7, 6},
        {"+.5", 0.5, 3},
        {"7.", 7.0, 2},
        {"1e3x", 1000.0, 3},
        {"2E-1", 0.2, 4},
        {"1e", 1.0, 1},
        {"1e+", 1.0, 1},
        {"0x10", 0.0, 1},
        {"inf", 0.0, 0},
        {"-infinity", 0.0, 0},
        {"nan", 0.0, 0},
        {".", 0.0, 0},
        {"-", 0.0, 0},
        {"", 0.0, 0},
    };
    for (const auto& c : cases) {
        const char* end = nullptr;
        EXPECT_DOUBLE_EQ(to_real_dec(c.text, &end), c.value) << c.text;
        EXPECT_EQ(end - c.text, c.used) << c.text;
    }
    EXPECT_TRUE(std::isinf(to_real_dec("1e999")));
    EXPECT_DOUBLE_EQ(to_real_dec(nullptr), 0.0);
}

// The device stores singles: values up to halfway past the largest single round to it, and
// only beyond that become infinities, so the range checks see a defined value either way.
TEST(Numbers, SingleConversionRoundsLikeIeeeAtTheTop)
{
    const double largest = std::numeric_limits<float>::max();
    // FLT_MAX is 0x1.fffffep127, so this value lies half a spacing above it; FLT_MAX has an odd
    // last digit, so round-to-nearest-even sends the tie to infinity.
    const double halfway = 0x1.ffffffp127;
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        double value;
        float single;
    } cases[] = {
        {1.5, 1.5f},
        {largest, std::numeric_limits<float>::max()},
        {std::nextafter(halfway, 0.0), std::numeric_limits<float>::max()},
        {halfway, inf},
        {-halfway, -inf},
        {1e300, inf},
        {-1e300, -inf},
    };
    for (const auto& c : cases) EXPECT_EQ(to_single(c.value), c.single) << c.value;
    // A NaN stays NaN, checked with isnan because NaN equals nothing.
    EXPECT_TRUE(std::isnan(to_single(std::nan(""))));
}

TEST(Bytes, SearchSeesPastNulBytesAndNeverReadsBeyondTheSize)
{
    // The NUL at index 1 would end a C-string search before "Orv> ".
    const char reply[] = {'x', '\0', 'O', 'r', 'v', '>', ' ', 'O', 'r'};
    const struct {
        std::size_t size;
        const char* text;
        bool found;
    } cases[] = {
        {sizeof reply, "Orv> ", true},  // behind a NUL byte
        {sizeof reply, "Or", true},
        {6, "Orv> ", false},            // cut by the size
        {sizeof reply, "Orvx", false},
        {0, "O", false},
        {sizeof reply, "x\0", true},     // an empty needle after the NUL: "x" matches
    };
    // The needle is a C string, so "x\0" searches for "x" alone, while the haystack is bounded
    // only by size.
    for (const auto& c : cases) EXPECT_EQ(contains_bytes(reply, c.size, c.text), c.found) << c.text << " in " << c.size;
}

}  // namespace orvhost
