// The system calls of the low-latency request on Linux, as a seam: tests put calls of their
// own in place to see the request made, the settings put back and a failure tolerated.
#pragma once

#include <linux/serial.h>

namespace orvhost {

struct SerialSettingsCalls {
    // Read and write the driver's serial settings (TIOCGSERIAL, TIOCSSERIAL): 0, or -1
    // with errno set.
    int (*get)(int fd, serial_struct* settings);
    int (*set)(int fd, const serial_struct* settings);
};

// The calls in use; the defaults make the ioctls.
extern SerialSettingsCalls serial_settings_calls;

// The flag as the type of serial_struct's flags field (the kernel header spells it unsigned).
constexpr int LOW_LATENCY_FLAG = static_cast<int>(ASYNC_LOW_LATENCY);

}  // namespace orvhost
