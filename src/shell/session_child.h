// The device session of the workbench, run in a process of its own: the console program
// as "--echo" makes it, telling its parent everything on one ordered channel.
#pragma once

#include <cstdio>

#include "shell/commands.h"

namespace orvhost {

// Makes channel the session's one way out: everything printed from now on, and every event,
// goes there, in the order it happens, as frames: a header line "NAME LENGTH" and then LENGTH
// bytes of payload. The console's own text travels in the same stream as the events, so
// that an event can never overtake the text before it. The frames:
//   out      the console's text, byte for byte as a terminal would receive it
//   ready    the prompt is written and a command line is read next (no payload)
//   state    "CONNECTED RATE VERSION PORT": 1 or 0, the rate last asked for, the
//            device's version or "-", the port or "-" (last: a device path may hold spaces)
//   loaded   the files the records hold, TAB-separated pairs: "config" NAME and "rules"
//            NAME in the order they were loaded (an empty NAME: none of that kind), then
//            the values the workbench shows: "station" CALL-SSID, "host" RATE,
//            "rule_count" N, "implicit" pass|drop
//   progress "OP DONE TOTAL": OP download (acknowledged packets) or firmware
//            (acknowledged records), counted where the acknowledgement is read
//   ask      "yesno TEXT" or "enter TEXT": a command reads the answer to the question
//            whose whole text follows the first blank
//   result   "OP CODE": a command line has run; OP the command's name ("-" for a blank or
//            unknown line), CODE its status, non-zero when it failed as -e judges it
//   trace    one line of the wire trace, as a trace file shows it
// After each line: state, loaded when it changed, result, then ready. NAME never holds a
// tab: the console ends a file name argument at one. A fatal fault of the port ends the
// process with status 3 at once, without the pause the console makes for a window that
// would close.
void start_session_channel(std::FILE* channel);

// Runs the command loop on standard input, telling the channel everything. Returns the
// loop's status.
int run_session_child(SessionMode mode);

}  // namespace orvhost
