// The Win32 serial port: CreateFileA on "\\.\COMn", the driver's capabilities checked through
// COMMPROP, the line set through DCB, and every read and write bounded by COMMTIMEOUTS.
#include "console/console.h"
#include "serial/serial_port.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diag/fatal.h"
#include "serial/trace.h"

namespace {

// The first GetCommProperties call only learns the packet length the driver wants.
constexpr std::size_t FIRST_PROPERTIES_LENGTH = 62;

// What the device link needs from the driver.
constexpr DWORD REQUIRED_PARAMS = SP_PARITY | SP_BAUD | SP_DATABITS | SP_STOPBITS;
constexpr DWORD REQUIRED_CAPABILITIES = PCF_TOTALTIMEOUTS | PCF_INTTIMEOUTS;

// The line settings and standing time-outs of the last successful open: read_port takes its
// per-byte allowance from the former and starts each read from a copy of the latter.
DCB line_settings{};
COMMTIMEOUTS standing_timeouts{};

char error_text[1024];

HANDLE port()
{
    return reinterpret_cast<HANDLE>(connection.port_handle);
}

// 10000 / baud is one 10-bit character in milliseconds, truncated.
DWORD char_time_ms(DWORD baud)
{
    return baud == 0 ? 0 : 10000 / baud;
}

// When the bytes written so far will have left the line. WriteFile may return once the
// driver holds the bytes (a USB adapter's driver does, and Wine's does on a
// pseudo-terminal), while the line still needs one character time for each of them; a
// read counts its deadline from then, since the device cannot answer before.
std::chrono::steady_clock::time_point write_settled{};

// A zeroed properties buffer of at least size bytes, never smaller than COMMPROP itself:
// GetCommProperties fills the whole record whatever the packet length says (some drivers
// report a packet length of 1), so a smaller buffer would be written past its end.
COMMPROP* new_properties(std::size_t size)
{
    std::size_t bytes = std::max(size, sizeof(COMMPROP));
    return static_cast<COMMPROP*>(std::calloc(1, bytes));
}

// Reports a failed step of set_comm_prop with the system's text, closes the port, and gives
// the step's code back.
int refuse(int code, const char* format, const char* port_name)
{
    out_printf(format, port_name, last_error_text());
    close_port();
    return code;
}

// Moves every byte but NUL to the front of buf and returns how many remain.
DWORD drop_nuls(unsigned char* buf, DWORD count)
{
    DWORD kept = 0;
    for (DWORD i = 0; i < count; ++i) {
        if (buf[i] != 0) buf[kept++] = buf[i];
    }
    return kept;
}

// Traces a failed read; the trace's own file output must not replace the error that the
// fatal report then gives.
void traced_read_failure()
{
    DWORD code = GetLastError();
    trace_read_failed(line_settings.BaudRate, last_error_text());
    SetLastError(code);
}

}  // namespace

int open_port(const char* port_name, std::int32_t baud)
{
    if (port_name == nullptr) {
        out_puts("open_port: Error: port null argument\n");
        return -1;
    }
    // The "\\.\" prefix lets ports numbered 10 and above open as well as COM1 to COM9.
    char path[64];
    std::snprintf(path, sizeof path, "\\\\.\\%s", port_name);
    HANDLE handle = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        connection.port_handle = INVALID_PORT;
        out_printf("\a\aError: cannot open COM port %s: %s\n", port_name, last_error_text());
        trace_open_failed(port_name, path, error_text);
        return -2;
    }
    connection.port_handle = reinterpret_cast<PortHandle>(handle);

    if (set_comm_prop(port_name, baud) != 0) {
        trace_open_failed(port_name, path, "the line settings were refused");
        return -3;
    }

    DWORD per_char = char_time_ms(line_settings.BaudRate);
    standing_timeouts.ReadIntervalTimeout = 0;
    standing_timeouts.ReadTotalTimeoutMultiplier = per_char;
    standing_timeouts.ReadTotalTimeoutConstant = 1;
    standing_timeouts.WriteTotalTimeoutMultiplier = line_settings.BaudRate == 0 ? 0 : 20000 / line_settings.BaudRate;
    standing_timeouts.WriteTotalTimeoutConstant = 10;
    if (!SetCommTimeouts(handle, &standing_timeouts)) {
        out_printf("\a\aError: could not set the comm timeouts for port %s: %s\n", port_name, last_error_text());
        trace_open_failed(port_name, path, error_text);
        close_port();
        return -14;
    }
    trace_open(port_name, path, line_settings.BaudRate);
    purge_port();
    return 0;
}

