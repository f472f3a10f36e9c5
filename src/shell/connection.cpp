#include "shell/connection.h"

#include <cstdio>
#include <cstring>

#include "console/console.h"
#include "serial/serial_port.h"
#include "shell/session.h"
#include "diag/hexdump.h"
#include "text/bytes.h"
#include "text/numbers.h"

namespace orvhost {

namespace {

constexpr char INTERRUPT = 0x03;
constexpr char version_command[] = "\nversion\n";
constexpr char device_name[] = "Orvandelle";
constexpr char version_word[] = "Version ";
constexpr char device_prompt[] = "Orvand> ";
constexpr int max_drain_reads = 100;  // 4000 bytes, about 4 seconds at 9600 baud

// The reply buffer of both forms of the handshake, one byte longer than the largest read
// so that the received text can always be terminated.
char reply[1024 + 1];

int fresh_connect(std::int32_t rate)
{
    if (session_connected()) {
        out_puts("\a\aError: already Connected!\n");
        return 1;
    }
    if (open_port(session_port(), rate) != 0) {
        out_printf("\a\aError: could not open COM port %s\n", session_port());
        return 2;
    }

    // Whatever the device was still saying is of no interest. A device that never stops
    // talking must not hold the connect here for ever: after max_drain_reads full reads
    // the interrupt below is left to silence it.
    char drain[40];
    for (int reads = 0; reads < max_drain_reads; ++reads) {
        if (read_port(session_port(), drain, sizeof drain, 100) <= 0) break;
    }
    purge_port();

    // Control-C ends whatever the device was doing; the line feed before "version" makes
    // sure the command starts on a line of its own.
    char request[1 + sizeof version_command - 1];
    request[0] = INTERRUPT;
    std::memcpy(request + 1, version_command, sizeof version_command - 1);
    if (write_port(session_port(), request, sizeof request) <= 0) {
        out_printf("\n\a\aError: wrote interrupt character and version command, got error on port %s\n",
                   session_port());
        close_port();
        return 3;
    }

    int n = read_port(session_port(), reply, 200, 2000);
    if (n < 0) n = 0;
    // NUL bytes would end the search early: the whole reply is searched.
    for (int i = 0; i < n; ++i) {
        if (reply[i] == '\0') reply[i] = '#';
    }
    reply[n] = '\0';

    const char* name = std::strstr(reply, device_name);
    if (name == nullptr) {
        out_printf("\n\a\aError: did not receive the Orvandelle prompt!\nExpected: %s\n", device_name);
        hexdump(stdout, 1, "Got", reply, n, 10);
        close_port();
        return 3;
    }
    const char* version = std::strstr(name, version_word);
    if (version == nullptr) {
        out_printf("\n\a\aError: did not receive the Orvandelle version (minimum %d.%d)!\n", MIN_VERSION_MAJOR,
                   MIN_VERSION_MINOR);
        close_port();
        return 4;
    }
    const char* number = version + sizeof version_word - 1;
    const char* after_major = number;
    std::int32_t major = to_int_dec(number, &after_major);
    // The minor part is only the number right behind the major's digits and a dot; a
    // version without one reads as minor 0. A dot further on (a garbled line, a log line
    // that follows) must not lend an out-of-date device a minor number it never sent.
    bool has_minor = after_major > number && after_major[-1] >= '0' && after_major[-1] <= '9' && *after_major == '.';
    std::int32_t minor = has_minor ? to_int_dec(after_major + 1) : 0;
    if (major < MIN_VERSION_MAJOR || (major == MIN_VERSION_MAJOR && minor < MIN_VERSION_MINOR)) {
        out_printf("\n\a\aError: received Orvandelle version %d.%d but minimal is %d.%d!\n", major, minor,
                   MIN_VERSION_MAJOR, MIN_VERSION_MINOR);
        close_port();
        return 4;
    }

    out_printf("\aConnected at %ld\n", static_cast<long>(rate));
    char version_text[24];
    std::snprintf(version_text, sizeof version_text, "%d.%d", major, minor);
    session_begin(version_text);
    return 0;
}

// After "host N": the device now talks at the new rate, so the port is opened again at
// that rate and the device must answer a bare line feed with its prompt. Any failure
// ends the connection.
int reconnect(std::int32_t rate)
{
    // The same device on the same port, but the session at the old rate is over: it goes
    // with its port, and a new one begins once the device answers at the new rate.
    char version[24];
    std::snprintf(version, sizeof version, "%s", session_version());
    session_drop();
    if (open_port(session_port(), rate) != 0) {
        out_printf("\a\aError: could not open COM port %s\n", session_port());
        return 2;
    }
    if (write_port(session_port(), "\n", 1) <= 0) {
        out_printf("\a\aError: wrote CR character, got error on port %s\n", session_port());
        session_drop();
        return 7;
    }
    int n = read_port(session_port(), reply, 1024, 2000);
    if (n < 0) n = 0;
    if (!contains_bytes(reply, static_cast<std::size_t>(n), device_prompt)) {
        out_puts("\a\aError: did not receive the Orvandelle prompt!\n");
        session_drop();
        return 8;
    }
    out_printf("\aConnected at %ld\n", static_cast<long>(rate));
    session_begin(version);
    return 0;
}

}  // namespace

bool is_valid_baud(std::int32_t rate)
{
    for (std::int32_t valid : valid_bauds) {
        if (valid == rate) return true;
    }
    return false;
}

int parse_port_number(const char* arg)
{
    std::int32_t number = to_int_dec(arg);
    if (number == 0) {
        const char* p = arg;
        bool com = (p[0] == 'c' || p[0] == 'C') && (p[1] == 'o' || p[1] == 'O') && (p[2] == 'm' || p[2] == 'M');
        if (!com) return 0;
        number = to_int_dec(arg + 3);
    }
    return (number < 1 || number > MAX_COM_PORT) ? 0 : number;
}

int connect_device(std::int32_t rate, int reconnect_after_rate_change)
{
    out_printf("Connecting at %ld...\n", static_cast<long>(rate));
    return reconnect_after_rate_change == 0 ? fresh_connect(rate) : reconnect(rate);
}

int change_baud(const char* arg)
{
    std::int32_t rate = to_int_dec(arg);
    session_set_baud(rate);
    if (!is_valid_baud(rate)) {
        out_printf("\a\aError: invalid baud rate: %d\n", rate);
        return -1;
    }
    char command[32];
    int len = std::snprintf(command, sizeof command, "host %ld\n", static_cast<long>(rate));
    if (write_port(session_port(), command, len) <= 0) {
        out_printf("\a\aError: wrote Host Baud command, got error on port %s\n", session_port());
        session_drop();
        return -1;
    }
    // The device's answer to the host command is not read: the reopen purges it.
    return connect_device(rate, 1);
}

}  // namespace orvhost
