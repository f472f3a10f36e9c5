/*
 * Splits the child's byte stream into frames and turns each frame into a typed event. A frame is a
 * header line (a name, a space and a decimal payload length) followed by exactly that many payload
 * bytes, so a payload may hold line feeds. The caller feeds bytes as they arrive and then calls
 * next until it returns nothing. Each frame then goes to parse_child_event, which checks the
 * payload's layout for that name and refuses anything malformed with std::nullopt.
 */
#include "web/child_channel.h"

namespace orvhost::web {

namespace {

// A header line may be at most 64 bytes; a longer pending line without a line feed breaks the
// reader for good.
constexpr std::size_t HEADER_LIMIT = 64;

bool parse_uint(std::string_view s, std::uint64_t max, std::uint64_t& out)
{
    // Digits only, with no sign or blanks; 20 digits suffice for any 64-bit value.
    if (s.empty() || s.size() > 20) return false;
    std::uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        // Refuses before multiplying when v * 10 + digit would exceed max. With max 4294967295,
        // "4294967295" is accepted and "4294967296" refused, because at the last digit 429496729 >
        // (4294967295 - 6) / 10.
        if (v > (max - static_cast<std::uint64_t>(c - '0')) / 10) return false;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
    }
    out = v;
    return true;
}

// The next piece of s up to sep, which s loses with the separator.
std::string_view cut(std::string_view& s, char sep)
{
    std::size_t at = s.find(sep);
    std::string_view piece = s.substr(0, at);
    // Without the separator, the whole rest is the piece and s becomes empty.
    s = at == std::string_view::npos ? std::string_view{} : s.substr(at + 1);
    return piece;
}

std::optional<ChildEvent> state_event(std::string_view rest)
{
    ChildEvent ev;
    ev.kind = ChildEvent::Kind::state;
    std::string_view connected = cut(rest, ' ');
    std::string_view rate = cut(rest, ' ');
    std::string_view version = cut(rest, ' ');
    std::string_view port = rest;  // last: it may hold blanks
    std::uint64_t r = 0;
    // The payload is "connected rate version port"; connected must be 0 or 1, and "-" stands for
    // an empty version or port.
    if ((connected != "0" && connected != "1") || !parse_uint(rate, 0xFFFFFFFFu, r) || version.empty() ||
        port.empty())
        return std::nullopt;
    ev.state.connected = connected == "1";
    ev.state.rate = static_cast<std::uint32_t>(r);
    ev.state.version = version == "-" ? "" : std::string(version);
    ev.state.port = port == "-" ? "" : std::string(port);
    return ev;
}

// Pairs of TAB-separated words: the files by kind, then the values.
std::optional<ChildEvent> loaded_event(std::string_view rest)
{
    std::vector<std::string_view> fields;
    while (!rest.empty()) {
        std::size_t at = rest.find('\t');
        fields.push_back(rest.substr(0, at));
        if (at == std::string_view::npos) break;
        rest = rest.substr(at + 1);
        // A trailing TAB adds an empty last field, so "config\t" is a pair with an empty value.
        if (rest.empty()) fields.emplace_back();
    }
    if (fields.size() % 2 != 0) return std::nullopt;
    ChildEvent ev;
    ev.kind = ChildEvent::Kind::loaded;
    for (std::size_t i = 0; i < fields.size(); i += 2) {
        std::string_view key = fields[i], value = fields[i + 1];
        if (key == "config" || key == "rules") {
            // A kind already holding a name refuses the frame; an empty value names no file and
            // stores nothing.
            if (ev.loaded.name_of(key) != nullptr) return std::nullopt;
            if (!value.empty()) ev.loaded.files.emplace_back(key, value);
        } else if (!key.empty()) {
            ev.loaded.values.emplace_back(key, value);
        } else {
            // An empty key refuses the whole frame.
            return std::nullopt;
        }
    }
    return ev;
}

std::optional<ChildEvent> progress_event(std::string_view rest)
{
    ChildEvent ev;
    ev.kind = ChildEvent::Kind::progress;
    std::string_view op = cut(rest, ' ');
    std::string_view done = cut(rest, ' ');
    // The payload is "op done total": op is download or firmware, and done may not exceed total.
    if ((op != "download" && op != "firmware") || !parse_uint(done, UINT32_MAX, ev.done) ||
        !parse_uint(rest, UINT32_MAX, ev.total) || ev.done > ev.total)
        return std::nullopt;
    ev.operation = std::string(op);
    return ev;
}

std::optional<ChildEvent> ask_event(std::string_view rest)
{
    ChildEvent ev;
    ev.kind = ChildEvent::Kind::ask;
    std::string_view kind = cut(rest, ' ');
    if (kind != "yesno" && kind != "enter") return std::nullopt;
    ev.yes_no = kind == "yesno";
    // The question text is the rest after the kind, blanks included, and may be empty.
    ev.text = std::string(rest);
    return ev;
}

std::optional<ChildEvent> result_event(std::string_view rest)
{
    ChildEvent ev;
    ev.kind = ChildEvent::Kind::result;
    std::string_view op = cut(rest, ' ');
    // An optional minus sign; the magnitude is limited to 0x7FFFFFFF so that negating it fits in
    // int. For example, "- -5" gives no operation and code -5.
    bool negative = !rest.empty() && rest.front() == '-';
    if (negative) rest.remove_prefix(1);
    std::uint64_t code = 0;
    if (op.empty() || !parse_uint(rest, 0x7FFFFFFF, code)) return std::nullopt;
    ev.operation = op == "-" ? "" : std::string(op);
    ev.code = negative ? -static_cast<int>(code) : static_cast<int>(code);
    return ev;
}

}  // namespace

