// The wire trace: one line per event on the port (open, close, rate change, purge, each
// write and each read), written by both serial backends through the same tap, so the
// trace cannot drift from what the port did. Off until trace_start is called.
#pragma once

// Starts tracing into the file at path (created or truncated). Returns 0, or -1 with errno
// saying why the file could not be opened.
int trace_start(const char* path);

// Ends the trace and closes its file. Harmless when no trace is running.
void trace_stop();
