// The session child's channel as the server reads it: frames ("NAME LENGTH" on a line, then
// LENGTH bytes) cut from the stream as it comes, and the events they carry. The child says
// everything the workbench shows; nothing here reads the console's text to learn a fact.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvhost::web {

struct ChildFrame {
    std::string name;
    std::string payload;
};

// Cuts frames off the channel's bytes. A header that is no frame's (no length, a length
// over the limit, a header line over 64 bytes) breaks the channel: nothing after it can be
// trusted to be framed, so nothing more is taken.
class FrameReader {
public:
    explicit FrameReader(std::size_t payload_limit = 1u << 20) : limit_(payload_limit) {}
    void feed(std::string_view bytes);
    // The next whole frame, or nullopt until more bytes come (or for good once broken).
    std::optional<ChildFrame> next();
    bool broken() const { return broken_; }

private:
    std::size_t limit_;
    std::string buffer_;
    std::size_t at_ = 0;
    bool broken_ = false;
};

// The connection as the child last told it.
struct DeviceState {
    bool connected = false;
    std::uint32_t rate = 0;
    std::string version;  // "" when not known
    std::string port;     // "" when none
    bool operator==(const DeviceState&) const = default;
};

// What the records hold: the files by name in the order they were loaded (at most one of
// each kind), and the values the page shows.
struct LoadedFiles {
    std::vector<std::pair<std::string, std::string>> files;   // ("config" | "rules", name)
    std::vector<std::pair<std::string, std::string>> values;  // station, host, rule_count, implicit
    const std::string* name_of(std::string_view kind) const;
    bool operator==(const LoadedFiles&) const = default;
};

struct ChildEvent {
    enum class Kind { out, ready, state, loaded, progress, ask, result, trace };
    Kind kind = Kind::ready;
    std::string text;        // out: the console's bytes; ask: the question; trace: the line
    DeviceState state;       // state
    LoadedFiles loaded;      // loaded
    std::string operation;   // progress, result: "download", "firmware"; result: the command
    std::uint64_t done = 0;  // progress
    std::uint64_t total = 0; // progress
    bool yes_no = false;     // ask: a yes/no question, else the Enter request
    int code = 0;            // result: the command's status, non-zero when it failed
};

// The event a frame carries; nullopt for a frame the child does not write.
std::optional<ChildEvent> parse_child_event(const ChildFrame& frame);

}  // namespace orvhost::web
