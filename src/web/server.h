// orvhost --web: the workbench server on 127.0.0.1, serving the embedded page and the HTTP
// API, with the device session in a child process.
#pragma once

#include <string>

namespace orvhost::web {

struct ServerOptions {
    unsigned port = 0;       // 0: the system chooses
    std::string dir;         // the folder of the files; "" for the current folder
    bool open_browser = false;
    std::string executable;  // this program, started again as the session child
};

// Serves until Ctrl-C or SIGTERM; returns the exit status.
int run_workbench(const ServerOptions& options);

}  // namespace orvhost::web
