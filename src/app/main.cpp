// orvhost: prepares and loads the Orvandelle from the "Command> " prompt.
#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <unistd.h>
#endif
#include <string>

#include "config/config_record.h"
#include "console/console.h"
#include "serial/port_list.h"
#include "serial/trace.h"
#include "shell/commands.h"
#include "shell/options.h"
#include "shell/session_child.h"
#include "text/line_input.h"
#include "web/server.h"
#include "web/spawn.h"

namespace orvhost {
namespace {

bool stdin_is_terminal()
{
#ifdef _WIN32
    return _isatty(_fileno(stdin)) != 0;
#else
    return isatty(STDIN_FILENO) != 0;
#endif
}

// The workbench's event channel as a stream: on POSIX a file descriptor the parent left
// open (3 unless named), on Windows the number of an inherited handle. Null when the text
// names none.
std::FILE* open_event_channel(const std::string& text)
{
    const char* digits = text.empty() ? "3" : text.c_str();
    char* end = nullptr;
    errno = 0;
    unsigned long long number = std::strtoull(digits, &end, 10);
    if (errno != 0 || end == digits || *end != '\0' || digits[0] == '-') return nullptr;
#ifdef _WIN32
    if (text.empty()) return nullptr;
    int fd = _open_osfhandle(static_cast<std::intptr_t>(number), _O_WRONLY | _O_BINARY);
    return fd < 0 ? nullptr : _fdopen(fd, "wb");
#else
    if (number > 65535) return nullptr;
    return fdopen(static_cast<int>(number), "w");
#endif
}

}  // namespace
}  // namespace orvhost

int main(int argc, char** argv)
{
    using namespace orvhost;

    // Prompts end without a newline and must show at once; messages on both streams must
    // come out in the order they were written.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    std::setvbuf(stderr, nullptr, _IONBF, 0);
#ifdef _WIN32
    // Typed lines end in "\r\n" on a Windows console; text mode turns that into one '\n'.
    _setmode(_fileno(stdin), _O_TEXT);
#endif

    ParsedOptions parsed = parse_options(argc, argv);
    const Options& options = parsed.options;
    if (!parsed.error.empty()) {
        err_printf("orvhost: %s\n%s", parsed.error.c_str(), usage_hint);
        return 2;
    }
    if (options.help) {
        print_usage(stdout);
        return 0;
    }
    if (options.version) {
        print_version(stdout);
        return 0;
    }
    if (options.list_ports) return list_ports(stdout) == 0 ? 0 : 1;
    if (options.web) {
        web::ServerOptions server;
        server.port = options.web_port;
        server.dir = options.web_dir;
        server.open_browser = options.open_browser;
        server.executable = web::own_executable(argv[0]);
        return web::run_workbench(server);
    }

    if (const char* path = trace_path(options, std::getenv("ORVHOST_TRACE")); path != nullptr) {
        if (trace_start(path) != 0) {
            err_printf("orvhost: cannot open trace file %s: %s\n", path, std::strerror(errno));
            return 2;
        }
        // exit and the end of input both leave through here. A fatal port failure ends
        // the process at once; the trace is written line by line, so it is complete then too.
        std::atexit(trace_stop);
    }
    std::FILE* events = nullptr;
    if (options.session_child) {
        events = open_event_channel(options.session_channel);
        if (events == nullptr) {
            err_printf("orvhost: no event channel %s\n",
                       options.session_channel.empty() ? "3" : options.session_channel.c_str());
            return 2;
        }
    }
    if (options.echo && !stdin_is_terminal()) set_input_echo(true);
    // The banner too travels on the session's channel.
    if (events != nullptr) start_session_channel(events);

    out_printf("Orvandelle PC Host T-Span Utility %s", version_text);
    out_puts(" - orvhost, an open implementation\n"
             "Prepares, loads and tests the Orvandelle over a serial port.\n");
    reset_config();
    print_help();
    out_puts("\n");
    SessionMode mode;
    mode.exit_on_error = options.exit_on_error;
    if (events != nullptr) return run_session_child(mode);
    return run_command_loop(stdin, mode);
}
