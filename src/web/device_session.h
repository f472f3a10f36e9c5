// The workbench's device session: the child process that is the console program, the
// operations the routes start in it, and what it has told. The server forwards what the
// child says; this keeps only what the page needs again (the console text and the trace
// for a tab that comes back, the last state the child told) and the operation it runs.
// Its phases are drawn in doc/design.md.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "web/child_channel.h"
#include "web/child_process.h"
#include "web/session_text.h"

namespace orvhost::web {

// What the routes ask the session to do; each is one or two command lines. A reload is the
// files of an ended session loaded again into the next.
enum class OpKind { connect, disconnect, baud, serialtest, load, reload, download, firmware };

// The state's name for an operation (the page shows it); a reload is a load to the page.
const char* op_name(OpKind kind);

// The operation a route starts, if it starts one.
std::optional<OpKind> op_of_route(std::string_view path);

// Where the session stands.
enum class SessionPhase {
    none,      // no child: it ended, or could not be started, and is started again shortly
    starting,  // the child runs; its first prompt has not come yet
    idle,      // at the prompt, no operation
    running,   // a command line was written; its result has not come yet
    asking,    // running, and a question waits for the page's answer
    settling,  // the result came; the prompt comes next, then the next line or idle
};

class DeviceSession {
public:
    struct Hooks {
        std::function<void(const std::string& event, const std::string& data)> broadcast;  // console, trace
        std::function<void()> changed;   // something of the state may have changed
        std::function<void()> finished;  // an operation ended while the server is closing
        std::function<void()> gone;      // the child ended after stop()
    };

    DeviceSession(boost::asio::io_context& io, std::string executable, Hooks hooks);

    void start();
    // Starts an operation: at once from the prompt, or when a starting child shows its first.
    bool begin(OpKind kind, std::vector<std::string> lines, std::string& error);
    // The answer to the question waiting; false when none waits.
    bool answer(const std::string& text);
    // No new operation and no restart from now on.
    void close_down() { closing_ = true; }
    // Ends the child: cut short when an operation runs, else as disconnect and exit would.
    // False when there is no child to end.
    bool stop();
    void kill();
    // Stops a running serial test: the console has no way to break one off but ending the
    // program, so the child is ended and starts again at once with the files it had.
    // False, with why, when no serial test runs.
    bool stop_serial_test(std::string& error);

    // The operation running, if any.
    std::optional<OpKind> busy() const;
    // The state's members that the session owns, in order (see the server's state).
    void state_members(std::vector<std::pair<const char*, std::string>>& m) const;
    const std::string& last_json() const { return last_json_; }
    std::uint64_t last_version() const { return last_version_; }
    const ConsoleLog& console() const { return console_; }
    const TraceRing& trace() const { return trace_; }

private:
    struct LastResult {
        std::string command;
        bool ok = false;
        std::string text;
    };
    struct Operation {
        OpKind kind = OpKind::connect;
        std::deque<std::string> lines;  // command lines still to send
        bool ok = true;
        std::uint64_t start = 0;  // console offset at its first line
        std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
        std::optional<ChildEvent> progress;  // the last progress the session told
        std::string rate_asked;              // baud: the rate asked for
        std::string port;                    // firmware: the port as the session names it ("COM1")
    };
    struct Question {
        bool yes_no = false;
        std::string text;
    };

    void start_child();
    void on_output(std::string_view bytes);
    void on_channel(std::string_view bytes);
    void on_event(ChildEvent& ev);
    void on_ready();
    void on_result(int code);
    void on_child_end(int status);
    void send_next_line();
    void finish_operation(bool ok, std::string text);
    bool start_operation(OpKind kind, std::vector<std::string> lines, std::string& error);
    void run_load_again();
    void last_changed();
    std::string progress_json() const;
    std::string loaded_json() const;

    boost::asio::io_context& io_;
    std::string executable_;
    Hooks hooks_;
    boost::asio::steady_timer restart_timer_;
    boost::asio::steady_timer stop_timer_;
    std::unique_ptr<ChildProcess> child_;
    FrameReader channel_;
    int started_ = 0;  // sessions started, the state's "session"
    SessionPhase phase_ = SessionPhase::none;
    ConsoleLog console_;
    TraceRing trace_;
    DeviceState device_;  // as the child last told it
    LoadedFiles loaded_;  // as the child last told it; a new child loads these again
    std::optional<Operation> op_;
    std::optional<Question> question_;
    std::optional<LastResult> last_;
    std::string firmware_warning_;
    std::string firmware_warning_port_;  // the port whose device the warning is about
    int firmware_warning_session_ = 0;   // the session that changed its rate
    std::string last_json_ = "null";
    std::uint64_t last_version_ = 0;
    std::chrono::steady_clock::time_point last_start_{};
    bool closing_ = false;
    bool stopping_ = false;
    bool stop_asked_ = false;  // the page asked to stop the running serial test
};

}  // namespace orvhost::web
