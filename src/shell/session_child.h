// The device session of the workbench, run in a process of its own: the console program
// as "--echo" makes it, with its progress told to the parent on an event channel.
#pragma once

#include <cstdio>

#include "shell/commands.h"

namespace orvhost {

// Runs the command loop on standard input and writes the events to channel, one line each,
// flushed at once:
//   "ready"         the prompt is written and a command line is read next
//   "ask"           a command reads the answer to the question it printed last
//   "done 0|1"      a command line has ended; 1 when it failed as -e judges it
//   "state CONNECTED RATE VERSION PORT"   at the start and after every line
//   "trace TEXT"    every line of the wire trace, as a trace file shows it
// A fatal fault of the port ends the process with status 3 at once, without the pause
// the console makes for a window that would close. Returns the loop's status.
int run_session_child(std::FILE* channel, SessionMode mode);

}  // namespace orvhost
