// The command table and the command loop behind the "Command> " prompt.
#pragma once

#include <cstdint>
#include <cstdio>

namespace orvhost {

// What a command asks of the session before it runs.
enum class Link {
    any,            // runs connected or not
    connected,      // needs an open connection
    disconnected,   // opens the port itself, so must not run while connected
};

struct CommandEntry {
    std::int32_t shown_in_help;  // 0: a hidden alias
    std::int32_t code;
    const char* name;
    const char* args;
    const char* comment;
    Link link = Link::any;
    const char* refusal = nullptr;  // printed, and the command failed, when link is not met
};

// Command codes, as the dispatcher switches on them.
enum : std::int32_t {
    CMD_DOWNLOAD = 0,
    CMD_FIRMWARE = 1,
    CMD_BAUD = 5,
    CMD_EXIT = 8,
    CMD_HELP = 22,
    CMD_DCONFIGURE = 23,
    CMD_DRULES = 24,
    CMD_ANGLES = 26,
    CMD_CONFIGURE = 28,
    CMD_RULES = 29,
    CMD_CONNECT = 30,
    CMD_DISCONNECT = 31,
    CMD_REPEAT = 33,
    CMD_SERIALTEST = 42,
};

extern const CommandEntry command_table[17];

// Index of the one row the word selects, or MATCH_NONE / MATCH_AMBIGUOUS.
int find_command(const char* word);

// The command summary, with the valid baud rates and the default one in brackets.
void print_help();

// Told where the loop stands, for a parent process that drives the session.
class SessionObserver {
public:
    virtual ~SessionObserver() = default;
    virtual void ready() = 0;                 // the prompt is written; a line is read next
    // A line read has been run (or skipped): the command's name ("" for a blank or unknown
    // line), its status (the command's own where it returns one: 0 success, a negative
    // code naming the failed step, 1 for a question answered no; else 0, or 1 when it was
    // refused) and whether it failed as -e judges it.
    virtual void line_done(const char* command, int status, bool failed) = 0;
};

// How a session runs; the default is the interactive program.
struct SessionMode {
    bool exit_on_error = false;  // a failed command ends the loop with 2, the end of input with 0
    SessionObserver* observer = nullptr;
    // A line longer than the loop reads at once is refused whole instead of being run in
    // pieces: a program that drives the session never has the tail of one line taken for
    // a command of its own. The console itself reads such a line in pieces.
    bool whole_lines_only = false;
};

// The longest command line the loop reads at once.
constexpr int command_line_max = 255;

// Reads and runs command lines from in until an exit command (returns 0) or the end of
// input (prints a newline, returns 1). The answers to the commands' questions come from in
// too: it is the console's input source while the loop runs. A command fails when it
// reports an error, refuses its arguments or is answered no; with exit_on_error the first
// failure returns 2. Every line read is shown again when set_input_echo says so.
int run_command_loop(std::FILE* in, const SessionMode& mode = {});

extern const char version_text[];  // "Version 2.3"

}  // namespace orvhost
