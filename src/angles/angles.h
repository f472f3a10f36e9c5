// Angle text in the Colon, Dotted and DMC notations to degrees.
#pragma once

#include <limits>

namespace orvhost {

// The error result: the largest finite single-precision value, widened to double. A valid
// angle never equals it, because every angle lies within -360..360.
constexpr double ANGLE_ERROR = static_cast<double>(std::numeric_limits<float>::max());

// Degrees, negative for south and west, or ANGLE_ERROR after printing one message.
double dmctodeg(const char* text);

// The help text of the angles command (without a final extra newline).
extern const char angles_help[];

}  // namespace orvhost