int set_comm_prop(const char* port_name, std::int32_t baud)
{
    if (port_name == nullptr) {
        out_puts("set_comm_prop: Error: port null argument\n");
        return -1;
    }
    const BaudEntry* row = get_baud(baud);
    if (row == nullptr) {
        out_printf("\a\aError: Invalid baud rate %ld\n", static_cast<long>(baud));
        close_port();
        return -2;
    }

    const char* malloc_failed = "\a\aError: could not malloc comm properties buffer for port %s: %s\n";
    const char* get_failed = "\a\aError: could not get comm properties for port %s: %s\n";
    COMMPROP* first = new_properties(FIRST_PROPERTIES_LENGTH);
    if (first == nullptr) return refuse(-3, malloc_failed, port_name);
    first->wPacketLength = FIRST_PROPERTIES_LENGTH;
    if (!GetCommProperties(port(), first)) {
        std::free(first);
        return refuse(-4, get_failed, port_name);
    }
    std::size_t wanted = std::max<std::size_t>(first->wPacketLength, sizeof(COMMPROP));
    std::free(first);

    COMMPROP* props = new_properties(wanted);
    if (props == nullptr) return refuse(-5, malloc_failed, port_name);
    props->wPacketLength = static_cast<WORD>(std::min<std::size_t>(wanted, 0xFFFF));
    props->dwProvSpec1 = COMMPROP_INITIALIZED;
    if (!GetCommProperties(port(), props)) {
        std::free(props);
        return refuse(-6, get_failed, port_name);
    }
    COMMPROP caps = *props;
    std::free(props);

    if ((caps.dwSettableParams & REQUIRED_PARAMS) != REQUIRED_PARAMS) {
        out_printf("\a\aError: required comm properties for port %s not settable: Settable Params 0x%08x\n",
                   port_name, static_cast<unsigned>(caps.dwSettableParams));
        close_port();
        return -7;
    }
    if ((caps.wSettableData & DATABITS_8) == 0) {
        out_printf("\a\aError: 8 data bits comm properties for port %s not settable: Settable Data 0x%04x\n",
                   port_name, static_cast<unsigned>(caps.wSettableData));
        close_port();
        return -9;
    }
    if ((caps.wSettableStopParity & (STOPBITS_10 | PARITY_NONE)) != (STOPBITS_10 | PARITY_NONE)) {
        out_printf("\a\aError: 1 stop bit, no parity comm properties for port %s not settable: "
                   "Settable Stop & Parity 0x%04x\n",
                   port_name, static_cast<unsigned>(caps.wSettableStopParity));
        close_port();
        return -10;
    }
    if ((caps.dwProvCapabilities & REQUIRED_CAPABILITIES) != REQUIRED_CAPABILITIES) {
        out_printf("\a\aError: timeouts comm properties for port %s not settable: Settable Prov Cap 0x%08x\n",
                   port_name, static_cast<unsigned>(caps.dwProvCapabilities));
        close_port();
        return -11;
    }

    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(port(), &dcb)) {
        return refuse(-12, "\a\aError: could not get the comm state for port %s: %s\n", port_name);
    }
    // 8N1 with no flow control of any kind, and DTR and RTS held off; fNull asks the driver to
    // discard received NUL bytes. Everything else stays as the driver reported it.
    dcb.BaudRate = row->rate;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fParity = FALSE;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDtrControl = DTR_CONTROL_DISABLE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fRtsControl = RTS_CONTROL_DISABLE;
    dcb.fNull = TRUE;
    if (!SetCommState(port(), &dcb)) {
        return refuse(-13, "\a\aError: could not set the comm state for port %s: %s\n", port_name);
    }
    line_settings = dcb;
    trace_rate(dcb.BaudRate);
    return 0;
}

