// The wire trace: one line per event on the port (open, close, rate change, purge, each
// write and each read), written by the portable half of the serial port for every
// platform through the same taps, so the trace cannot drift from what the port did. Off
// until trace_start is called (main does, for --trace or the environment variable
// ORVHOST_TRACE).
//
// Every line starts with the milliseconds since the trace began (a monotonic clock) and an
// event word; bytes are shown in hex and then as a quoted text with C escapes. The layers
// above the port add their own decoded lines through trace_note. Each line is flushed as it
// is written, so the trace survives a crash or a fatal exit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace orvhost {

// Starts tracing into the file at path (created or truncated). Returns 0, or -1 with errno
// saying why the file could not be opened.
int trace_start(const char* path);

// Ends the trace and closes its file. Harmless when no trace is running.
void trace_stop();

// Hands every trace line (time stamp and text, as the file shows it, without its line end)
// also to listener, which stays until trace_stop. When no trace file is open this starts
// the trace, with its opening line; with a file open the listener joins the running trace.
using TraceListener = void (*)(const std::string& line);
void trace_listen(TraceListener listener);

// True while a trace is being written. Callers that would spend work only to annotate the
// trace ask this first; the taps below check it themselves.
bool trace_active();

// Taps of the serial port. rate is the line's rate at the time of the event.
void trace_open(const char* port, const char* path, std::uint32_t rate);
void trace_open_failed(const char* port, const char* path, const char* reason);
void trace_rate(std::uint32_t rate);
void trace_purge();
void trace_close();
// written is how many of the requested bytes went out (fewer when the write deadline cut
// the write short); a failed write gives its reason.
void trace_write(std::uint32_t rate, const void* bytes, std::int32_t requested, std::int32_t written);
void trace_write_failed(std::uint32_t rate, std::int32_t written, std::int32_t requested, const char* reason);
// A read is traced in two steps: every chunk the platform delivered, exactly as it came off
// the line (NUL bytes included), then its end with the count the caller got.
void trace_read_chunk(const void* bytes, std::size_t size);
void trace_read_done(std::uint32_t rate, std::uint32_t size, std::uint32_t got, bool at_deadline);
void trace_read_failed(std::uint32_t rate, const char* reason);

// A decoded line from a layer above the port ("download packet ...", "firmware line ...").
// text is written as it is, after the time stamp; it must not hold a line end.
void trace_note(const std::string& text);

// Appends size bytes as " 0a 1b ..." and as a quoted text with C escapes to out: the form
// the trace shows bytes in, for the layers above that describe payloads in their notes.
void trace_append_bytes(std::string& out, const void* bytes, std::size_t size);
// Appends only the quoted text with C escapes.
void trace_append_text(std::string& out, const void* bytes, std::size_t size);

}  // namespace orvhost
