#include "web/session_text.h"

#include <cstdlib>

namespace orvhost::web {

namespace {

bool parse_uint(std::string_view s, std::uint64_t max, std::uint64_t& out)
{
    if (s.empty() || s.size() > 20) return false;
    std::uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        if (v > (max - static_cast<std::uint64_t>(c - '0')) / 10) return false;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
    }
    out = v;
    return true;
}

// The next blank-separated word of s, which loses it and the blank after it.
std::string_view word(std::string_view& s)
{
    std::size_t sp = s.find(' ');
    std::string_view w = s.substr(0, sp);
    s = sp == std::string_view::npos ? std::string_view{} : s.substr(sp + 1);
    return w;
}

}  // namespace

std::optional<ChildEvent> parse_child_event(std::string_view line)
{
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    ChildEvent ev;
    std::string_view rest = line;
    std::string_view head = word(rest);
    if (head == "ready" && rest.empty() && line == "ready") {
        ev.kind = ChildEvent::Kind::ready;
        return ev;
    }
    if (head == "ask" && line == "ask") {
        ev.kind = ChildEvent::Kind::ask;
        return ev;
    }
    if (head == "done") {
        if (rest != "0" && rest != "1") return std::nullopt;
        ev.kind = ChildEvent::Kind::done;
        ev.failed = rest == "1";
        return ev;
    }
    if (head == "trace" && line.size() >= 5) {
        ev.kind = ChildEvent::Kind::trace;
        ev.text = std::string(line.size() > 6 ? line.substr(6) : std::string_view{});
        return ev;
    }
    if (head == "state") {
        ev.kind = ChildEvent::Kind::state;
        std::string_view connected = word(rest);
        std::string_view rate = word(rest);
        std::string_view version = word(rest);
        std::string_view port = rest;  // last: it may hold blanks
        std::uint64_t r = 0;
        if ((connected != "0" && connected != "1") || !parse_uint(rate, 0xFFFFFFFFu, r) || version.empty() ||
            port.empty())
            return std::nullopt;
        ev.state.connected = connected == "1";
        ev.state.rate = static_cast<std::uint32_t>(r);
        ev.state.version = version == "-" ? "" : std::string(version);
        ev.state.port = port == "-" ? "" : std::string(port);
        return ev;
    }
    return std::nullopt;
}

void ConsoleLog::append(std::string_view bytes)
{
    total_ += bytes.size();
    text_.append(bytes);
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
    std::uint64_t start = total_ - text_.size();
    if (offset >= total_) return "";
    if (offset <= start) return text_;
    return text_.substr(static_cast<std::size_t>(offset - start));
}

void ConsoleLog::clear()
{
    text_.clear();
    total_ = 0;
}

void TraceRing::push(std::string line)
{
    lines_.push_back(std::move(line));
    while (lines_.size() > limit_) lines_.pop_front();
}

std::optional<ProgressFigures> last_progress_line(std::string_view text)
{
    // A progress line is "\r", the elapsed seconds, "s TTC ", the seconds to completion,
    // "s ", the percentage with one decimal, "% " and the bar of '=' signs. The figures take
    // at most 20 characters, so wide ones lose their last characters (at 100 % the space
    // after the percent sign). A line counts once it is complete: its percent sign has come,
    // or a line end or the next progress line follows it.
    std::size_t pos = text.size();
    while (pos > 0) {
        std::size_t cr = text.rfind('\r', pos - 1);
        if (cr == std::string_view::npos) return std::nullopt;
        std::string_view line = text.substr(cr + 1, pos - cr - 1);
        bool ended = pos < text.size();
        pos = cr;
        std::size_t lf = line.find('\n');
        if (lf != std::string_view::npos) {
            line = line.substr(0, lf);
            ended = true;
        }
        std::size_t figures_end = line.find_first_of("%=");
        if (figures_end == std::string_view::npos) {
            if (!ended) continue;
            figures_end = line.size();
        } else if (line[figures_end] == '%') {
            ended = true;
        }
        if (!ended) continue;
        std::string head(line.substr(0, figures_end));
        const char* p = head.c_str();
        char* end = nullptr;
        long long elapsed = std::strtoll(p, &end, 10);
        if (end == p || std::string_view(end).substr(0, 6) != "s TTC ") continue;
        p = end + 6;
        long long remaining = std::strtoll(p, &end, 10);
        if (end == p || *end != 's') continue;
        p = end + 1;
        double percent = std::strtod(p, &end);
        if (end == p) continue;
        while (*end == ' ') ++end;
        if (*end != '\0') continue;
        return ProgressFigures{elapsed, remaining, percent};
    }
    return std::nullopt;
}

std::string question_text(std::string_view output)
{
    std::size_t cut = output.find_last_of("\r\n");
    return std::string(cut == std::string_view::npos ? output : output.substr(cut + 1));
}

std::string last_lines(std::string_view text, int max_lines)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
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
