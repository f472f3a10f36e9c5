// C-style number conversions that keep the classic results for ordinary input and never
// overflow into undefined behaviour: values beyond the result type saturate at its limits.
#pragma once

#include <cstdint>

namespace orvhost {

// Like atol: leading white space, an optional sign, decimal digits up to the first other
// character; no digits give 0. If end is given it receives the first character not used.
std::int32_t to_int_dec(const char* text, const char** end = nullptr);

// Like strtol with base 0: as to_int_dec, but 0x or 0X followed by hexadecimal digits is
// read as hexadecimal and a leading 0 as octal.
std::int32_t to_int_auto(const char* text, const char** end = nullptr);

// Like atof/strtod: white space, sign, digits with an optional point and exponent, as far
// as such a number extends; no number gives 0. Huge values give +-HUGE_VAL (infinity).
double to_real(const char* text, const char** end = nullptr);

// As to_real, but decimal only: the longest prefix of white space, sign, digits, point and
// exponent. Hexadecimal and the words inf and nan are no numbers here: "0x10" gives 0 and
// "inf" gives 0 with nothing used.
double to_real_dec(const char* text, const char** end = nullptr);

// Single precision, as the device stores its values, with a defined result for every double:
// the conversion rounds as IEEE single precision does, so a value just above the largest
// single still rounds down to it and only from halfway to the next power of two does it
// become an infinity (which the callers' range checks then refuse).
float to_single(double value);

}  // namespace orvhost
