// The low-latency request on Linux: the ASYNC_LOW_LATENCY flag of the driver's serial
// settings. The USB serial drivers that have a latency timer set it to 1 ms while the flag
// is on and back to its own value when it goes off; a pseudo-terminal has no serial
// settings at all.
#include "serial/low_latency.h"
#include "serial/low_latency_linux.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/ioctl.h>

#include "serial/trace.h"

namespace orvhost {

namespace {

int get_settings(int fd, serial_struct* settings)
{
    return ioctl(fd, TIOCGSERIAL, settings);
}

int set_settings(int fd, const serial_struct* settings)
{
    return ioctl(fd, TIOCSSERIAL, settings);
}

// What the port found at open, kept until the close puts it back. There is only ever one
// port, and its close always comes before the next open.
int changed_fd = -1;
serial_struct found{};

void restore_at_exit()
{
    low_latency_restore();
}

std::string reason(int code)
{
    return std::strerror(code);
}

}  // namespace

SerialSettingsCalls serial_settings_calls{get_settings, set_settings};

void low_latency_request(int fd)
{
    serial_struct settings{};
    if (serial_settings_calls.get(fd, &settings) != 0) {
        trace_note("low latency: not offered: " + reason(errno));
        return;
    }
    if ((settings.flags & LOW_LATENCY_FLAG) != 0) {
        trace_note("low latency: already on");
        return;
    }
    serial_struct wanted = settings;
    wanted.flags |= LOW_LATENCY_FLAG;
    if (serial_settings_calls.set(fd, &wanted) != 0) {
        int code = errno;
        // A driver may have taken part of the settings before it refused the rest: what it
        // had is written back at once, so that a refusal never leaves them changed.
        std::string line = "low latency: refused: " + reason(code);
        if (serial_settings_calls.set(fd, &settings) != 0) line += "; putting the settings back failed: " + reason(errno);
        trace_note(line);
        return;
    }
    static bool exit_hook = false;
    if (!exit_hook) {
        // A port still open when the program ends (exit while connected) gets its
        // settings back too; the descriptor is still open while exit handlers run.
        std::atexit(restore_at_exit);
        exit_hook = true;
    }
    changed_fd = fd;
    found = settings;
    trace_note("low latency: on");
}

void low_latency_restore()
{
    if (changed_fd < 0) return;
    int fd = changed_fd;
    changed_fd = -1;
    // An adapter unplugged meanwhile took its settings with it: the failure is only traced.
    if (serial_settings_calls.set(fd, &found) != 0)
        trace_note("low latency: putting the settings back failed: " + reason(errno));
    else
        trace_note("low latency: settings put back");
}

}  // namespace orvhost
