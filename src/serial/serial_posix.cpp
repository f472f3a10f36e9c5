// The serial port's system calls on POSIX systems: termios for the line settings, flock
// and TIOCEXCL for exclusive access, poll against the caller's deadline (a monotonic clock)
// for the reads and writes. Every call goes through posix_calls, so that the tests can make
// any of them fail.
//
// COM port n is the device that com_device names (ORVHOST_COM<n>, else /dev/ttyS<n-1>);
// any other name is a device path.
#include "serial/posix_calls.h"
#include "serial/serial_platform.h"
#include "serial/serial_port.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "serial/com_port.h"
#include "serial/low_latency.h"

namespace orvhost {

const PosixCalls real_posix_calls = {
    [](const char* path, int flags) { return ::open(path, flags); },
    ::close,
    ::read,
    ::write,
    ::poll,
    [](int fd, unsigned long request, void* argument) { return ::ioctl(fd, request, argument); },
    ::flock,
    ::tcgetattr,
    ::tcsetattr,
    ::tcflush,
};
PosixCalls posix_calls = real_posix_calls;

namespace serial_platform {

namespace {

int port_fd = -1;

// The last failure: its errno and, where the errno alone would not say what happened (a
// hang-up reads as end of file), a note that explains it.
int last_error = 0;
const char* last_note = nullptr;
char error_text[1024];

constexpr char HUNG_UP[] = "the line hung up (device unplugged or the far side closed)";
constexpr char WENT_AWAY[] = "the device went away (unplugged or the far side closed)";

void set_error(int code, const char* note = nullptr)
{
    last_error = code;
    last_note = note;
}

// The settable-parameter word that the refusal of a rate quotes: parity, data bits and
// stop bits settable, the rate not, in the form the device's home platform reports it.
constexpr std::uint32_t PARAMS_WITHOUT_RATE = 0x0000000D;

speed_t speed_constant(std::uint32_t rate)
{
    switch (rate) {
    case 110: return B110;
    case 300: return B300;
    case 600: return B600;
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    default: return B0;  // 14400 and 56000 have no termios constant
    }
}

// Milliseconds left until the deadline, rounded up so that poll never returns early and
// loops on a zero time-out; 0 once the deadline has passed.
int ms_left(Clock::time_point deadline)
{
    auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) return 0;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(left + std::chrono::microseconds(999)).count();
    return ms > 1000000 ? 1000000 : static_cast<int>(ms);
}

// Exclusive access: the advisory lock keeps out other orvhost processes (and anything else
// that honours it, root included); TIOCEXCL keeps out any further open. False, with the
// descriptor closed and the reason kept, when the port is held.
bool take_exclusively(int fd)
{
    if (posix_calls.flock(fd, LOCK_EX | LOCK_NB) != 0) {
        set_error(errno == EWOULDBLOCK ? EBUSY : errno);
        posix_calls.close(fd);
        return false;
    }
    if (posix_calls.ioctl(fd, TIOCEXCL, nullptr) != 0 && errno != ENOTTY) {
        set_error(errno);
        posix_calls.flock(fd, LOCK_UN);
        posix_calls.close(fd);
        return false;
    }
    return true;
}

// Raw 8N1 without flow control at speed. Received NUL bytes are dropped above.
void make_raw_8n1(termios& settings, speed_t speed)
{
    settings.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON |
                                               IXOFF | IXANY | INPCK);
    settings.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    settings.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    settings.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    settings.c_cflag |= CS8 | CLOCAL | CREAD;
    // With VMIN 1 a read on the non-blocking descriptor that finds nothing fails with
    // EAGAIN, so a read of 0 bytes can only mean the line has hung up.
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
    cfsetispeed(&settings, speed);
    cfsetospeed(&settings, speed);
}

// DTR and RTS dropped; a pseudo-terminal or a bare device has no modem lines.
bool drop_modem_lines()
{
    int lines = TIOCM_DTR | TIOCM_RTS;
    if (posix_calls.ioctl(port_fd, TIOCMBIC, &lines) == 0 || errno == ENOTTY || errno == EINVAL) return true;
    set_error(errno);
    return false;
}

// Waits for room in the output queue until the deadline. False when poll failed or the
// descriptor is in error.
bool wait_for_room(int wait_ms)
{
    pollfd pfd{port_fd, POLLOUT, 0};
    int rc = posix_calls.poll(&pfd, 1, wait_ms);
    if (rc < 0 && errno != EINTR) {
        set_error(errno);
        return false;
    }
    if (rc > 0 && (pfd.revents & (POLLERR | POLLNVAL)) != 0 && (pfd.revents & POLLOUT) == 0) {
        set_error(EIO);
        return false;
    }
    return true;
}

ReadResult read_failure(int code, const char* note)
{
    set_error(code, note);
    return {ReadStatus::failed, 0};
}

}  // namespace

OpenAttempt open_device(const char* port)
{
    OpenAttempt attempt;
    if (int number = com_number(port); number >= 1) {
        bool mapped = false;
        attempt.path = com_device(number, mapped);
        attempt.route = mapped ? Route::com_mapped : Route::com_default;
    } else {
        attempt.path = port;
    }
    // Non-blocking, so that opening a line without carrier never waits; every read and
    // write waits in poll instead.
    int fd = posix_calls.open(attempt.path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        set_error(errno);
        return attempt;
    }
    if (!take_exclusively(fd)) return attempt;
    port_fd = fd;
    attempt.opened = true;
    return attempt;
}