int write_port(const char* port_name, const void* buf, std::int32_t len)
{
    if (port_name == nullptr) {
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
    DWORD written = 0;
    // A negative length would reach WriteFile as a huge count and read far past buf.
    if (len < 0) SetLastError(ERROR_INVALID_PARAMETER);
    if (len < 0 || !WriteFile(port(), buf, static_cast<DWORD>(len), &written, nullptr)) {
        // The message comes first: the trace's own file output may replace the system's
        // error, and the user must see the one the write got.
        out_printf("\a\aError: wrote %d of %d, got error on port %s: %s\n", static_cast<int>(written),
                   static_cast<int>(len), port_name, last_error_text());
        trace_write_failed(line_settings.BaudRate, static_cast<std::int32_t>(written), len, error_text);
        return -3;
    }
    trace_write(line_settings.BaudRate, buf, len, static_cast<std::int32_t>(written));
    auto now = std::chrono::steady_clock::now();
    DWORD baud = line_settings.BaudRate != 0 ? line_settings.BaudRate : 9600;
    write_settled = std::max(write_settled, now) + std::chrono::nanoseconds(10'000'000'000LL * written / baud);
    // A write that the write time-out cut short still counts: the device answers every
    // exchange, so a lost tail shows there.
    return len;
}

int read_port(const char* port_name, void* buf, std::uint32_t size, std::int32_t timeout_ms)
{
    // Room for the longest system text with the port name and the words around it.
    char message[sizeof error_text + 128];
    if (port_name == nullptr) fatal_error(FATAL_READ_SETUP, "read_port: Error: invalid param port\n");
    if (buf == nullptr) fatal_error(FATAL_READ_SETUP, "read_port: Error: invalid param buf ptr\n");
    if (size == 0) {
        std::snprintf(message, sizeof message, "read_port: Error: invalid param size: %d\n", static_cast<int>(size));
        fatal_error(FATAL_READ_SETUP, message);
    }

    using Clock = std::chrono::steady_clock;
    DWORD per_char = char_time_ms(line_settings.BaudRate);
    long long allowance = static_cast<long long>(std::max<std::int32_t>(timeout_ms, 0)) + 10;
    auto start = Clock::now();
    if (write_settled > start)
        allowance += std::chrono::duration_cast<std::chrono::milliseconds>(write_settled - start).count() + 1;
    auto deadline = start + std::chrono::milliseconds(static_cast<long long>(size) * per_char + allowance);

    COMMTIMEOUTS timeouts = standing_timeouts;
    timeouts.ReadTotalTimeoutMultiplier = per_char;
    timeouts.ReadTotalTimeoutConstant = static_cast<DWORD>(std::min<long long>(allowance, MAXDWORD - 1));

    auto* bytes = static_cast<unsigned char*>(buf);
    DWORD got = 0;
    bool heard = false;
    for (;;) {
        if (!SetCommTimeouts(port(), &timeouts)) {
            std::snprintf(message, sizeof message, "\a\aError: could not set the comm timeouts for port %s: %s\n",
                          port_name, last_error_text());
            fatal_error(FATAL_READ_SETUP, message);
        }
        DWORD want = size - got;
        DWORD count = 0;
        if (!ReadFile(port(), bytes + got, want, &count, nullptr)) {
            traced_read_failure();
            std::snprintf(message, sizeof message, "\a\aError: could not read on COM port %s: %s\n", port_name,
                          last_error_text());
            fatal_error(FATAL_READ_FAILED, message);
        }
        // Not every driver honours fNull, so NUL bytes are dropped here as well. When some were
        // dropped the caller is still owed the rest of its bytes for the rest of its time.
        trace_read_chunk(bytes + got, count);
        heard = heard || count > 0;
        DWORD kept = drop_nuls(bytes + got, count);
        got += kept;
        if (kept == count || got == size) break;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        // Both total members at zero would mean no time-out at all, so stop short of that.
        if (left < 1) break;
        timeouts.ReadTotalTimeoutMultiplier = 0;
        timeouts.ReadTotalTimeoutConstant = static_cast<DWORD>(std::min<long long>(left, MAXDWORD - 1));
    }
    // Some drivers (Wine's on a pseudo-terminal) end a read from a line that has hung up as a
    // plain time-out. A port that can no longer report its status has gone away, and waiting
    // on it would only turn the fault into a string of time-outs.
    DWORD line_errors = 0;
    if (got < size && !ClearCommError(port(), &line_errors, nullptr)) {
        traced_read_failure();
        std::snprintf(message, sizeof message, "\a\aError: could not read on COM port %s: %s\n", port_name,
                      last_error_text());
        fatal_error(FATAL_READ_FAILED, message);
    }
    // The device answers only what it has received: once it has been heard, the bytes
    // written before are off the line, and the account must not stretch later deadlines
    // where bytes move faster than the rate (a pseudo-terminal under Wine, a USB device).
    if (heard && write_settled > std::chrono::steady_clock::now()) write_settled = std::chrono::steady_clock::now();
    trace_read_done(line_settings.BaudRate, size, got, got < size);
    return static_cast<int>(got);
}

namespace {

// The longest wait for written bytes to leave before a purge or a close: far more than any
// single write of orvhost takes at the slowest rate it uses.
constexpr auto DRAIN_BOUND = std::chrono::seconds(2);

// Sleeps until the bytes written so far have left the line (and extra beyond that), but
// never longer than DRAIN_BOUND. A purge's PURGE_TXCLEAR and a close followed by a reopen
// at another rate would otherwise cut off or garble bytes the driver still holds, such as
// the "host N" command before a rate change.
void wait_for_written_bytes(std::chrono::milliseconds extra)
{
    auto now = std::chrono::steady_clock::now();
    auto settle = write_settled + extra;
    if (settle > now) Sleep(static_cast<DWORD>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                   std::min<std::chrono::steady_clock::duration>(settle - now, DRAIN_BOUND))
                                                   .count() +
                                               1));
}

}  // namespace

