// What the workbench server reads from a request before it acts on it: the gate that every
// request passes first, query strings, cookies, file names and JSON bodies. Pure functions
// on text, so that each can be tested and fuzzed without a socket.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvhost::web {

// Compares two secrets in a time that depends on their lengths only, never on where they
// first differ.
bool constant_time_equal(std::string_view a, std::string_view b);

// A query string ("a=1&b=x%20y") split into its decoded pairs. nullopt when a percent
// escape is malformed or a name repeats: such a request is refused rather than guessed at.
std::optional<std::map<std::string, std::string>> parse_query(std::string_view query);

// Every value of the cookies of that name among the Cookie header values, in order: another
// page of the same host may have set one of the same name, and only one of them is ours.
std::vector<std::string> find_cookies(const std::vector<std::string_view>& cookie_headers, std::string_view name);

// The session cookie's name. Cookies do not keep servers on different ports of one host
// apart, so the name carries the port: two workbenches never overwrite each other's.
std::string session_cookie_name(unsigned port);

// What the gate needs to know of one request. Headers that may repeat are given as every
// value the request carried.
struct GateRequest {
    std::vector<std::string_view> host;
    std::vector<std::string_view> origin;
    std::vector<std::string_view> sec_fetch_site;
    std::vector<std::string_view> cookie;
    std::string_view target;  // path and query, as on the request line
};

struct GateSecrets {
    unsigned port = 0;
    std::string token;    // in the address printed at start
    std::string session;  // the cookie's value, granted for the token
};

enum class GateVerdict {
    refused,      // 403
    by_token,     // the query holds the token: the response sets the session cookie
    by_cookie,    // the session cookie
};

struct GateResult {
    GateVerdict verdict = GateVerdict::refused;
    std::string reason;  // why it was refused, for the error body
};

// The checks made before any route, whatever the path or method: the Host header names the
// address the server listens on (a DNS rebinding attack names another), an Origin, when
// present, is this server's own, the browser does not call the request cross-site, and the
// request holds the token or the session cookie.
GateResult check_gate(const GateRequest& request, const GateSecrets& secrets);

// The target split at its '?'.
struct Target {
    std::string path;   // percent-decoded
    std::string query;  // raw
};
std::optional<Target> split_target(std::string_view target);

// Why a file name from a request is refused, or "" when it names a plain file of the folder:
// no path separator, no leading dot, no control character, no drive colon, not a name that
// Windows reserves for a device.
std::string file_name_problem(std::string_view name);

// The longest command line the device session reads whole; it refuses a longer one rather
// than run its tail as a command of its own.
constexpr std::size_t COMMAND_LINE_MAX = 255;

// Why a port cannot be the port argument of a command line (a blank, comma or tab would end
// it), or "".
std::string command_port_problem(std::string_view port);

// Why a file name cannot be the file name argument of a command line, or "": a plain name of
// the folder that only a comma or a tab would end.
std::string command_name_problem(std::string_view name);

// Why a command line cannot go to the session as it is (too long to be read whole), or "".
std::string command_line_problem(std::string_view line);

// Why a folder file of that kind ("config", "rules", "hex") cannot be named on the command
// line that uses it (configure, rules, firmware with the shortest port), or "".
std::string load_problem(std::string_view name, std::string_view kind);

struct JsonMember;

// A JSON value as the request bodies hold them.
struct Json {
    enum class Type { null, boolean, number, string, array, object };
    Type type = Type::null;
    bool boolean = false;
    double number = 0;
    std::string string;
    std::vector<Json> items;
    std::vector<JsonMember> members;

    const Json* member(std::string_view key) const;
    bool is_null() const { return type == Type::null; }
};

struct JsonMember {
    std::string key;
    Json value;
};

// Parses a whole JSON text (RFC 8259; depth limited). nullopt with error set when it is not.
std::optional<Json> parse_json(std::string_view text, std::string& error);

// The value of a JSON number if it is a whole number in [low, high].
std::optional<std::int64_t> json_integer(const Json& value, std::int64_t low, std::int64_t high);

// Appends text as a JSON string, quotes included. Bytes that are not valid UTF-8 are taken
// as Latin-1 characters, so that any byte a device sends shows as something.
void append_json_string(std::string& out, std::string_view text);
std::string json_string(std::string_view text);

}  // namespace orvhost::web
