// Starting programs: the session child is orvhost itself, and the browser is opened with
// the system's opener. Every program the workbench starts is started here.
#pragma once

#include <string>
#include <utility>
#include <vector>

#ifndef _WIN32
#include <sys/types.h>
#endif

namespace orvhost::web {

// The path of the running program, to start it again as the session child.
std::string own_executable(const char* argv0);

#ifndef _WIN32
// How a program is started.
struct SpawnPlan {
    std::vector<std::string> argv;                 // argv[0] is the program
    bool search_path = false;                      // looked for on PATH, else argv[0] is its path
    std::vector<std::pair<int, int>> descriptors;  // (ours, the number it has in the child)
    bool quiet = false;      // its standard output and error go nowhere
    bool own_group = false;  // a process group of its own, with the default handling of
                             // SIGINT, SIGTERM and SIGPIPE and no signal blocked
};

// Starts the program. Besides the descriptors the plan names it inherits none of ours (those
// without close-on-exec too, where the system can say so). Its process id, or -1 with error
// set.
pid_t spawn_program(const SpawnPlan& plan, std::string& error);

// Marks a descriptor (a socket) close-on-exec, so that no program the server starts holds it.
void keep_from_children(int fd);
#endif

}  // namespace orvhost::web
