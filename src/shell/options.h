// orvhost's command-line options, GNU style: parsed from one table before the prompt loop
// starts. Without options orvhost is the plain interactive program.
#pragma once

#include <cstdio>
#include <string>

namespace orvhost {

struct Options {
    bool help = false;
    bool version = false;
    bool list_ports = false;
    bool exit_on_error = false;  // -e: end with status 2 at the first command that fails
    bool echo = false;           // show each command line after the prompt
    bool trace_given = false;
    std::string trace_file;      // --trace FILE
    bool web = false;            // --web: serve the workbench instead of the prompt
    std::string web_port_text;   // --web-port N as given; checked once the parse ends
    unsigned web_port = 0;       // its value; 0 lets the system choose
    std::string web_dir;         // --web-dir DIR; empty: the current folder
    bool open_browser = false;   // --open
    // --session-child[=CHANNEL], not shown in --help: the workbench server starts orvhost
    // this way to run its device session in a process of its own, reading the events on
    // the channel (a file descriptor on POSIX, 3 when not given; an inherited handle on
    // Windows, where it must be given).
    bool session_child = false;
    std::string session_channel;
};

struct ParsedOptions {
    Options options;
    std::string error;  // empty when the arguments were taken; else one line, no line end
};

// Reads argv[1] .. argv[argc - 1]. Long options may be shortened to any beginning that
// fits only one of them; an argument follows as "--trace FILE" or "--trace=FILE"; short
// options may be bundled ("-eV"); "--" ends the options. --help and --version end the
// parse where they stand, as their answer makes the rest moot. orvhost takes no operands,
// so any other argument is an error.
ParsedOptions parse_options(int argc, const char* const* argv);

// The file to trace into: --trace wins, else the environment's ORVHOST_TRACE when it is
// set and not empty (env_trace is its value, or null), else null.
const char* trace_path(const Options& options, const char* env_trace);

// The --help text.
void print_usage(std::FILE* out);

// The --version text: the version line, then the compiler, build type and platform.
void print_version(std::FILE* out);

// The second line after an option error: where to look.
constexpr char usage_hint[] = "Try 'orvhost --help' for more information.\n";

}  // namespace orvhost
