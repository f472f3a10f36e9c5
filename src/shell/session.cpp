/*
 * Keeps one session and one list of loaded files in file-scope objects, so every accessor shares
 * the same flag, port, rate and version. session_note_load keeps at most one file of each kind, in
 * load order. session_reset restores start-up values.
 */
#include "shell/session.h"

#include "console/console.h"
#include "serial/serial_port.h"

#include <cstdio>

namespace orvhost {

namespace {

// Its member defaults are the start-up state; session_reset assigns a fresh one.
struct Session {
    bool connected = false;
    char port_name[SESSION_PORT_NAME_BYTES] = "";
    std::int32_t baud = 19200;
    // session_begin truncates a longer version to 23 characters.
    char version[24] = "";
};

Session session;
std::vector<LoadedFile> loaded;

void forget(LoadKind kind)
{
    // Removes every entry of the kind, so the push that follows leaves only one.
    std::erase_if(loaded, [kind](const LoadedFile& f) { return f.kind == kind; });
}

}  // namespace

const std::vector<LoadedFile>& session_loaded() { return loaded; }

void session_note_load(LoadKind kind, const char* name, bool read_whole, bool changed)
{
    // For example, a config read part-way (false, true) removes the config entry and adds nothing.
    if (read_whole || changed) forget(kind);
    // Appended at the end, so reloading config after rules places it behind rules.
    if (read_whole) loaded.push_back({kind, name});
}

bool session_connected() { return session.connected; }

const char* session_port() { return session.port_name; }

void session_set_port(const char* name)
{
    // The name may be the session's own buffer (a repeated firmware command): copying it
    // onto itself would overlap.
    if (name != session.port_name) std::snprintf(session.port_name, sizeof session.port_name, "%s", name);
}

std::int32_t session_baud() { return session.baud; }

void session_set_baud(std::int32_t rate) { session.baud = rate; }

// Keeps the old version after a drop but hides it until the next begin.
const char* session_version() { return session.connected ? session.version : ""; }

void session_begin(const char* version)
{
    std::snprintf(session.version, sizeof session.version, "%s", version);
    session.connected = true;
}

void session_drop()
{
    close_port();
    session.connected = false;
}

void session_end()
{
    session_drop();
    out_puts("Disconnected\n");
}

void session_reset()
{
    // Only resets the state; the port is not closed here.
    session = Session{};
    loaded.clear();
}

void session_assume_connected(const char* port)
{
    session_set_port(port);
    session.connected = true;
}

}  // namespace orvhost
