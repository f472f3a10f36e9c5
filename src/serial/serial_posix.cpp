// The serial port on POSIX systems: termios for the line settings, flock and TIOCEXCL for
// exclusive access, poll with deadlines on a monotonic clock for the timed reads and writes.
//
// COM port n is the device named by the environment variable ORVHOST_COM<n> (for example
// ORVHOST_COM3=/dev/ttyUSB0), otherwise /dev/ttyS<n-1>; any other name is a device path.
// Messages name the port as it was given: the COM name, or the path.
#include "console/console.h"
#include "serial/serial_port.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include "diag/fatal.h"
#include "serial/low_latency.h"
#include "serial/trace.h"

namespace {

using Clock = std::chrono::steady_clock;

// The Windows capability bits the port checks are phrased in; a termios terminal offers
// all of them apart from rates that have no speed constant.
constexpr std::uint32_t SP_PARITY = 0x0001, SP_BAUD = 0x0002, SP_DATABITS = 0x0004, SP_STOPBITS = 0x0008;
constexpr std::uint16_t DATABITS_5 = 0x0001, DATABITS_6 = 0x0002, DATABITS_7 = 0x0004, DATABITS_8 = 0x0008;
constexpr std::uint16_t STOPBITS_10 = 0x0001, STOPBITS_20 = 0x0004;
constexpr std::uint16_t PARITY_NONE = 0x0100, PARITY_ODD = 0x0200, PARITY_EVEN = 0x0400;
constexpr std::uint32_t PCF_TOTALTIMEOUTS = 0x0040, PCF_INTTIMEOUTS = 0x0080;

// The standing time-outs: per-byte multipliers and constants in milliseconds.
struct Timeouts {
    std::uint32_t read_multiplier = 0;
    std::uint32_t read_constant = 1;
    std::uint32_t write_multiplier = 0;
    std::uint32_t write_constant = 10;
};

int port_fd = -1;             // mirrors connection.port_handle
std::uint32_t port_baud = 0;  // the baud of the open port
termios line_settings{};      // the settings applied by the last successful open
Timeouts standing;

// The last platform failure: its errno and, where the errno alone would not say what
// happened (a hang-up reads as end of file), a note that explains it.
int last_error = 0;
const char* last_note = nullptr;
char error_text[1024];

// When the bytes written so far will have left the line: write returns as soon as the
// bytes are queued, but a UART sends them one character time (10 bits) each, one after
// another. Reads count their deadline from then, and close and purge wait for it.
Clock::time_point write_settled{};

void set_error(int code, const char* note = nullptr)
{
    last_error = code;
    last_note = note;
}

void close_fd()
{
    if (port_fd >= 0) {
        low_latency_restore();
        // TIOCEXCL stays on the terminal while any other descriptor keeps it open (a
        // simulator holding its own end, say): clear it so the next open succeeds.
        ioctl(port_fd, TIOCNXCL);
        flock(port_fd, LOCK_UN);
        close(port_fd);
    }
    port_fd = -1;
    connection.port_handle = INVALID_PORT;
    trace_close();
}

// The number n of a port named "COM<n>", or 0 for a device path.
int com_number(const char* port)
{
    int number = 0;
    char rest = 0;
    if (std::sscanf(port, "COM%d%c", &number, &rest) == 1 && number >= 1) return number;
    return 0;
}

// "COM<n>" names ORVHOST_COM<n> or /dev/ttyS<n-1>; any other name is taken as a path.
// Returns true when the environment gave the path.
bool device_path(const char* port, char* path, std::size_t size)
{
    int number = com_number(port);
    if (number >= 1) {
        char variable[32];
        std::snprintf(variable, sizeof variable, "ORVHOST_COM%d", number);
        const char* mapped = std::getenv(variable);
        if (mapped != nullptr && *mapped != '\0') {
            std::snprintf(path, size, "%s", mapped);
            return true;
        }
        std::snprintf(path, size, "/dev/ttyS%d", number - 1);
        return false;
    }
    std::snprintf(path, size, "%s", port);
    return false;
}

// The report of a port that did not open. A COM number reaches a device only through its
// mapping, which the user cannot see, so a second line names the device it reached and the
// way to reach another.
void open_failed(const char* port, const char* path, bool mapped)
{
    out_printf("\a\aError: cannot open COM port %s: %s\n", port, last_error_text());
    int number = com_number(port);
    if (number >= 1) {
        if (mapped)
            out_printf("COM%d maps to %s (ORVHOST_COM%d); to use another device, set ORVHOST_COM%d to its path or "
                       "give the path in place of the port\n",
                       number, path, number, number);
        else
            out_printf("COM%d maps to %s; to use another device, set ORVHOST_COM%d to its path or give the path "
                       "in place of the port\n",
                       number, path, number);
    }
    trace_open_failed(port, path, last_error_text());
}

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

// One 10-bit character at the port's rate.
Clock::duration char_time()
{
    std::uint32_t baud = port_baud != 0 ? port_baud : 9600;
    return std::chrono::nanoseconds(10'000'000'000LL / baud);
}

// When the bytes written so far will have left: the later of the terminal's own count of
// bytes still queued for sending (TIOCOUTQ; a UART driver knows it, a pseudo-terminal
// reports 0 because it hands bytes to its other side at once) and one character time per
// byte since the writes began.
Clock::time_point output_settles()
{
    auto settles = write_settled;
    int queued = 0;
    if (port_fd >= 0 && ioctl(port_fd, TIOCOUTQ, &queued) == 0 && queued > 0) {
        auto by_count = Clock::now() + queued * char_time();
        if (by_count > settles) settles = by_count;
    }
    return settles;
}

// Blocks until the bytes written have left the line, but never past bound: a line that
// does not drain (an adapter gone, a driver that miscounts) must not hold the program.
// The terminal's count is asked again after each wait, since a UART may be slower than
// its nominal rate.
void drain_output(Clock::time_point bound)
{
    for (;;) {
        auto settles = output_settles();
        auto now = Clock::now();
        if (settles <= now || now >= bound) return;
        std::this_thread::sleep_for(std::min(settles, bound) - now);
    }
}

[[noreturn]] void read_failed(const char* port, int code, const char* note)
{
    set_error(code, note);
    trace_read_failed(port_baud, last_error_text());
    // The process ends here, without a close: the driver's settings go back first.
    low_latency_restore();
    char message[1400];
    std::snprintf(message, sizeof message, "\a\aError: could not read on COM port %s: %s\n", port, last_error_text());
    errno = code;
    fatal_error(FATAL_READ_FAILED, message);
    std::_Exit(3);  // fatal_error does not return for a non-zero code
}

}  // namespace

int open_port(const char* port, std::int32_t baud)
{
    if (port == nullptr) {
        out_puts("open_port: Error: port null argument\n");
        return -1;
    }
    if (port_fd >= 0) close_fd();  // there is only ever one port

    char path[512];
    bool mapped = device_path(port, path, sizeof path);
    // Non-blocking, so that opening a line without carrier never waits; every read and
    // write below waits in poll instead.
    int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        set_error(errno);
        open_failed(port, path, mapped);
        return -2;
    }
    // Exclusive access: the advisory lock keeps out other orvhost processes (and anything
    // else that honours it, root included); TIOCEXCL keeps out any further open.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int code = (errno == EWOULDBLOCK) ? EBUSY : errno;
        close(fd);
        set_error(code);
        open_failed(port, path, mapped);
        return -2;
    }
    if (ioctl(fd, TIOCEXCL) != 0 && errno != ENOTTY) {
        set_error(errno);
        flock(fd, LOCK_UN);
        close(fd);
        open_failed(port, path, mapped);
        return -2;
    }
    port_fd = fd;
    connection.port_handle = fd;

    if (set_comm_prop(port, baud) != 0) {
        trace_open_failed(port, path, "the line settings were refused");
        return -3;
    }
    trace_open(port, path, port_baud);
    low_latency_request(fd);

    // The standing time-outs cannot fail to apply here: the reads and writes below carry
    // them out themselves.
    standing.read_multiplier = 10000 / port_baud;
    standing.read_constant = 1;
    standing.write_multiplier = 20000 / port_baud;
    standing.write_constant = 10;

    purge_port();
    return 0;
}

