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

// The firmware command after the command loop has checked its arguments: the
// confirmation, the update and its closing message. 0 after a complete update, 1 when the
// question was answered no, else the failed step of firmware.
int firmware_command(const char* port, const char* file_name, const FirmwareSession& session);

// The update itself: verifies the file, resets the device into its loader on port ("COM<n>"
// or a device path), sends every record line and closes the port. 0 on success, otherwise
// the negative code of the failed step (-1 no file name, -2 file not opened, -4 verification, -5 port not
// opened, -6 no loader prompt, -7 interrupt, reset or sync not written, -8 no sync, -9
// identifier not written, -10 identifier not acknowledged, -11 record line not written,
// -12 too many failed answers, -13 loader fatal error, -14 loader buffer full, -15 the
// file could not be read again during the transfer).
int firmware(const char* port, const char* file_name, const FirmwareSession& session);

// Room for the progress text: 21 characters of figures, a bar of up to 59 and a NUL.
constexpr std::size_t PROGRESS_TEXT_SIZE = 81;

// The progress line after acked of records record lines in elapsed seconds: a carriage
// return, elapsed time, time to completion and percentage in 21 characters, then a bar.
void format_progress(char (&out)[PROGRESS_TEXT_SIZE], std::int64_t elapsed, std::uint32_t acked,
                     std::uint32_t records);

// Prints the progress line (without a line feed) for the time since start.
void firmware_progress(std::time_t start, std::uint32_t acked, std::uint32_t records);

}  // namespace orvhost
