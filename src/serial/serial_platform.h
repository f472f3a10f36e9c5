// What serial_port.cpp asks of the platform: the system calls of one serial port, each
// returning what happened and leaving the system's reason for last_error_text. Everything
// that is the same on every system (argument checks, messages, NUL dropping, deadlines,
// the account of bytes still on the line, the trace) stays in serial_port.cpp; the
// platform files (serial_posix.cpp, serial_windows.cpp) hold only what differs.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace orvhost {

namespace serial_platform {

using Clock = std::chrono::steady_clock;

// How the path opened was reached: named directly, or a COM number through its default
// device or through its ORVHOST_COM<n> mapping.
enum class Route { direct, com_default, com_mapped };

struct OpenAttempt {
    bool opened = false;
    std::string path;  // what was opened, for the messages and the trace
    Route route = Route::direct;
};

// Opens the port exclusively. Another port still open is closed first by the caller.
OpenAttempt open_device(const char* port);
bool is_open();
// Closes the port at once, without waiting for bytes still leaving.
void close_device();
// Called once the port is open and set, before the first purge.
void after_open();

// A set_comm_prop step the platform refused: code is set_comm_prop's result (0 for none),
// shown the capability word its message quotes where it quotes one.
struct LineRefusal {
    int code = 0;
    std::uint32_t shown = 0;
};
// Sets the line to raw 8N1 at rate, without flow control and with DTR and RTS off.
LineRefusal set_line(std::uint32_t rate);

// The standing time-outs in milliseconds: a multiplier per byte and a constant.
struct Timeouts {
    std::uint32_t read_multiplier = 0;
    std::uint32_t read_constant = 1;
    std::uint32_t write_multiplier = 0;
    std::uint32_t write_constant = 10;
};
bool set_standing_timeouts(const Timeouts& timeouts);

// Writes up to len bytes, giving up (without an error) at the deadline; done counts the
// bytes that went. False when the system refused the write.
bool write_bytes(const unsigned char* bytes, std::int32_t len, Clock::time_point deadline, std::int32_t& done);

enum class ReadStatus {
    data,          // count bytes arrived and there may be more
    at_deadline,   // the deadline passed; count bytes arrived before it
    failed,        // the read failed: the device went away
    setup_failed,  // the read's time-outs could not be set
};
struct ReadResult {
    ReadStatus status = ReadStatus::at_deadline;
    std::size_t count = 0;
};
// Waits until at least one byte has arrived or the deadline has passed, and reads what is
// there, at most want bytes.
ReadResult read_bytes(unsigned char* bytes, std::size_t want, Clock::time_point deadline);
// Asked after a read that ended short of its size: false when the port can no longer
// report its status because the device has gone.
bool line_still_there();

// Bytes the driver still holds for sending (0 where the system cannot tell).
std::size_t output_queued();
// Throws away what the device sent and what is still queued to send.
void purge_device();

// The reasons the portable half gives the system when it refuses a call itself.
enum class Reason { invalid_argument, not_open };
void set_reason(Reason reason);
// The system's code of the last failure, and putting it back where fatal_error reads it
// after the trace and the messages may have changed it. before_exit also undoes any driver
// change made for the open port, as the process ends without a close.
int error_code();
void before_exit(int code);

}  // namespace serial_platform

}  // namespace orvhost