int set_comm_prop(const char* port, std::int32_t baud)
{
    if (port == nullptr) {
        out_puts("set_comm_prop: Error: port null argument\n");
        return -1;
    }
    const BaudEntry* row = get_baud(baud);
    if (row == nullptr) {
        out_printf("\a\aError: Invalid baud rate %ld\n", static_cast<long>(baud));
        close_fd();
        return -2;
    }

    // The driver's properties: a descriptor that is not a terminal (a regular file,
    // /dev/null) has none.
    termios probe{};
    if (tcgetattr(port_fd, &probe) != 0) {
        set_error(errno);
        out_printf("\a\aError: could not get comm properties for port %s: %s\n", port, last_error_text());
        close_fd();
        return -4;
    }
    std::uint32_t settable_params = SP_PARITY | SP_DATABITS | SP_STOPBITS;
    speed_t speed = speed_constant(row->rate);
    if (speed != B0 && cfsetispeed(&probe, speed) == 0 && cfsetospeed(&probe, speed) == 0) settable_params |= SP_BAUD;
    std::uint16_t settable_data = DATABITS_5 | DATABITS_6 | DATABITS_7 | DATABITS_8;
    std::uint16_t settable_stop_parity = STOPBITS_10 | STOPBITS_20 | PARITY_NONE | PARITY_ODD | PARITY_EVEN;
    std::uint32_t provider_caps = PCF_TOTALTIMEOUTS | PCF_INTTIMEOUTS;

    if ((settable_params & 0x0F) != 0x0F) {
        out_printf("\a\aError: required comm properties for port %s not settable: Settable Params 0x%08x\n", port,
                   static_cast<unsigned>(settable_params));
        close_fd();
        return -7;
    }
    if ((settable_data & DATABITS_8) == 0) {
        out_printf("\a\aError: 8 data bits comm properties for port %s not settable: Settable Data 0x%04x\n", port,
                   static_cast<unsigned>(settable_data));
        close_fd();
        return -9;
    }
    if ((settable_stop_parity & STOPBITS_10) == 0 || (settable_stop_parity & PARITY_NONE) == 0) {
        out_printf("\a\aError: 1 stop bit, no parity comm properties for port %s not settable: Settable Stop & "
                   "Parity 0x%04x\n",
                   port, static_cast<unsigned>(settable_stop_parity));
        close_fd();
        return -10;
    }
    if ((provider_caps & PCF_TOTALTIMEOUTS) == 0 || (provider_caps & PCF_INTTIMEOUTS) == 0) {
        out_printf("\a\aError: timeouts comm properties for port %s not settable: Settable Prov Cap 0x%08x\n", port,
                   static_cast<unsigned>(provider_caps));
        close_fd();
        return -11;
    }

    termios settings{};
    if (tcgetattr(port_fd, &settings) != 0) {
        set_error(errno);
        out_printf("\a\aError: could not get the comm state for port %s: %s\n", port, last_error_text());
        close_fd();
        return -12;
    }
    // Raw 8N1 without flow control. Received NUL bytes are dropped by read_port.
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
    // TCSANOW: a drain before the change would hang when the far side stops reading.
    if (tcsetattr(port_fd, TCSANOW, &settings) != 0) {
        set_error(errno);
        out_printf("\a\aError: could not set the comm state for port %s: %s\n", port, last_error_text());
        close_fd();
        return -13;
    }
    // DTR and RTS dropped; a pseudo-terminal or a bare device has no modem lines.
    int lines = TIOCM_DTR | TIOCM_RTS;
    if (ioctl(port_fd, TIOCMBIC, &lines) != 0 && errno != ENOTTY && errno != EINVAL) {
        set_error(errno);
        out_printf("\a\aError: could not set the comm state for port %s: %s\n", port, last_error_text());
        close_fd();
        return -13;
    }
    line_settings = settings;
    port_baud = row->rate;
    trace_rate(port_baud);
    return 0;
}

