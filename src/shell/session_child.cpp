#include "shell/session_child.h"

#include <cstdlib>
#include <cstring>
#include <utility>
#include <string>

#ifdef __linux__
#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>
#endif

#include "config/config_record.h"
#include "console/console.h"
#include "rules/rule_record.h"
#include "serial/serial_port.h"
#include "serial/trace.h"
#include "shell/session.h"
#include "text/line_input.h"

namespace orvhost {

namespace {

std::FILE* channel = nullptr;

// One frame, flushed at once: the parent acts on each as it comes.
void send(const char* name, const char* payload, std::size_t len)
{
    std::fprintf(channel, "%s %zu\n", name, len);
    if (len > 0) std::fwrite(payload, 1, len, channel);
    std::fflush(channel);
}

void send(const char* name, const std::string& payload) { send(name, payload.data(), payload.size()); }

// The console's text, both of its streams in the order printed, as frames of the channel.
class ChannelSink final : public ConsoleSink {
public:
    void write(ConsoleStream, const char* text, std::size_t len) override { send("out", text, len); }
};

std::string state_payload()
{
    std::string line = session_connected() ? "1 " : "0 ";
    line += std::to_string(session_baud());
    line += ' ';
    line += session_version()[0] != '\0' ? session_version() : "-";
    line += ' ';
    line += session_port()[0] != '\0' ? session_port() : "-";
    return line;
}

std::string loaded_payload()
{
    std::string config, rules;
    std::string s;
    for (const LoadedFile& f : session_loaded()) {
        if (!s.empty()) s += '\t';
        s += f.kind == LoadKind::config ? "config\t" : "rules\t";
        s += f.name;
        (f.kind == LoadKind::config ? config : rules) = f.name;
    }
    // A kind that holds nothing goes behind those that are loaded.
    for (auto [kind, name] : {std::pair{"config", &config}, std::pair{"rules", &rules}}) {
        if (!name->empty()) continue;
        if (!s.empty()) s += '\t';
        s += kind;
        s += '\t';
    }
    const ConfigRecord& c = current_config;
    std::string call(c.call, strnlen(c.call, sizeof c.call));
    s += "\tstation\t" + call + "-" + std::to_string(c.ssid);
    s += "\thost\t" + std::to_string(c.host_baud);
    s += "\trule_count\t" + std::to_string(rules_count);
    s += "\timplicit\t";
    s += rules_implicit_action == IMPLICIT_DROP ? "drop" : "pass";
    return s;
}

std::string last_loaded;

void send_loaded_if_changed()
{
    std::string now = loaded_payload();
    if (now == last_loaded) return;
    last_loaded = now;
    send("loaded", now);
}

void send_ask(QuestionKind kind, const char* text)
{
    send("ask", std::string(kind == QuestionKind::yes_no ? "yesno " : "enter ") + text);
}

void send_progress(const char* operation, long done, long total)
{
    send("progress", std::string(operation) + " " + std::to_string(done) + " " + std::to_string(total));
}

void send_trace(const std::string& text) { send("trace", text); }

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
    void ready() override { send("ready", ""); }
    void line_done(const char* command, int status, bool failed) override
    {
        // What the line changed first, so that a parent that waits for the result finds
        // it current.
        send("state", state_payload());
        send_loaded_if_changed();
        // The -e verdict and the status agree but for a refusal, which has status 1.
        send("result", std::string(command[0] != '\0' ? command : "-") + " " +
                           std::to_string(failed && status == 0 ? 1 : status));
    }
};

}  // namespace

void start_session_channel(std::FILE* events)
{
    channel = events;
    static ChannelSink sink;
    set_console_sink(&sink);
    set_fatal_handler(end_at_once);
    set_question_listener(send_ask);
    set_progress_listener(send_progress);
    trace_listen(send_trace);
    // The trace's closing line reaches the parent at exit and at the end of input too.
    std::atexit(trace_stop);
    set_input_echo(true);
}

int run_session_child(SessionMode mode)
{
    send("state", state_payload());
    send_loaded_if_changed();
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
