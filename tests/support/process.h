// Running the real binaries from tests: standard input fed, both outputs captured, every
// wait bounded so that a fault shows as a failure and never as a hung suite.
#pragma once

#include <chrono>
#include <deque>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace testsupport {

struct RunResult {
    std::string out;
    std::string err;
    int status = -1;        // exit status, or -1 when killed by a signal or timed out
    bool timed_out = false;
};

using Env = std::vector<std::pair<std::string, std::string>>;

// How the child's streams are laid out: each on a pipe of its own, or as the workbench
// starts its session child (standard error into standard output's pipe, and a pipe on
// file descriptor 3 for the events).
enum class Streams { separate, session_child };

// A started child process with pipes on its three standard streams.
class Process {
public:
    // An entry ORVHOST_COM<n> in env also points COM n of the Wine prefix named by
    // ORVHOST_TEST_WINEPREFIX, if any, at the same device.
    Process(const std::vector<std::string>& argv, const Env& env = {}, Streams streams = Streams::separate);
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    void write_stdin(const std::string& bytes);
    void close_stdin();

    // Reads standard output until it holds the given text (or the time passes); returns
    // everything read so far from standard output.
    const std::string& read_until(const std::string& text, std::chrono::milliseconds limit);
    // One line of standard output (without its line feed), or "" when none came in time.
    std::string read_line(std::chrono::milliseconds limit);

    // The next event of the session channel (Streams::session_child) as "NAME PAYLOAD" (just
    // "NAME" without a payload); "" when none came in time. The channel's "out" frames are
    // no events: their text is added to standard output's, where the console text belongs.
    std::string read_event(std::chrono::milliseconds limit);
    // Reads events until one equals line; returns every event read up to and with it, or all
    // that came in time when it never did.
    std::vector<std::string> read_events_until(const std::string& line, std::chrono::milliseconds limit);

    // Closes standard input, collects the rest of both outputs and the exit status.
    RunResult finish(std::chrono::milliseconds limit);
    void kill_now();
    pid_t pid() const { return pid_; }
    const std::string& out() const { return out_; }

private:
    void pump(std::chrono::milliseconds limit, bool until_exit);
    void take_frames();
    pid_t pid_ = -1;
    int in_ = -1, out_fd_ = -1, err_fd_ = -1, event_fd_ = -1;
    std::string out_, err_, events_;
    std::size_t line_pos_ = 0, event_pos_ = 0;
    std::deque<std::string> frames_;
    int status_ = -1;
    bool exited_ = false;
};

// The command that starts orvhost in tests: ORVHOST_BIN, or the space-separated command in
// the environment variable ORVHOST_TEST_HOST (for example a Windows build under Wine).
std::vector<std::string> orvhost_command();

// Output of orvhost as the tests compare it. Where the host under test writes its line
// ends as a Windows console does, this is the one place that turns them back to '\n'.
std::string normalize_output(const std::string& raw);

// Runs a program to its end with the given standard input.
RunResult run_program(const std::vector<std::string>& argv, const std::string& input, const Env& env = {},
                      std::chrono::milliseconds limit = std::chrono::seconds(30));

}  // namespace testsupport