int write_port(const char* port, const void* buf, std::int32_t len)
{
    if (port == nullptr) {
        out_puts("write_port: Error: invalid param file port\n");
        return -1;
    }
    if (buf == nullptr) {
        out_puts("write_port: Error: invalid param buf ptr\n");
        return -2;
    }
    if (len == 0) {
        out_printf("write_port: Error: invalid param len: %d\n", len);
        return -1;
    }
    if (len < 0 || port_fd < 0) {
        set_error(len < 0 ? EINVAL : EBADF);
        trace_write_failed(port_baud, 0, len, last_error_text());
        out_printf("\a\aError: wrote %d of %d, got error on port %s: %s\n", 0, len, port, last_error_text());
        return -3;
    }
    std::uint64_t limit_ms =
        static_cast<std::uint64_t>(len) * standing.write_multiplier + standing.write_constant;
    auto deadline = Clock::now() + std::chrono::milliseconds(limit_ms);

    const auto* bytes = static_cast<const unsigned char*>(buf);
    std::int32_t done = 0;
    while (done < len) {
        ssize_t n = write(port_fd, bytes + done, static_cast<std::size_t>(len - done));
        if (n > 0) {
            done += static_cast<std::int32_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            set_error(errno);
            trace_write_failed(port_baud, done, len, last_error_text());
            out_printf("\a\aError: wrote %d of %d, got error on port %s: %s\n", done, len, port, last_error_text());
            return -3;
        }
        // The output queue is full: wait for room, but only until the write deadline. A
        // write cut short by its deadline still counts as done, as on the device's home
        // platform, so a far side that stopped reading can never hang the program.
        int wait_ms = ms_left(deadline);
        if (wait_ms == 0) break;
        pollfd pfd{port_fd, POLLOUT, 0};
        int rc = poll(&pfd, 1, wait_ms);
        if (rc < 0 && errno != EINTR) {
            set_error(errno);
            trace_write_failed(port_baud, done, len, last_error_text());
            out_printf("\a\aError: wrote %d of %d, got error on port %s: %s\n", done, len, port, last_error_text());
            return -3;
        }
        if (rc > 0 && (pfd.revents & (POLLERR | POLLNVAL)) != 0 && (pfd.revents & POLLOUT) == 0) {
            set_error(EIO);
            trace_write_failed(port_baud, done, len, last_error_text());
            out_printf("\a\aError: wrote %d of %d, got error on port %s: %s\n", done, len, port, last_error_text());
            return -3;
        }
    }
    trace_write(port_baud, bytes, len, done);
    // The bytes queue behind any still leaving from earlier writes.
    auto now = Clock::now();
    write_settled = std::max(write_settled, now) + done * char_time();
    return len;
}