void FrameReader::feed(std::string_view bytes)
{
    // Once broken, the reader ignores all further bytes and never recovers.
    if (broken_) return;
    // What was taken goes once it is most of the buffer, so a long session does not grow it.
    if (at_ > 0 && at_ >= buffer_.size() / 2) {
        buffer_.erase(0, at_);
        at_ = 0;
    }
    buffer_.append(bytes);
}

std::optional<ChildFrame> FrameReader::next()
{
    if (broken_) return std::nullopt;
    std::size_t nl = buffer_.find('\n', at_);
    if (nl == std::string::npos) {
        // With no line feed yet, it waits for more bytes unless the pending text already exceeds
        // HEADER_LIMIT.
        if (buffer_.size() - at_ > HEADER_LIMIT) broken_ = true;
        return std::nullopt;
    }
    std::string_view header(buffer_.data() + at_, nl - at_);
    // The last space divides name from length, so a name may contain blanks; a header that starts
    // with the space has an empty name and is refused. For example, "out 5\nhello" yields name
    // "out" and payload "hello".
    std::size_t space = header.rfind(' ');
    std::uint64_t length = 0;
    if (header.size() > HEADER_LIMIT || space == std::string_view::npos || space == 0 ||
        !parse_uint(header.substr(space + 1), limit_, length)) {
        broken_ = true;
        return std::nullopt;
    }
    // An incomplete payload consumes nothing; the header is parsed again on the next call, after
    // more bytes arrive.
    if (buffer_.size() - (nl + 1) < length) return std::nullopt;
    ChildFrame frame{std::string(header.substr(0, space)), buffer_.substr(nl + 1, static_cast<std::size_t>(length))};
    // at_ moves past the payload; feed drops the consumed bytes later.
    at_ = nl + 1 + static_cast<std::size_t>(length);
    return frame;
}

const std::string* LoadedFiles::name_of(std::string_view kind) const
{
    for (const auto& [k, name] : files)
        if (k == kind) return &name;
    return nullptr;
}

std::optional<ChildEvent> parse_child_event(const ChildFrame& frame)
{
    const std::string& name = frame.name;
    std::string_view payload = frame.payload;
    ChildEvent ev;
    if (name == "out" || name == "trace") {
        ev.kind = name == "out" ? ChildEvent::Kind::out : ChildEvent::Kind::trace;
        ev.text = frame.payload;
        return ev;
    }
    if (name == "ready") {
        // A ready frame must carry no payload.
        if (!payload.empty()) return std::nullopt;
        ev.kind = ChildEvent::Kind::ready;
        return ev;
    }
    if (name == "state") return state_event(payload);
    if (name == "loaded") return loaded_event(payload);
    if (name == "progress") return progress_event(payload);
    if (name == "ask") return ask_event(payload);
    if (name == "result") return result_event(payload);
    // Any other name gives no event.
    return std::nullopt;
}

}  // namespace orvhost::web
