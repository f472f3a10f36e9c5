// The portable half of the serial port: argument checks, messages, the deadlines of reads
// and writes, NUL dropping, the account of bytes still on the line and the trace taps. The
// system calls are in serial_posix.cpp or serial_windows.cpp behind serial_platform.h.
#include "serial/serial_port.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "console/console.h"
#include "diag/fatal.h"
#include "serial/com_port.h"
#include "serial/serial_platform.h"
#include "serial/trace.h"

namespace orvhost {

namespace sys = serial_platform;

namespace {

using Clock = sys::Clock;

// The rate of the open port (0 while none is set) and its standing time-outs.
std::uint32_t port_rate = 0;
sys::Timeouts standing;

// When the bytes written so far will have left the line: a write returns as soon as the
// bytes are queued, but a UART sends them one character time (10 bits) each, one after
// another. Reads count their deadline from then, and close and purge wait for it.
Clock::time_point write_settled{};

// The longest wait for written bytes to leave before a purge or a close: far more than any
// single write of orvhost takes at the slowest rate it uses.
constexpr auto DRAIN_BOUND = std::chrono::seconds(2);

// Room for the longest system text with the port name and the words around it.
constexpr std::size_t MESSAGE_SIZE = 1400;

// One 10-bit character at the port's rate.
Clock::duration char_time()
{
    std::uint32_t rate = port_rate != 0 ? port_rate : 9600;
    return std::chrono::nanoseconds(10'000'000'000LL / rate);
}

// When the bytes written so far will have left: the later of the driver's own count of
// bytes still queued for sending (a UART driver knows it; a pseudo-terminal reports 0
// because it hands bytes to its other side at once) and one character time per byte since
// the writes began.
Clock::time_point output_settles()
{
    auto settles = write_settled;
    std::size_t queued = sys::is_open() ? sys::output_queued() : 0;
    if (queued > 0) {
        auto by_count = Clock::now() + static_cast<long long>(queued) * char_time();
        if (by_count > settles) settles = by_count;
    }
    return settles;
}

// Blocks until the bytes written have left the line, but never past bound: a line that
// does not drain (an adapter gone, a driver that miscounts) must not hold the program. The
// driver's count is asked again after each wait, since a UART may be slower than its
// nominal rate.
void drain_output(Clock::time_point bound)
{
    for (;;) {
        auto settles = output_settles();
        auto now = Clock::now();
        if (settles <= now || now >= bound) return;
        std::this_thread::sleep_for(std::min(settles, bound) - now);
    }
}

void close_now()
{
    sys::close_device();
    port_rate = 0;
    trace_close();
}

// The report of a port that did not open. A COM number reaches a device only through its
// mapping, which the user cannot see, so a second line names the device it reached and the
// way to reach another.
void open_failed(const char* port, const sys::OpenAttempt& attempt)
{
    std::string reason = last_error_text();
    out_printf("\a\aError: cannot open COM port %s: %s\n", port, reason.c_str());
    int number = com_number(port);
    if (attempt.route == sys::Route::com_mapped)
        out_printf("COM%d maps to %s (ORVHOST_COM%d); to use another device, set ORVHOST_COM%d to its path or "
                   "give the path in place of the port\n",
                   number, attempt.path.c_str(), number, number);
    else if (attempt.route == sys::Route::com_default)
        out_printf("COM%d maps to %s; to use another device, set ORVHOST_COM%d to its path or give the path "
                   "in place of the port\n",
                   number, attempt.path.c_str(), number);
    trace_open_failed(port, attempt.path.c_str(), reason.c_str());
}

// What set_comm_prop says for each step the platform may refuse: those that quote a
// capability word give its width, the others the system's reason.
struct Refusal {
    int code;
    const char* format;
    int word_digits;  // 0: the format takes the system's reason instead
};
constexpr Refusal refusals[] = {
    {-3, "\a\aError: could not malloc comm properties buffer for port %s: %s\n", 0},
    {-4, "\a\aError: could not get comm properties for port %s: %s\n", 0},
    {-5, "\a\aError: could not malloc comm properties buffer for port %s: %s\n", 0},
    {-6, "\a\aError: could not get comm properties for port %s: %s\n", 0},
    {-7, "\a\aError: required comm properties for port %s not settable: Settable Params 0x%08x\n", 8},
    {-9, "\a\aError: 8 data bits comm properties for port %s not settable: Settable Data 0x%04x\n", 4},
    {-10,
     "\a\aError: 1 stop bit, no parity comm properties for port %s not settable: Settable Stop & Parity 0x%04x\n",
     4},
    {-11, "\a\aError: timeouts comm properties for port %s not settable: Settable Prov Cap 0x%08x\n", 8},
    {-12, "\a\aError: could not get the comm state for port %s: %s\n", 0},
    {-13, "\a\aError: could not set the comm state for port %s: %s\n", 0},
};

void report_refusal(const char* port, const sys::LineRefusal& refused)
{
    for (const Refusal& r : refusals) {
        if (r.code != refused.code) continue;
        if (r.word_digits != 0)
            out_printf(r.format, port, static_cast<unsigned>(refused.shown));
        else
            out_printf(r.format, port, last_error_text());
        return;
    }
}

void write_failed(const char* port, std::int32_t done, std::int32_t len)
{
    // The message comes first and the trace gets the same text: the trace's own file
    // output may replace the system's error.
    std::string reason = last_error_text();
    out_printf("\a\aError: wrote %d of %d, got error on port %s: %s\n", static_cast<int>(done),
               static_cast<int>(len), port, reason.c_str());
    trace_write_failed(port_rate, done, len, reason.c_str());
}

// Ends the process with the report of a fault that the program cannot go on from.
[[noreturn]] void read_fatal(int code, const char* format, const char* port)
{
    int system_code = sys::error_code();
    std::string reason = last_error_text();
    if (code == FATAL_READ_FAILED) trace_read_failed(port_rate, reason.c_str());
    char message[MESSAGE_SIZE];
    std::snprintf(message, sizeof message, format, port, reason.c_str());
    sys::before_exit(system_code);
    fatal_error(code, message);
    std::_Exit(3);  // fatal_error does not return for a non-zero code
}

[[noreturn]] void bad_read_argument(const char* message)
{
    sys::set_reason(sys::Reason::invalid_argument);
    fatal_error(FATAL_READ_SETUP, message);
    std::_Exit(3);
}

constexpr char READ_FAILED[] = "\a\aError: could not read on COM port %s: %s\n";

// Moves every byte but NUL to the front of bytes and returns how many remain. NUL bytes are
// dropped and not counted, as the line settings of the device's home platform do it.
std::size_t drop_nuls(unsigned char* bytes, std::size_t count)
{
    std::size_t kept = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (bytes[i] != 0) bytes[kept++] = bytes[i];
    }
    return kept;
}

}  // namespace

int open_port(const char* port, std::int32_t baud)
{
    if (port == nullptr) {
        out_puts("open_port: Error: port null argument\n");
        return -1;
    }
    if (sys::is_open()) close_now();  // there is only ever one port

    sys::OpenAttempt attempt = sys::open_device(port);
    if (!attempt.opened) {
        open_failed(port, attempt);
        return -2;
    }
    if (set_comm_prop(port, baud) != 0) {
        trace_open_failed(port, attempt.path.c_str(), "the line settings were refused");
        return -3;
    }
    standing.read_multiplier = 10000 / port_rate;
    standing.read_constant = 1;
    standing.write_multiplier = 20000 / port_rate;
    standing.write_constant = 10;
    if (!sys::set_standing_timeouts(standing)) {
        std::string reason = last_error_text();
        out_printf("\a\aError: could not set the comm timeouts for port %s: %s\n", port, reason.c_str());
        trace_open_failed(port, attempt.path.c_str(), reason.c_str());
        close_port();
        return -14;
    }
    trace_open(port, attempt.path.c_str(), port_rate);
    sys::after_open();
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
        close_port();
        return -2;
    }
    sys::LineRefusal refused = sys::set_line(row->rate);
    if (refused.code != 0) {
        report_refusal(port, refused);
        close_port();
        return refused.code;
    }
    port_rate = row->rate;
    trace_rate(port_rate);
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
        out_printf("write_port: Error: invalid param len: %d\n", static_cast<int>(len));
        return -1;
    }
    // A negative length would reach the system as a huge count and read far past buf.
    if (len < 0 || !sys::is_open()) {
        sys::set_reason(len < 0 ? sys::Reason::invalid_argument : sys::Reason::not_open);
        write_failed(port, 0, len);
        return -3;
    }
    std::uint64_t limit_ms = static_cast<std::uint64_t>(len) * standing.write_multiplier + standing.write_constant;
    auto deadline = Clock::now() + std::chrono::milliseconds(limit_ms);
    const auto* bytes = static_cast<const unsigned char*>(buf);
    std::int32_t done = 0;
    if (!sys::write_bytes(bytes, len, deadline, done)) {
        write_failed(port, done, len);
        return -3;
    }
    trace_write(port_rate, bytes, len, done);
    // The bytes queue behind any still leaving from earlier writes.
    write_settled = std::max(write_settled, Clock::now()) + done * char_time();
    // A write cut short by its deadline still counts as done, as on the device's home
    // platform, so a far side that stopped reading can never hang the program; the device
    // answers every exchange, so a lost tail shows there.
    return len;
}

