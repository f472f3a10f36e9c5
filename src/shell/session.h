// The session with the device: whether a connection is open, the port it is on, the rate
// last asked for and the device's version, and the one way a session ends. The shell owns
// it; the download and the firmware update, which sit below the shell, get the port and the
// end handed to them instead of reaching up for it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orvhost {

// "COM%d", or the device path typed in its place. A command line holds at most 255
// characters, so any path typed fits.
constexpr int SESSION_PORT_NAME_BYTES = 256;

bool session_connected();

// The port of the open session, or of the last one; "" before any.
const char* session_port();
void session_set_port(const char* name);

// The rate last asked for by connect, baud or firmware (19200 at start-up).
std::int32_t session_baud();
void session_set_baud(std::int32_t rate);

// The device's version ("2.3") from the identification of the open session; "" while
// not connected.
const char* session_version();

// The handshake succeeded on the port already set: the session is open.
void session_begin(const char* version);

// Closes the port and marks the session over without a word: a failed handshake or serial
// test has already said why.
void session_drop();

// Closes the port, marks the session over and prints "Disconnected".
void session_end();

// The files the configuration and the rule table hold, by name, in the order they were
// loaded: what the workbench shows, and what a new session loads again.
enum class LoadKind { config, rules };
struct LoadedFile {
    LoadKind kind;
    std::string name;
};
// The files loaded and still held, the one loaded last at the end (at most one of each kind).
const std::vector<LoadedFile>& session_loaded();
// After a configure or rules command: a file read whole is loaded; a failed one that
// changed the records (it was read part-way) leaves nothing of its kind loaded; one that
// could not be opened changed nothing.
void session_note_load(LoadKind kind, const char* name, bool read_whole, bool changed);

// Back to the state of start-up (tests and the fuzz targets begin from it).
void session_reset();

// Sets the session to connected on port without a handshake, for tests that script the
// device from an open connection.
void session_assume_connected(const char* port);

}  // namespace orvhost