bool is_open()
{
    return port_fd >= 0;
}

void close_device()
{
    if (port_fd < 0) return;
    low_latency_restore();
    // TIOCEXCL stays on the terminal while any other descriptor keeps it open (a simulator
    // holding its own end, say): clear it so the next open succeeds.
    posix_calls.ioctl(port_fd, TIOCNXCL, nullptr);
    posix_calls.flock(port_fd, LOCK_UN);
    posix_calls.close(port_fd);
    port_fd = -1;
}

void after_open()
{
    low_latency_request(port_fd);
}

LineRefusal set_line(std::uint32_t rate)
{
    // A descriptor that is not a terminal (a regular file, /dev/null) has no line.
    termios settings{};
    if (posix_calls.tcgetattr(port_fd, &settings) != 0) {
        set_error(errno);
        return {-4, 0};
    }
    speed_t speed = speed_constant(rate);
    if (speed == B0) return {-7, PARAMS_WITHOUT_RATE};
    make_raw_8n1(settings, speed);
    // TCSANOW: a drain before the change would hang when the far side stops reading.
    if (posix_calls.tcsetattr(port_fd, TCSANOW, &settings) != 0) {
        set_error(errno);
        return {-13, 0};
    }
    if (!drop_modem_lines()) return {-13, 0};
    return {};
}

bool set_standing_timeouts(const Timeouts&)
{
    // Nothing to hand the driver: the reads and writes carry the time-outs out themselves.
    return true;
}

bool write_bytes(const unsigned char* bytes, std::int32_t len, Clock::time_point deadline, std::int32_t& done)
{
    done = 0;
    while (done < len) {
        ssize_t n = posix_calls.write(port_fd, bytes + done, static_cast<std::size_t>(len - done));
        if (n > 0) {
            done += static_cast<std::int32_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            set_error(errno);
            return false;
        }
        // The output queue is full: wait for room, but only until the deadline.
        int wait_ms = ms_left(deadline);
        if (wait_ms == 0) break;
        if (!wait_for_room(wait_ms)) return false;
    }
    return true;
}

ReadResult read_bytes(unsigned char* bytes, std::size_t want, Clock::time_point deadline)
{
    for (;;) {
        // A deadline that has passed still gets one look without waiting: a process that
        // was scheduled late must not turn an answer that did arrive into a time-out.
        int wait_ms = ms_left(deadline);
        pollfd pfd{port_fd, POLLIN, 0};
        int rc = posix_calls.poll(&pfd, 1, wait_ms);
        if (rc < 0) {
            // Past the deadline there is only the one look, interrupted or not.
            if ((errno == EINTR || errno == EAGAIN) && wait_ms > 0) continue;
            if (errno == EINTR || errno == EAGAIN) return {ReadStatus::at_deadline, 0};
            return read_failure(errno, nullptr);
        }
        if (rc == 0) return {ReadStatus::at_deadline, 0};
        if ((pfd.revents & POLLNVAL) != 0) return read_failure(EBADF, nullptr);
        // Readable, hung up or in error: the read itself tells which.
        ssize_t n = posix_calls.read(port_fd, bytes, want);
        if (n > 0) return {wait_ms == 0 ? ReadStatus::at_deadline : ReadStatus::data, static_cast<std::size_t>(n)};
        if (n == 0) return read_failure(EIO, HUNG_UP);
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) {
            // A spurious wake-up; but a line that reports a hang-up without data would wake
            // poll again at once, so treat that as the hang-up it is.
            if ((pfd.revents & (POLLHUP | POLLERR)) != 0 && (pfd.revents & POLLIN) == 0)
                return read_failure(EIO, HUNG_UP);
            if (wait_ms == 0) return {ReadStatus::at_deadline, 0};
            continue;
        }
        return read_failure(errno, errno == EIO ? WENT_AWAY : nullptr);
    }
}

bool line_still_there()
{
    // A hang-up shows in the read itself.
    return true;
}

std::size_t output_queued()
{
    int queued = 0;
    if (posix_calls.ioctl(port_fd, TIOCOUTQ, &queued) != 0 || queued < 0) return 0;
    return static_cast<std::size_t>(queued);
}

void purge_device()
{
    posix_calls.tcflush(port_fd, TCIOFLUSH);
}

void set_reason(Reason reason)
{
    set_error(reason == Reason::invalid_argument ? EINVAL : EBADF);
    errno = last_error;
}

int error_code()
{
    return last_error;
}

void before_exit(int code)
{
    // The process ends without a close: the driver's settings go back first.
    low_latency_restore();
    errno = code;
}

}  // namespace serial_platform

bool accepts_device_paths()
{
    return true;
}

const char* last_error_text()
{
    using serial_platform::error_text;
    using serial_platform::last_error;
    using serial_platform::last_note;
    if (last_error == 0) {
        error_text[0] = '\0';
        return error_text;
    }
    if (last_note != nullptr)
        std::snprintf(error_text, sizeof error_text, "%s: %s", std::strerror(last_error), last_note);
    else
        std::snprintf(error_text, sizeof error_text, "%s", std::strerror(last_error));
    return error_text;
}

}  // namespace orvhost