int read_port(const char* port, void* buf, std::uint32_t size, std::int32_t timeout_ms)
{
    if (port == nullptr) bad_read_argument("read_port: Error: invalid param port\n");
    if (buf == nullptr) bad_read_argument("read_port: Error: invalid param buf ptr\n");
    if (size == 0) bad_read_argument("read_port: Error: invalid param size: 0\n");
    if (!sys::is_open() || port_rate == 0) {
        sys::set_reason(sys::Reason::not_open);
        read_fatal(FATAL_READ_FAILED, READ_FAILED, port);
    }

    // The whole read's deadline: one character time per byte (integer milliseconds, as the
    // standing time-outs have it), the caller's allowance and 10 ms, counted from when the
    // bytes written before have left the line. The device cannot answer a request it has
    // not yet received whole: a 268-character record line takes 140 ms at 19200, more than
    // the 100 ms its answer is allowed. A write may return once the bytes are queued, so the
    // time they spend on the wire is added here, as the device's home platform does by
    // returning from a write only when its bytes have gone.
    std::uint64_t allowance = timeout_ms > 0 ? static_cast<std::uint64_t>(timeout_ms) : 0;
    std::uint64_t total_ms = static_cast<std::uint64_t>(size) * standing.read_multiplier + allowance + 10;
    auto deadline = std::max(Clock::now(), output_settles()) + std::chrono::milliseconds(total_ms);

    auto* bytes = static_cast<unsigned char*>(buf);
    std::uint32_t got = 0;
    bool heard = false;
    while (got < size) {
        sys::ReadResult r = sys::read_bytes(bytes + got, size - got, deadline);
        if (r.status == sys::ReadStatus::failed) read_fatal(FATAL_READ_FAILED, READ_FAILED, port);
        if (r.status == sys::ReadStatus::setup_failed)
            read_fatal(FATAL_READ_SETUP, "\a\aError: could not set the comm timeouts for port %s: %s\n", port);
        if (r.count > 0) {
            trace_read_chunk(bytes + got, r.count);
            heard = true;
            got += static_cast<std::uint32_t>(drop_nuls(bytes + got, r.count));
        }
        if (r.status == sys::ReadStatus::at_deadline) break;
    }
    if (got < size && !sys::line_still_there()) read_fatal(FATAL_READ_FAILED, READ_FAILED, port);
    // The device answers only what it has received, so once it has been heard the bytes
    // written before are off the line, whatever the account says. The account alone runs
    // ahead of the truth wherever bytes move faster than the rate (a pseudo-terminal, a USB
    // device that only pretends to have a rate): left there, it would stretch every later
    // deadline, and the wait of a close or a purge, by the wire time of everything sent so
    // far. The driver's own count still holds a real UART's bytes back.
    if (heard && write_settled > Clock::now()) write_settled = Clock::now();
    trace_read_done(port_rate, size, got, got < size);
    return static_cast<int>(got);
}

void purge_port()
{
    if (!sys::is_open()) return;
    // Only what the device sent is thrown away: bytes of ours still on their way out
    // finish first, as on the device's home platform, where a write returns only once its
    // bytes have gone.
    drain_output(Clock::now() + DRAIN_BOUND);
    sys::purge_device();
    trace_purge();
}

void close_port()
{
    if (!sys::is_open()) return;
    // Let the bytes of the last write leave the line before the port goes: a close that is
    // followed by a reopen purges the transmit queue and may change the rate, which would
    // cut off or garble the bytes still in flight. 20 ms more covers a device that reads its
    // side of the line a moment late (a pseudo-terminal's far end).
    drain_output(Clock::now() + DRAIN_BOUND);
    auto settle = write_settled + std::chrono::milliseconds(20);
    auto now = Clock::now();
    if (settle > now && settle - now < DRAIN_BOUND) std::this_thread::sleep_for(settle - now);
    close_now();
}

void close_port_now()
{
    sys::close_device();
}

bool port_open()
{
    return sys::is_open();
}

}  // namespace orvhost
