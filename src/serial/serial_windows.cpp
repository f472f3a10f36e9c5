// The serial port's system calls on Windows: CreateFileA on "\\.\COMn", the driver's
// capabilities checked through COMMPROP, the line set through DCB, and every read and write
// bounded by COMMTIMEOUTS.
#include "serial/serial_platform.h"
#include "serial/serial_port.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace orvhost {

namespace serial_platform {

namespace {

HANDLE port_handle = INVALID_HANDLE_VALUE;

// The standing time-outs of the open port: each read starts from a copy of them.
COMMTIMEOUTS standing_timeouts{};

char error_text[1024];

// The first GetCommProperties call only learns the packet length the driver wants.
constexpr std::size_t FIRST_PROPERTIES_LENGTH = 62;

// What the device link needs from the driver.
constexpr DWORD REQUIRED_PARAMS = SP_PARITY | SP_BAUD | SP_DATABITS | SP_STOPBITS;
constexpr DWORD REQUIRED_CAPABILITIES = PCF_TOTALTIMEOUTS | PCF_INTTIMEOUTS;

// A zeroed properties buffer of at least size bytes, never smaller than COMMPROP itself:
// GetCommProperties fills the whole record whatever the packet length says (some drivers
// report a packet length of 1), so a smaller buffer would be written past its end.
COMMPROP* new_properties(std::size_t size)
{
    std::size_t bytes = std::max(size, sizeof(COMMPROP));
    return static_cast<COMMPROP*>(std::calloc(1, bytes));
}

// The driver's capabilities, asked for twice: once to learn the length of the record the
// driver fills, then with a record of that length.
LineRefusal read_capabilities(COMMPROP& caps)
{
    COMMPROP* first = new_properties(FIRST_PROPERTIES_LENGTH);
    if (first == nullptr) return {-3, 0};
    first->wPacketLength = FIRST_PROPERTIES_LENGTH;
    if (!GetCommProperties(port_handle, first)) {
        std::free(first);
        return {-4, 0};
    }
    std::size_t wanted = std::max<std::size_t>(first->wPacketLength, sizeof(COMMPROP));
    std::free(first);

    COMMPROP* props = new_properties(wanted);
    if (props == nullptr) return {-5, 0};
    props->wPacketLength = static_cast<WORD>(std::min<std::size_t>(wanted, 0xFFFF));
    props->dwProvSpec1 = COMMPROP_INITIALIZED;
    if (!GetCommProperties(port_handle, props)) {
        std::free(props);
        return {-6, 0};
    }
    caps = *props;
    std::free(props);
    return {};
}

// Whether the driver can set what the device link needs: the rate, 8 data bits, one stop
// bit without parity, and total and interval time-outs.
LineRefusal check_capabilities(const COMMPROP& caps)
{
    if ((caps.dwSettableParams & REQUIRED_PARAMS) != REQUIRED_PARAMS) return {-7, caps.dwSettableParams};
    if ((caps.wSettableData & DATABITS_8) == 0) return {-9, caps.wSettableData};
    if ((caps.wSettableStopParity & (STOPBITS_10 | PARITY_NONE)) != (STOPBITS_10 | PARITY_NONE))
        return {-10, caps.wSettableStopParity};
    if ((caps.dwProvCapabilities & REQUIRED_CAPABILITIES) != REQUIRED_CAPABILITIES)
        return {-11, caps.dwProvCapabilities};
    return {};
}

// 8N1 at rate with no flow control of any kind, and DTR and RTS held off; fNull asks the
// driver to discard received NUL bytes. Everything else stays as the driver reported it.
LineRefusal apply_line(std::uint32_t rate)
{
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(port_handle, &dcb)) return {-12, 0};
    dcb.BaudRate = rate;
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
    if (!SetCommState(port_handle, &dcb)) return {-13, 0};
    return {};
}

}  // namespace

OpenAttempt open_device(const char* port)
{
    OpenAttempt attempt;
    // The "\\.\" prefix lets ports numbered 10 and above open as well as COM1 to COM9.
    attempt.path = std::string("\\\\.\\") + port;
    port_handle = CreateFileA(attempt.path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                              nullptr);
    attempt.opened = port_handle != INVALID_HANDLE_VALUE;
    return attempt;
}

bool is_open()
{
    return port_handle != INVALID_HANDLE_VALUE;
}

