// What the workbench reads from its device session: the event lines of the child process,
// the console text it keeps for tabs that come back, and the figures of a firmware
// update's progress line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace orvhost::web {

// The connection as the child last reported it.
struct DeviceState {
    bool connected = false;
    std::uint32_t rate = 0;
    std::string version;  // "" when not known
    std::string port;     // "" when none
    bool operator==(const DeviceState&) const = default;
};

struct ChildEvent {
    enum class Kind { ready, ask, done, state, trace };
    Kind kind = Kind::ready;
    bool failed = false;    // done
    DeviceState state;      // state
    std::string text;       // trace
};

// One event line, without its line end; nullopt when it is not one the child writes.
std::optional<ChildEvent> parse_child_event(std::string_view line);

// The console text so far, cut at the front when it grows past its limit so that a long
// session cannot fill the memory. A tab that comes back gets it whole.
class ConsoleLog {
public:
    explicit ConsoleLog(std::size_t limit = 4u << 20) : limit_(limit) {}
    void append(std::string_view bytes);
    const std::string& text() const { return text_; }
    // Total bytes ever appended: offsets into the session's output that survive a cut.
    std::uint64_t total() const { return total_; }
    // The text from an offset of total() on (what is left of it after cuts).
    std::string since(std::uint64_t offset) const;
    void clear();

private:
    std::size_t limit_;
    std::string text_;
    std::uint64_t total_ = 0;
};

// The last lines of the wire trace, replayed to a tab that comes back.
class TraceRing {
public:
    explicit TraceRing(std::size_t limit = 2000) : limit_(limit) {}
    void push(std::string line);
    const std::deque<std::string>& lines() const { return lines_; }

private:
    std::size_t limit_;
    std::deque<std::string> lines_;
};

// The figures of the console's firmware progress line ("\r  5s TTC  30s 14.3% ===").
struct ProgressFigures {
    std::int64_t elapsed_s = 0;
    std::int64_t remaining_s = 0;
    double percent = 0;
};
// The last complete progress line in text, if any.
std::optional<ProgressFigures> last_progress_line(std::string_view text);

// The question a command asks: the text after the output's last line feed (and after the
// last carriage return, which a progress line leaves).
std::string question_text(std::string_view output);

// The last lines of a text, at most max_lines of them, for the page to say why an
// operation ended.
std::string last_lines(std::string_view text, int max_lines);

}  // namespace orvhost::web