void purge_port()
{
    if (connection.port_handle == INVALID_PORT) return;
    // Only what the device sent is thrown away: bytes of ours still on their way out
    // finish first.
    wait_for_written_bytes(std::chrono::milliseconds(0));
    PurgeComm(port(), PURGE_TXCLEAR | PURGE_RXCLEAR);
    trace_purge();
}

void close_port()
{
    if (connection.port_handle != INVALID_PORT) {
        // 20 ms more covers a device that reads its side of the line a moment late.
        wait_for_written_bytes(std::chrono::milliseconds(20));
        CloseHandle(port());
    }
    connection.port_handle = INVALID_PORT;
    trace_close();
}

bool accepts_device_paths()
{
    // Windows ports are reached by their COM names only.
    return false;
}

const char* last_error_text()
{
    // The caller may still report this error's code (fatal_error does), so formatting the text
    // must leave it in place.
    DWORD code = GetLastError();
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                                  0x0400, error_text, sizeof error_text, nullptr);
    if (length >= sizeof error_text) length = sizeof error_text - 1;
    error_text[length] = '\0';
    // System texts end in "\r\n"; neither belongs inside a message line.
    while (length > 0 && (error_text[length - 1] == '\n' || error_text[length - 1] == '\r')) {
        error_text[--length] = '\0';
    }
    SetLastError(code);
    return error_text;
}