void close_device()
{
    if (port_handle != INVALID_HANDLE_VALUE) CloseHandle(port_handle);
    port_handle = INVALID_HANDLE_VALUE;
}

void after_open() {}

LineRefusal set_line(std::uint32_t rate)
{
    COMMPROP caps{};
    LineRefusal refused = read_capabilities(caps);
    if (refused.code == 0) refused = check_capabilities(caps);
    if (refused.code == 0) refused = apply_line(rate);
    return refused;
}

bool set_standing_timeouts(const Timeouts& timeouts)
{
    standing_timeouts.ReadIntervalTimeout = 0;
    standing_timeouts.ReadTotalTimeoutMultiplier = timeouts.read_multiplier;
    standing_timeouts.ReadTotalTimeoutConstant = timeouts.read_constant;
    standing_timeouts.WriteTotalTimeoutMultiplier = timeouts.write_multiplier;
    standing_timeouts.WriteTotalTimeoutConstant = timeouts.write_constant;
    return SetCommTimeouts(port_handle, &standing_timeouts) != 0;
}

bool write_bytes(const unsigned char* bytes, std::int32_t len, Clock::time_point, std::int32_t& done)
{
    // The driver's write time-out, set with the standing time-outs, is the deadline.
    DWORD written = 0;
    BOOL ok = WriteFile(port_handle, bytes, static_cast<DWORD>(len), &written, nullptr);
    done = static_cast<std::int32_t>(written);
    return ok != 0;
}

ReadResult read_bytes(unsigned char* bytes, std::size_t want, Clock::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    COMMTIMEOUTS timeouts = standing_timeouts;
    timeouts.ReadTotalTimeoutMultiplier = 0;
    if (left < 1) {
        // A deadline that has passed still gets one look at what has arrived, so that a
        // process scheduled late does not turn an answer that came into a time-out. An
        // interval time-out of MAXDWORD with both total members at zero makes ReadFile
        // return at once with whatever the driver holds.
        timeouts.ReadIntervalTimeout = MAXDWORD;
        timeouts.ReadTotalTimeoutConstant = 0;
    } else {
        timeouts.ReadTotalTimeoutConstant = static_cast<DWORD>(std::min<long long>(left, MAXDWORD - 1));
    }
    if (!SetCommTimeouts(port_handle, &timeouts)) return {ReadStatus::setup_failed, 0};
    DWORD asked = static_cast<DWORD>(std::min<std::size_t>(want, MAXDWORD));
    DWORD count = 0;
    if (!ReadFile(port_handle, bytes, asked, &count, nullptr)) return {ReadStatus::failed, 0};
    // Fewer bytes than asked for: the time-out ended the read. After the one look past the
    // deadline there is no other.
    return {count < asked || left < 1 ? ReadStatus::at_deadline : ReadStatus::data, count};
}

bool line_still_there()
{
    // Some drivers (Wine's on a pseudo-terminal) end a read from a line that has hung up as
    // a plain time-out. A port that can no longer report its status has gone away, and
    // waiting on it would only turn the fault into a string of time-outs.
    DWORD line_errors = 0;
    return ClearCommError(port_handle, &line_errors, nullptr) != 0;
}

std::size_t output_queued()
{
    // WriteFile may return once the driver holds the bytes; the account of character
    // times above stands in for a count the driver does not give.
    return 0;
}

void purge_device()
{
    PurgeComm(port_handle, PURGE_TXCLEAR | PURGE_RXCLEAR);
}

void set_reason(Reason reason)
{
    SetLastError(reason == Reason::invalid_argument ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
}

int error_code()
{
    return static_cast<int>(GetLastError());
}

void before_exit(int code)
{
    SetLastError(static_cast<DWORD>(code));
}

}  // namespace serial_platform

bool accepts_device_paths()
{
    // Windows ports are reached by their COM names only.
    return false;
}

const char* last_error_text()
{
    using serial_platform::error_text;
    // The caller may still report this error's code (fatal_error does), so formatting the
    // text must leave it in place.
    DWORD code = GetLastError();
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0x0400,
                                  error_text, sizeof error_text, nullptr);
    if (length >= sizeof error_text) length = sizeof error_text - 1;
    error_text[length] = '\0';
    // System texts end in "\r\n"; neither belongs inside a message line.
    while (length > 0 && (error_text[length - 1] == '\n' || error_text[length - 1] == '\r')) {
        error_text[--length] = '\0';
    }
    SetLastError(code);
    return error_text;
}

}  // namespace orvhost
