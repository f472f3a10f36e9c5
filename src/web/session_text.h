// What the workbench keeps of its device session's text for tabs that come back: the
// console's text and the last lines of the wire trace.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

namespace orvhost::web {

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

// The last lines of a text, at most max_lines of them, for the page to say why an
// operation ended.
std::string last_lines(std::string_view text, int max_lines);

}  // namespace orvhost::web
