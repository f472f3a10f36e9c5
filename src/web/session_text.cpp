/*
 * Keeps a bounded copy of the session's console text and the last trace lines, and takes the tail
 * of a text. ConsoleLog counts every byte appended in total_, so an offset a tab holds still means
 * the same place after the front is cut, and since() maps that offset onto what is left.
 */
#include "web/session_text.h"


namespace orvhost::web {

void ConsoleLog::append(std::string_view bytes)
{
    total_ += bytes.size();
    text_.append(bytes);
    // Example: limit 100 and 130 bytes held gives cut 30; a newline at 40 costs 11 more bytes,
    // which is under 25, so 41 bytes go and 89 remain.
    if (text_.size() > limit_) {
        // Cut at a line start where there is one, so the replay does not begin mid-line.
        std::size_t cut = text_.size() - limit_;
        std::size_t lf = text_.find('\n', cut);
        if (lf != std::string::npos && lf + 1 - cut < limit_ / 4) cut = lf + 1;
        text_.erase(0, cut);
    }
}

std::string ConsoleLog::since(std::uint64_t offset) const
{
    // start is the total-based offset of the first byte still held; earlier bytes were cut and
    // come back as the whole remaining text.
    std::uint64_t start = total_ - text_.size();
    if (offset >= total_) return "";
    if (offset <= start) return text_;
    return text_.substr(static_cast<std::size_t>(offset - start));
}

void ConsoleLog::clear()
{
    text_.clear();
    // Offsets restart at zero, so offsets taken before the clear no longer apply.
    total_ = 0;
}

void TraceRing::push(std::string line)
{
    lines_.push_back(std::move(line));
    while (lines_.size() > limit_) lines_.pop_front();
}

std::string last_lines(std::string_view text, int max_lines)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    // Example: "a\nb\nc\n" with 2 lines trims to "a\nb\nc", stops at the newline before b and
    // returns "b\nc"; 0 lines gives "".
    std::size_t pos = text.size();
    for (int n = 0; n < max_lines && pos > 0; ++n) {
        std::size_t lf = text.rfind('\n', pos - 1);
        if (lf == std::string_view::npos) {
            pos = 0;
            break;
        }
        pos = lf;
    }
    std::string_view tail = text.substr(pos);
    if (!tail.empty() && tail.front() == '\n') tail.remove_prefix(1);
    return std::string(tail);
}

}  // namespace orvhost::web
