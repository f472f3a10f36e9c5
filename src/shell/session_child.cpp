#include "shell/session_child.h"

#include <cstdlib>
#include <string>

#ifdef __linux__
#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>
#endif

#include "console/console.h"
#include "serial/serial_port.h"
#include "serial/trace.h"
#include "shell/session.h"
#include "text/line_input.h"

namespace orvhost {

namespace {

std::FILE* events = nullptr;

// One whole line per event, flushed at once: the parent acts on each as it comes, and the
// output it belongs with has already left through the unbuffered standard output.
void send(const std::string& line)
{
    std::fputs(line.c_str(), events);
    std::fputc('\n', events);
    std::fflush(events);
}

// The port goes last: a device path may hold spaces.
void send_state()
{
    std::string line = "state ";
    line += session_connected() ? "1 " : "0 ";
    line += std::to_string(session_baud());
    line += ' ';
    line += session_version()[0] != '\0' ? session_version() : "-";
    line += ' ';
    line += session_port()[0] != '\0' ? session_port() : "-";
    send(line);
}

void send_ask() { send("ask"); }

void send_trace(const std::string& text) { send("trace " + text); }

// The parent reads the report on its own; nobody needs the time to read a closing window.
void end_at_once(int)
{
    std::fflush(nullptr);
    std::_Exit(3);
}

#ifdef __linux__
// The server is gone: the port closes as disconnect closes it, with nothing but the system
// calls a signal handler may make, and the session ends.
void end_with_server(int)
{
    close_port_now();
    std::_Exit(4);
}
#endif

// A session whose server ended must not hold the port (a new server could not take it).
// Wherever it waits at its prompt, the end of its input tells it; on Linux the system also
// signals it the moment the server ends, in the middle of a command too.
void follow_the_server()
{
#ifdef __linux__
    pid_t server = ::getppid();
    struct sigaction action {};
    action.sa_handler = end_with_server;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGTERM, &action, nullptr);
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // The server may have ended before the request was made.
    if (::getppid() != server) end_with_server(0);
#endif
}

class EventObserver final : public SessionObserver {
public:
    void ready() override { send("ready"); }
    void line_done(bool failed) override
    {
        // The state first, so that a parent that waits for "done" finds it current.
        send_state();
        send(failed ? "done 1" : "done 0");
    }
};

}  // namespace

int run_session_child(std::FILE* channel, SessionMode mode)
{
    events = channel;
    set_fatal_handler(end_at_once);
    set_question_listener(send_ask);
    trace_listen(send_trace);
    // The trace's closing line reaches the parent at exit and at the end of input too.
    std::atexit(trace_stop);
    set_input_echo(true);
    send_state();
    EventObserver observer;
    mode.observer = &observer;
    mode.whole_lines_only = true;
    follow_the_server();
    int status = run_command_loop(stdin, mode);
    // The end of the input is the end of the server: its port is closed as disconnect
    // closes it (exit leaves that to the end of the process, as the console does).
    if (status == 1 && session_connected()) session_drop();
    return status;
}

}  // namespace orvhost
