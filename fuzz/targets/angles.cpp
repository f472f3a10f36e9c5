// The angle parser on arbitrary text: any bytes up to the first NUL, as a word of a
// Configuration or Rules line reaches it.
#include <cstdint>
#include <string>

#include "angles/angles.h"

using namespace orvhost;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    double degrees = dmctodeg(text.c_str());
    // Every result is an angle in range or the error value, never anything between.
    if (degrees != ANGLE_ERROR && !(degrees >= -360.0 && degrees <= 360.0)) __builtin_trap();
    return 0;
}
