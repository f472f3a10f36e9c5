#include "serial/trace.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace orvhost {

namespace {

using Clock = std::chrono::steady_clock;

std::FILE* trace_file = nullptr;
TraceListener trace_listener = nullptr;
Clock::time_point trace_began{};
// The rate the trace last showed for the open port, so that a rate change is traced only
// when the rate really changes, and 0 while no port is open.
std::uint32_t traced_rate = 0;

// The raw bytes of the read under way; kept between reads so that its storage is reused.
std::string read_bytes;

// Writes one whole line with its time stamp and flushes it at once: a trace is read after
// something went wrong, and then the last lines are the ones that matter.
void emit(const std::string& body)
{
    if (trace_file == nullptr && trace_listener == nullptr) return;
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - trace_began).count();
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%10.3f ", ms);
    std::string line = stamp + body;
    if (trace_file != nullptr) {
        std::fprintf(trace_file, "%s\n", line.c_str());
        std::fflush(trace_file);
    }
    if (trace_listener != nullptr) trace_listener(line);
}

// A port name, path or failure reason as part of one line: names come from the user or the
// environment, and a system's error text may hold line breaks of its own (a Windows text
// can hold "\r\n" inside it, not only at its end); a control character in any of them
// must not break the line.
std::string plain(const char* text)
{
    std::string out = text != nullptr ? text : "?";
    for (char& c : out) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    }
    return out;
}

}  // namespace

int trace_start(const char* path)
{
    if (path == nullptr) {
        errno = EINVAL;
        return -1;
    }
    // The old trace ends first: the new one may be the same file.
    trace_stop();
    std::FILE* file = std::fopen(path, "w");
    if (file == nullptr) return -1;
    trace_file = file;
    trace_began = Clock::now();
    emit("trace orvhost");
    return 0;
}

void trace_stop()
{
    if (!trace_active()) return;
    emit("trace end");
    if (trace_file != nullptr) std::fclose(trace_file);
    trace_file = nullptr;
    trace_listener = nullptr;
}

void trace_listen(TraceListener listener)
{
    bool started = trace_active();
    trace_listener = listener;
    if (started || listener == nullptr) return;
    trace_began = Clock::now();
    emit("trace orvhost");
}

bool trace_active()
{
    return trace_file != nullptr || trace_listener != nullptr;
}

void trace_append_bytes(std::string& out, const void* bytes, std::size_t size)
{
    static constexpr char digits[] = "0123456789abcdef";
    const auto* p = static_cast<const unsigned char*>(bytes);
    for (std::size_t i = 0; i < size; ++i) {
        out += ' ';
        out += digits[p[i] >> 4];
        out += digits[p[i] & 0x0F];
    }
    out += ' ';
    trace_append_text(out, bytes, size);
}

void trace_append_text(std::string& out, const void* bytes, std::size_t size)
{
    static constexpr char digits[] = "0123456789abcdef";
    const auto* p = static_cast<const unsigned char*>(bytes);
    out += '"';
    for (std::size_t i = 0; i < size; ++i) {
        unsigned char c = p[i];
        switch (c) {
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        default:
            if (c >= 0x20 && c < 0x7F) {
                out += static_cast<char>(c);
            } else {
                out += "\\x";
                out += digits[c >> 4];
                out += digits[c & 0x0F];
            }
        }
    }
    out += '"';
}

void trace_open(const char* port, const char* path, std::uint32_t rate)
{
    traced_rate = rate;
    if (!trace_active()) return;
    emit("open " + plain(port) + " " + plain(path) + " " + std::to_string(rate));
}

void trace_open_failed(const char* port, const char* path, const char* reason)
{
    traced_rate = 0;
    if (!trace_active()) return;
    emit("open " + plain(port) + " " + plain(path) + " failed: " + plain(reason));
}

void trace_rate(std::uint32_t rate)
{
    if (traced_rate == 0 || traced_rate == rate) return;
    traced_rate = rate;
    if (!trace_active()) return;
    emit("rate " + std::to_string(rate));
}

void trace_purge()
{
    if (!trace_active()) return;
    emit("purge");
}

void trace_close()
{
    bool was_open = traced_rate != 0;
    traced_rate = 0;
    if (!trace_active() || !was_open) return;
    emit("close");
}

void trace_write(std::uint32_t rate, const void* bytes, std::int32_t requested, std::int32_t written)
{
    if (!trace_active()) return;
    std::string line = "write " + std::to_string(rate) + " " + std::to_string(written);
    if (written != requested) line += " of " + std::to_string(requested) + ", deadline";
    line += ':';
    trace_append_bytes(line, bytes, written > 0 ? static_cast<std::size_t>(written) : 0);
    emit(line);
}

void trace_write_failed(std::uint32_t rate, std::int32_t written, std::int32_t requested, const char* reason)
{
    if (!trace_active()) return;
    emit("write " + std::to_string(rate) + " " + std::to_string(written) + " of " + std::to_string(requested) +
         " failed: " + plain(reason));
}

void trace_read_chunk(const void* bytes, std::size_t size)
{
    if (!trace_active()) return;
    read_bytes.append(static_cast<const char*>(bytes), size);
}

void trace_read_done(std::uint32_t rate, std::uint32_t size, std::uint32_t got, bool at_deadline)
{
    if (!trace_active()) return;
    std::string line = "read " + std::to_string(rate) + " " + std::to_string(got) + " of " + std::to_string(size);
    if (at_deadline) line += ", deadline";
    if (read_bytes.size() > got) line += ", " + std::to_string(read_bytes.size() - got) + " NUL dropped";
    line += ':';
    trace_append_bytes(line, read_bytes.data(), read_bytes.size());
    read_bytes.clear();
    emit(line);
}

void trace_read_failed(std::uint32_t rate, const char* reason)
{
    if (!trace_active()) return;
    std::string line = "read " + std::to_string(rate) + " failed: " + plain(reason);
    if (!read_bytes.empty()) {
        line += "; before it:";
        trace_append_bytes(line, read_bytes.data(), read_bytes.size());
    }
    read_bytes.clear();
    emit(line);
}

void trace_note(const std::string& text)
{
    if (!trace_active()) return;
    emit(text);
}

}  // namespace orvhost
