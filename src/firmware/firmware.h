// Firmware update from an Intel HEX file through the device's loader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

namespace orvhost {

// The session the update runs in, which the shell owns: told of the port and the rate each
// time the update opens the port, and ended (the port closed, "Disconnected" printed) once
// the update is over.
struct FirmwareSession {
    void (*opening)(const char* port, std::int32_t rate);
    void (*end)();
};

// How an update ended: ok, or the step that failed. The values are the codes the update
// has always had (there is no -3); each comment says whose fault the failure is.
enum class FirmwareResult : int {
    ok = 0,
    declined = 1,                // the operator's choice: the question was answered no
    no_port_or_file = -1,        // the caller's: no port or no file name was passed
    file_not_opened = -2,        // the operator's: the file is missing or cannot be opened
    file_invalid = -4,           // the file's: a record line failed verification
    port_not_opened = -5,        // the port's: it is missing, in use or refused the rate
    no_loader_prompt = -6,       // the device's: no loader announced itself after the reset
    write_failed = -7,           // the port's: the interrupt, the reset or the sync was not written
    no_sync = -8,                // the device's: the loader did not acknowledge the sync
    id_not_written = -9,         // the port's: the identifier was not written
    id_not_acknowledged = -10,   // the device's: the loader did not acknowledge the identifier
    record_not_written = -11,    // the port's: a record line was not written
    too_many_errors = -12,       // the line's or the device's: too many failed answers in one file
    loader_fatal = -13,          // the device's: the loader reported a fatal error
    loader_buffer_full = -14,    // the device's: the loader's buffer ran full
    file_read_failed = -15,      // the file's (or its disk's): reading it again during the transfer failed
};

// The firmware command after the command loop has checked its arguments: the
// confirmation, the update and its closing message. ok after a complete update, declined
// when the question was answered no, else the failed step of firmware.
FirmwareResult firmware_command(const char* port, const char* file_name, const FirmwareSession& session);

// The update itself: verifies the file, resets the device into its loader on port ("COM<n>"
// or a device path), sends every record line and closes the port. ok on success, otherwise
// the step that failed.
FirmwareResult firmware(const char* port, const char* file_name, const FirmwareSession& session);

// Room for the progress text: 21 characters of figures, a bar of up to 59 and a NUL.
constexpr std::size_t PROGRESS_TEXT_SIZE = 81;

// The progress line after acked of records record lines in elapsed seconds: a carriage
// return, elapsed time, time to completion and percentage in 21 characters, then a bar.
void format_progress(char (&out)[PROGRESS_TEXT_SIZE], std::int64_t elapsed, std::uint32_t acked,
                     std::uint32_t records);

// Prints the progress line (without a line feed) for the time since start.
void firmware_progress(std::time_t start, std::uint32_t acked, std::uint32_t records);

}  // namespace orvhost