int read_port(const char* port, void* buf, std::uint32_t size, std::int32_t timeout_ms)
{
    char message[1400];
    if (port == nullptr) {
        errno = EINVAL;
        fatal_error(FATAL_READ_SETUP, "read_port: Error: invalid param port\n");
        std::_Exit(3);
    }
    if (buf == nullptr) {
        errno = EINVAL;
        fatal_error(FATAL_READ_SETUP, "read_port: Error: invalid param buf ptr\n");
        std::_Exit(3);
    }
    if (size == 0) {
        std::snprintf(message, sizeof message, "read_port: Error: invalid param size: %d\n", static_cast<int>(size));
        errno = EINVAL;
        fatal_error(FATAL_READ_SETUP, message);
        std::_Exit(3);
    }
    if (port_fd < 0 || port_baud == 0) read_failed(port, EBADF, nullptr);

    // The whole read's deadline: one character time per byte (integer milliseconds, as
    // the standing time-outs have it), the caller's allowance and 10 ms, counted from when
    // the bytes written before have left the line. The device cannot answer a request it
    // has not yet received whole: a 268-character record line takes 140 ms at 19200, more
    // than the 100 ms its answer is allowed. Write returns once the bytes are queued, so
    // the time they spend on the wire is added here, as the device's home platform does
    // by returning from a write only when its bytes have gone.
    std::uint64_t per_byte = 10000 / port_baud;
    std::uint64_t allowance = timeout_ms > 0 ? static_cast<std::uint64_t>(timeout_ms) : 0;
    std::uint64_t total_ms = static_cast<std::uint64_t>(size) * per_byte + allowance + 10;
    auto deadline = std::max(Clock::now(), output_settles()) + std::chrono::milliseconds(total_ms);

    auto* bytes = static_cast<unsigned char*>(buf);
    std::uint32_t got = 0;
    bool heard = false;
    while (got < size) {
        int wait_ms = ms_left(deadline);
        if (wait_ms == 0) break;
        pollfd pfd{port_fd, POLLIN, 0};
        int rc = poll(&pfd, 1, wait_ms);
        if (rc < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            read_failed(port, errno, nullptr);
        }
        if (rc == 0) break;
        if ((pfd.revents & POLLNVAL) != 0) read_failed(port, EBADF, nullptr);
        // Readable, hung up or in error: the read itself tells which.
        ssize_t n = read(port_fd, bytes + got, size - got);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) {
                // A spurious wake-up; but a line that reports a hang-up without data
                // would wake poll again at once, so treat that as the hang-up it is.
                if ((pfd.revents & (POLLHUP | POLLERR)) != 0 && (pfd.revents & POLLIN) == 0)
                    read_failed(port, EIO, "the line hung up (device unplugged or the far side closed)");
                continue;
            }
            read_failed(port, errno, errno == EIO ? "the device went away (unplugged or the far side closed)" : nullptr);
        }
        if (n == 0) read_failed(port, EIO, "the line hung up (device unplugged or the far side closed)");
        trace_read_chunk(bytes + got, static_cast<std::size_t>(n));
        heard = true;
        // NUL bytes are dropped and not counted, as the line settings of the device's
        // home platform do it.
        std::uint32_t kept = got;
        for (std::uint32_t i = got; i < got + static_cast<std::uint32_t>(n); ++i) {
            if (bytes[i] != 0) bytes[kept++] = bytes[i];
        }
        got = kept;
    }
    // The device answers only what it has received, so once it has been heard the bytes
    // written before are off the line, whatever the account says. The account alone runs
    // ahead of the truth wherever bytes move faster than the rate (a pseudo-terminal, a
    // USB device that only pretends to have a rate): left there, it would stretch every
    // later deadline, and the wait of a close or a purge, by the wire time of everything
    // sent so far. The terminal's own count still holds a real UART's bytes back.
    if (heard && write_settled > Clock::now()) write_settled = Clock::now();
    trace_read_done(port_baud, size, got, got < size);
    return static_cast<int>(got);
}

// The longest wait for written bytes to leave before a purge or a close: far more than
// any single write of orvhost takes at the slowest rate it uses.
constexpr auto DRAIN_BOUND = std::chrono::seconds(2);

void purge_port()
{
    if (port_fd < 0) return;
    // Only what the device sent is thrown away: bytes of ours still on their way out
    // finish first, as on the device's home platform, where a write returns only once its
    // bytes have gone.
    drain_output(Clock::now() + DRAIN_BOUND);
    tcflush(port_fd, TCIOFLUSH);
    trace_purge();
}

void close_port()
{
    if (port_fd < 0) return;
    // Let the bytes of the last write leave the line before the port goes: a close that
    // is followed by a reopen purges the transmit queue and may change the rate, which
    // would cut off or garble the bytes still in flight. 20 ms more covers a device that
    // reads its side of the line a moment late (a pseudo-terminal's far end).
    drain_output(Clock::now() + DRAIN_BOUND);
    auto settle = write_settled + std::chrono::milliseconds(20);
    auto now = Clock::now();
    if (settle > now && settle - now < DRAIN_BOUND) std::this_thread::sleep_for(settle - now);
    close_fd();
}

bool accepts_device_paths()
{
    return true;
}

const char* last_error_text()
{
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
