#include "text/numbers.h"

#include <cmath>
#include <cstdint>
#include <gtest/gtest.h>
#include <string>

struct IntCase {
    const char* text;
    std::int32_t dec;
    std::int32_t automatic;
    int used;  // characters taken by the automatic-base conversion
};

TEST(Numbers, IntegerConversionsFollowTheClassicRulesAndSaturate)
{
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
