/*
 * Runs the serialtest command. It checks the iteration count, sends the start command on the
 * session port and looks for the device's banner in the reply. Then, for each iteration, it sends
 * the bytes 0x40 to 0x7E one at a time, requires each to come back before sending the next, and
 * prints a dot per pass. It reports the total and ends by sending one termination byte. A failure
 * after the count check drops the session and returns -1.
 */
#include "shell/serial_test.h"

#include <cinttypes>
#include <cstdint>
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

constexpr char start_command[] = "serialtest\n";
constexpr char start_answer[] = "Begin serial test: end with <ctrl>-c";
constexpr unsigned char first_byte = 0x40;  // commercial at
constexpr unsigned char last_byte = 0x7E;   // tilde; 0x7F is not sent
// 0x7E - 0x40 + 1 = 63 bytes per iteration, the multiplier of the total below.
constexpr int pattern_length = last_byte - first_byte + 1;
constexpr unsigned char termination = 0x03;

}  // namespace

// A failed test leaves the device echoing or silent, so every failure below ends the
// session without a further word.
int serial_test(const char* iterations_arg)
{
    std::int32_t count = to_int_dec(iterations_arg);
    // A count below 1 is refused before the port is touched, so the session stays open.
    if (count < 1) {
        out_printf("\a\aError: Invalid iteration count: %ld\n", static_cast<long>(count));
        return -1;
    }

    // The size minus one leaves out the terminating NUL but keeps the newline the device reads as
    // a line end.
    if (write_port(session_port(), start_command, sizeof start_command - 1) <= 0) {
        out_printf("\n\a\aError: wrote serialtest command, got error on port %s\n", session_port());
        session_drop();
        return -1;
    }
    // Static, so the 1024 bytes live outside the stack. The reply is not NUL terminated and is
    // searched with contains_bytes.
    static unsigned char reply[1024];
    int n = read_port(session_port(), reply, sizeof reply, 1000);
    // An error counts as zero bytes read, so the banner check below fails and the hexdump shows
    // nothing.
    if (n < 0) n = 0;
    if (!contains_bytes(reply, static_cast<std::size_t>(n), start_answer)) {
        out_puts("\n\a\aError: did not receive the serialtest response!\n");
        hexdump(stdout, 1, "Got", reply, n, 10);
        session_drop();
        return -1;
    }

    // One byte in flight: each byte goes out only after the previous one came back.
    for (std::int32_t iteration = 1; iteration <= count; ++iteration) {
        for (int value = first_byte; value <= last_byte; ++value) {
            unsigned char sent = static_cast<unsigned char>(value);
            if (write_port(session_port(), &sent, 1) <= 0) {
                out_printf("\n\a\aError: wrote serialtest count %ld value 0x%02x, got error on port %s\n",
                           static_cast<long>(iteration), static_cast<unsigned>(sent), session_port());
                session_drop();
                return -1;
            }
            unsigned char echo = 0;
            // Exactly one byte must arrive within the wait; a timeout or an error gives any other
            // result.
            if (read_port(session_port(), &echo, 1, 1000) != 1) {
                out_printf("\n\a\aError: did not receive the serialtest response on port %s!\n",
                           session_port());
                session_drop();
                return -1;
            }
            if (echo != sent) {
                out_printf("\n\a\aError: serialtest mismatch character 0x%02x, got 0x%02x\n",
                           static_cast<unsigned>(sent), static_cast<unsigned>(echo));
                session_drop();
                return -1;
            }
        }
        out_puts(".");
    }

    // In 64 bits: the count times 63 overflows 32 bits for large counts.
    std::int64_t total = static_cast<std::int64_t>(count) * pattern_length;
    out_printf("\nSerial test passed: wrote %" PRId64 " characters\n", total);

    // Sent after the pass message, so a failure here prints its error after "passed" and still
    // returns -1.
    if (write_port(session_port(), &termination, 1) <= 0) {
        out_printf("\n\a\aError: wrote serialtest termination command, got error on port %s\n",
                   session_port());
        session_drop();
        return -1;
    }
    return 0;
}

}  // namespace orvhost
