/*
 * Converts text to 32-bit integers and doubles with the C library's results for ordinary input but
 * a defined result for every input. convert does the integer work for both the decimal and the
 * automatic-base entry points, to_real_dec cuts out a decimal prefix before handing it to strtod,
 * and to_single guards the narrowing from double to float.
 */
#include "text/numbers.h"

#include <cstdlib>
#include <limits>
#include <string>

namespace orvhost {

namespace {

bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

int digit_value(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    // 99 is not below any base used here, so every character other than a letter or digit ends the
    // number.
    return 99;
}

std::int32_t convert(const char* text, int base, const char** end)
{
    const char* p = text;
    if (end != nullptr) *end = text;
    if (p == nullptr) return 0;
    while (is_space(*p)) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = (*p++ == '-');

    if (base == 0) {
        // A 0x prefix is taken only when a hexadecimal digit follows it: for "0x" or "0xg" the
        // base becomes 8 and only the "0" is read, leaving end at the x.
        if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && digit_value(p[2]) < 16) {
            base = 16;
            p += 2;
        } else if (p[0] == '0') {
            base = 8;
        } else {
            base = 10;
        }
    }

    // Accumulate as a negative magnitude so that INT32_MIN itself is reachable.
    constexpr std::int64_t lowest = std::numeric_limits<std::int32_t>::min();
    std::int64_t value = 0;
    bool any = false;
    // Digits are still consumed after an overflow, so end lands behind the whole digit run. For
    // "2147483648" the value reaches -2147483648, which equals lowest, and the positive branch
    // then saturates to INT32_MAX; "-2147483648" gives INT32_MIN exactly.
    for (int d; (d = digit_value(*p)) < base; ++p) {
        any = true;
        if (value > lowest) {
            value = value * base - d;
            if (value < lowest) value = lowest - 1;  // remembers the overflow
        }
    }
    // Without digits end stays at text, even when white space or a sign was skipped.
    if (!any) return 0;
    if (end != nullptr) *end = p;
    if (negative) return value < lowest ? std::numeric_limits<std::int32_t>::min() : static_cast<std::int32_t>(value);
    if (-value > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(-value);
}

}  // namespace

std::int32_t to_int_dec(const char* text, const char** end)
{
    return convert(text, 10, end);
}

std::int32_t to_int_auto(const char* text, const char** end)
{
    return convert(text, 0, end);
}

double to_real(const char* text, const char** end)
{
    if (end != nullptr) *end = text;
    if (text == nullptr) return 0.0;
    char* stop = nullptr;
    double value = std::strtod(text, &stop);
    if (end != nullptr) *end = stop;
    return value;
}

double to_real_dec(const char* text, const char** end)
{
    if (end != nullptr) *end = text;
    if (text == nullptr) return 0.0;
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    const char* p = text;
    while (is_space(*p)) ++p;
    const char* start = p;
    if (*p == '+' || *p == '-') ++p;
    const char* mantissa = p;
    while (digit(*p)) ++p;
    bool any = p > mantissa;
    if (*p == '.') {
        const char* q = p + 1;
        while (digit(*q)) ++q;
        // A point counts only with a digit on at least one side of it: ".5" and "5." are numbers,
        // a lone "." is not.
        if (any || q > p + 1) {
            any = true;
            p = q;
        }
    }
    if (!any) return 0.0;
    if (*p == 'e' || *p == 'E') {
        const char* q = p + 1;
        if (*q == '+' || *q == '-') ++q;
        // An exponent is taken only with a digit after it: for "1.5e+x" the number is "1.5" and
        // end points at the e.
        if (digit(*q)) {
            while (digit(*q)) ++q;
            p = q;
        }
    }
    // Only the decimal prefix reaches strtod, which can then read nothing else.
    std::string number(start, p);
    if (end != nullptr) *end = p;
    return std::strtod(number.c_str(), nullptr);
}

float to_single(double value)
{
    static_assert(std::numeric_limits<float>::is_iec559);
    // Halfway between FLT_MAX and the next power of two: from here on, rounding gives infinity.
    constexpr double overflow = 0x1.ffffffp127;
    // Converting a double outside the float range is undefined in C++, so such values get their
    // infinity here; a NaN compares false both times and reaches the cast.
    if (value >= overflow) return std::numeric_limits<float>::infinity();
    if (value <= -overflow) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(value);
}

}  // namespace orvhost
