#include "shell/session_child.h"

#include <cstdlib>
#include <string>

#include "console/console.h"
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
    return run_command_loop(stdin, mode);
}

}  // namespace orvhost
