/*
 * Checks what reaches the workbench's local HTTP server and reads and writes its JSON. check_gate
 * tests the Host, Origin and Sec-Fetch-Site headers. It then looks for a token in the query
 * through split_target and parse_query, and for the session cookie through find_cookies. The
 * *_problem functions return an empty string for an acceptable name, port or line, and a message
 * otherwise. JsonParser reads a body into a Json tree by recursive descent, and append_json_string
 * writes text back as a JSON string.
 */
#include "web/request.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace orvhost::web {

// Every byte is looked at even after a difference, so the time depends on the length only and not
// on where the first wrong byte sits. A length mismatch returns at once.
bool constant_time_equal(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

namespace {

int hex_value(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Percent-decoding; in a query '+' is a blank, as forms write it.
std::optional<std::string> decode(std::string_view text, bool plus_is_blank)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '%') {
            // A '%' needs two more characters, so "ab%4" fails here rather than reading past the
            // end.
            if (i + 2 >= text.size()) return std::nullopt;
            int hi = hex_value(text[i + 1]);
            int lo = hex_value(text[i + 2]);
            if (hi < 0 || lo < 0) return std::nullopt;
            // "%2F" gives 2 * 16 + 15 = 47, which is '/'. The decoded byte is kept whatever it is,
            // NUL included.
            out += static_cast<char>(hi * 16 + lo);
            i += 2;
        } else if (c == '+' && plus_is_blank) {
            out += ' ';
        } else {
            out += c;
        }
    }
    return out;
}

std::string_view trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

}  // namespace

// A pair without '=' gets an empty value ("a&b=1" gives a="" and b="1"). An empty pair from "&&"
// or a trailing '&' is skipped. A bad percent escape or a name given twice fails the whole query.
std::optional<std::map<std::string, std::string>> parse_query(std::string_view query)
{
    std::map<std::string, std::string> out;
    while (!query.empty()) {
        std::size_t amp = query.find('&');
        std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
        if (pair.empty()) continue;
        std::size_t eq = pair.find('=');
        auto name = decode(pair.substr(0, eq), true);
        auto value = decode(eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1), true);
        if (!name || !value) return std::nullopt;
        // Refusing duplicates means "token=x&token=y" yields no query at all, so check_gate never
        // has to pick one of two tokens.
        if (!out.emplace(std::move(*name), std::move(*value)).second) return std::nullopt;
    }
    return out;
}

// Each header is cut at ';' and each piece is trimmed of blanks and tabs. Pieces without '=' are
// skipped. Every value whose trimmed name equals name is kept, in header order.
std::vector<std::string> find_cookies(const std::vector<std::string_view>& cookie_headers, std::string_view name)
{
    std::vector<std::string> out;
    for (std::string_view header : cookie_headers) {
        while (!header.empty()) {
            std::size_t semi = header.find(';');
            std::string_view pair = trim(header.substr(0, semi));
            header = semi == std::string_view::npos ? std::string_view{} : header.substr(semi + 1);
            std::size_t eq = pair.find('=');
            if (eq == std::string_view::npos) continue;
            if (trim(pair.substr(0, eq)) == name) out.emplace_back(trim(pair.substr(eq + 1)));
        }
    }
    return out;
}

// The port is part of the name because browsers keep cookies per host, not per port. Workbenches
// on two ports of one machine therefore keep separate sessions.
std::string session_cookie_name(unsigned port)
{
    return "orvhost_session_" + std::to_string(port);
}

// Only the path is percent-decoded, with '+' left as it is. The query stays raw for parse_query,
// which decodes after splitting on '&' and '=', so an encoded '&' stays inside its value.
std::optional<Target> split_target(std::string_view target)
{
    if (target.empty() || target.front() != '/') return std::nullopt;
    std::size_t q = target.find('?');
    auto path = decode(target.substr(0, q), false);
    if (!path) return std::nullopt;
    // A NUL inside the path would cut it short wherever a C function meets it.
    if (path->find('\0') != std::string::npos) return std::nullopt;
    Target t;
    t.path = std::move(*path);
    if (q != std::string_view::npos) t.query = std::string(target.substr(q + 1));
    return t;
}

GateResult check_gate(const GateRequest& request, const GateSecrets& secrets)
{
    GateResult result;
    const std::string port = std::to_string(secrets.port);
    if (request.host.size() != 1 ||
        (request.host[0] != "127.0.0.1:" + port && request.host[0] != "localhost:" + port)) {
        result.reason = "this server answers only to the address it printed (Host header)";
        return result;
    }
    // A request without Origin goes on. Two Origin headers, or one naming another address or port,
    // are refused.
    if (request.origin.size() > 1 ||
        (request.origin.size() == 1 && request.origin[0] != "http://127.0.0.1:" + port &&
         request.origin[0] != "http://localhost:" + port)) {
        result.reason = "requests from another site are refused (Origin header)";
        return result;
    }
    // One cross-site value among the Sec-Fetch-Site headers is enough to refuse the request.
    for (std::string_view site : request.sec_fetch_site) {
        if (site == "cross-site") {
            result.reason = "requests from another site are refused (Sec-Fetch-Site header)";
            return result;
        }
    }

    // A target that does not split, or a query that does not parse, only skips the token check;
    // the cookie may still let the request in.
    auto target = split_target(request.target);
    if (target) {
        auto query = parse_query(target->query);
        if (query) {
            auto token = query->find("token");
            // An empty secret token matches nothing, so "token=" with no value never passes.
            if (token != query->end() && !secrets.token.empty() && constant_time_equal(token->second, secrets.token)) {
                result.verdict = GateVerdict::by_token;
                return result;
            }
        }
    }
    // Every cookie of the name is tried, each in constant time: a stale one that another
    // page pushed in front of ours does not lock the user out.
    bool matched = false;
    for (const std::string& cookie : find_cookies(request.cookie, session_cookie_name(secrets.port)))
        matched = (!secrets.session.empty() && constant_time_equal(cookie, secrets.session)) || matched;
    if (matched) {
        result.verdict = GateVerdict::by_cookie;
        return result;
    }
    result.reason = "open the address orvhost printed at start: it holds the token";
    return result;
}

std::string file_name_problem(std::string_view name)
{
    // The checks run in order, and the first one that fails gives the message.
    if (name.empty()) return "no file name given";
    if (name.size() > 255) return "the file name is too long";
    if (name == "." || name == "..") return "the name must be a file in the folder";
    if (name.front() == '.') return "names starting with a dot are refused";
    for (char c : name) {
        auto u = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\') return "the name must not hold a path separator";
        if (u < 0x20 || u == 0x7f) return "the name must not hold control characters";
        if (c == ':') return "the name must not hold a colon";
    }
    // This runs after the character loop, so "a..b" with no separator is still refused.
    if (name.find("..") != std::string_view::npos) return "the name must not hold '..'";
    // Windows opens a device, not a file, for these names whatever their extension, and
    // drops a trailing dot or blank; refused everywhere so that a folder means the same
    // on both systems.
    if (name.back() == '.' || name.back() == ' ') return "the name must not end in a dot or a blank";
    // The stem is the text before the first dot, upper-cased and stripped of trailing blanks. "nul
    // .txt" gives "NUL" and "com1.log" gives "COM1", and both are refused.
    std::string stem(name.substr(0, name.find('.')));
    for (char& c : stem) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    while (!stem.empty() && stem.back() == ' ') stem.pop_back();
    static const char* const reserved[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    for (const char* r : reserved)
        if (stem == r) return "the name is reserved for a device";
    // Refuses COM or LPT followed by exactly one digit: "LPT9" is refused, while "COM10" has five
    // characters and passes.
    if (stem.size() == 4 && (stem.compare(0, 3, "COM") == 0 || stem.compare(0, 3, "LPT") == 0) &&
        stem[3] >= '0' && stem[3] <= '9')
        return "the name is reserved for a device";
    return "";
}

std::string command_port_problem(std::string_view port)
{
    if (port.empty()) return "no port given";
    if (port.size() > COMMAND_LINE_MAX) return "the port name is too long";
    for (char c : port) {
        auto u = static_cast<unsigned char>(c);
        // Codes below 0x21 take in the blank along with the control characters.
        if (u < 0x21 || u == 0x7f || c == ',') return "a port is one word: no blank, comma or control character";
    }
    return "";
}

std::string command_name_problem(std::string_view name)
{
    if (std::string problem = file_name_problem(name); !problem.empty()) return problem;
    // A comma is refused on top of the file-name rules, because the console command line would cut
    // the name there.
    if (name.find(',') != std::string_view::npos) return "a comma would end the file name on the command line";
    return "";
}

std::string command_line_problem(std::string_view line)
{
    if (line.size() <= COMMAND_LINE_MAX) return "";
    return "the command line would be " + std::to_string(line.size()) + " characters long, and the console reads " +
           std::to_string(COMMAND_LINE_MAX) + " at most: use a shorter name";
}

std::string load_problem(std::string_view name, std::string_view kind)
{
    // Each kind maps to the console command that loads it. An unknown kind gives no command and so
    // no problem at all.
    std::string_view command = kind == "config" ? "configure " : kind == "rules" ? "rules " : kind == "hex" ? "firmware 1 " : "";
    if (command.empty()) return "";
    if (std::string problem = command_name_problem(name); !problem.empty()) return problem;
    // The limit counts the command word with its blank, so after "rules " a name may take
    // COMMAND_LINE_MAX minus 6 bytes.
    if (command.size() + name.size() > COMMAND_LINE_MAX)
        return "the name is too long for a command line: at most " + std::to_string(COMMAND_LINE_MAX - command.size()) +
               " bytes";
    return "";
}

// ---- JSON ----

const Json* Json::member(std::string_view key) const
{
    // Members are searched in order, so when a key is given twice the first one wins. A value that
    // is not an object has no members and gives null.
    if (type != Type::object) return nullptr;
    for (const auto& [k, v] : members)
        if (k == key) return &v;
    return nullptr;
}

namespace {

// The top value is at depth 0. Anything nested more than 64 levels below it fails with its own
// message instead of growing the stack further.
constexpr int MAX_DEPTH = 64;

class JsonParser {
public:
    explicit JsonParser(std::string_view text) : s_(text) {}

    std::optional<Json> parse(std::string& error)
    {
        Json v;
        if (!value(v, 0)) {
            // Only the depth check sets error_; every other failure reports plain "malformed
            // JSON".
            error = error_.empty() ? "malformed JSON" : error_;
            return std::nullopt;
        }
        blanks();
        if (pos_ != s_.size()) {
            error = "malformed JSON: text after the value";
            return std::nullopt;
        }
        return v;
    }

private:
    void blanks()
    {
        while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r'))
            ++pos_;
    }
    // word is consumed only on an exact match at the current position. Otherwise pos_ stays put so
    // that value can try the next form.
    bool literal(std::string_view word)
    {
        if (s_.substr(pos_, word.size()) != word) return false;
        pos_ += word.size();
        return true;
    }
    bool value(Json& v, int depth)
    {
        if (depth > MAX_DEPTH) {
            error_ = "malformed JSON: nested too deep";
            return false;
        }
        blanks();
        if (pos_ >= s_.size()) return false;
        char c = s_[pos_];
        if (c == '{') return object(v, depth);
        if (c == '[') return array(v, depth);
        if (c == '"') {
            v.type = Json::Type::string;
            return string(v.string);
        }
        if (literal("null")) {
            v.type = Json::Type::null;
            return true;
        }
        if (literal("true")) {
            v.type = Json::Type::boolean;
            v.boolean = true;
            return true;
        }
        if (literal("false")) {
            v.type = Json::Type::boolean;
            return true;
        }
        return number(v);
    }
    bool digits()
    {
        std::size_t start = pos_;
        while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
        return pos_ > start;
    }
    // Follows the JSON number grammar. A leading zero stands alone, so in "012" only "0" is read
    // and parse then fails on the text after it. A leading '+' or a bare ".5" fails.
    bool number(Json& v)
    {
        std::size_t start = pos_;
        if (pos_ < s_.size() && s_[pos_] == '-') ++pos_;
        if (pos_ < s_.size() && s_[pos_] == '0') {
            ++pos_;
        } else if (!digits()) {
            return false;
        }
        if (pos_ < s_.size() && s_[pos_] == '.') {
            ++pos_;
            if (!digits()) return false;
        }
        if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
            ++pos_;
            if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
            if (!digits()) return false;
        }
        std::string text(s_.substr(start, pos_ - start));
        v.type = Json::Type::number;
        // strtod gives infinity for a value such as 1e999, which json_integer later refuses as not
        // finite.
        v.number = std::strtod(text.c_str(), nullptr);
        return true;
    }
    static void utf8(std::string& out, unsigned cp)
    {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    bool hex4(unsigned& cp)
    {
        if (s_.size() - pos_ < 4) return false;
        cp = 0;
        for (int i = 0; i < 4; ++i) {
            int h = hex_value(s_[pos_ + static_cast<std::size_t>(i)]);
            if (h < 0) return false;
            cp = cp * 16 + static_cast<unsigned>(h);
        }
        pos_ += 4;
        return true;
    }
    bool string(std::string& out)
    {
        ++pos_;  // the opening quote
        while (pos_ < s_.size()) {
            auto c = static_cast<unsigned char>(s_[pos_++]);
            if (c == '"') return true;
            if (c < 0x20) return false;
            if (c != '\\') {
                out += static_cast<char>(c);
                continue;
            }
            if (pos_ >= s_.size()) return false;
            char e = s_[pos_++];
            switch (e) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                unsigned cp = 0;
                if (!hex4(cp)) return false;
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    unsigned low = 0;
                    if (!literal("\\u") || !hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                    return false;
                }
                utf8(out, cp);
                break;
            }
            default:
                return false;
            }
        }
        return false;
    }
    bool array(Json& v, int depth)
    {
        ++pos_;
        v.type = Json::Type::array;
        blanks();
        if (pos_ < s_.size() && s_[pos_] == ']') {
            ++pos_;
            return true;
        }
        // Items are separated by single commas. "[1,]" fails because value finds ']' where an item
        // should start.
        for (;;) {
            Json item;
            if (!value(item, depth + 1)) return false;
            v.items.push_back(std::move(item));
            blanks();
            if (pos_ >= s_.size()) return false;
            if (s_[pos_] == ']') {
                ++pos_;
                return true;
            }
            if (s_[pos_++] != ',') return false;
        }
    }
    bool object(Json& v, int depth)
    {
        ++pos_;
        v.type = Json::Type::object;
        blanks();
        if (pos_ < s_.size() && s_[pos_] == '}') {
            ++pos_;
            return true;
        }
        for (;;) {
            blanks();
            // Keys must be strings. Members keep their order, and a repeated key is stored again.
            if (pos_ >= s_.size() || s_[pos_] != '"') return false;
            std::string key;
            if (!string(key)) return false;
            blanks();
            if (pos_ >= s_.size() || s_[pos_++] != ':') return false;
            Json item;
            if (!value(item, depth + 1)) return false;
            v.members.push_back({std::move(key), std::move(item)});
            blanks();
            if (pos_ >= s_.size()) return false;
            if (s_[pos_] == '}') {
                ++pos_;
                return true;
            }
            if (s_[pos_++] != ',') return false;
        }
    }

    std::string_view s_;
    std::size_t pos_ = 0;
    std::string error_;
};

// Length of the valid UTF-8 sequence at the start of s, or 0 when it is not one.
std::size_t utf8_length(std::string_view s)
{
    auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char c = b(0);
    std::size_t n;
    unsigned cp;
    if (c < 0x80) return 1;
    // C0 and C1 are not accepted as lead bytes, since they could only start overlong two-byte
    // forms.
    if (c >= 0xC2 && c <= 0xDF) { n = 2; cp = c & 0x1F; }
    else if (c >= 0xE0 && c <= 0xEF) { n = 3; cp = c & 0x0F; }
    else if (c >= 0xF0 && c <= 0xF4) { n = 4; cp = c & 0x07; }
    else return 0;
    if (s.size() < n) return 0;
    for (std::size_t i = 1; i < n; ++i) {
        if ((b(i) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b(i) & 0x3F);
    }
    // Overlong three- and four-byte forms, code points past U+10FFFF and UTF-16 surrogates are
    // refused. E2 82 AC gives 3, and the overlong E0 80 80 gives 0.
    if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return n;
}

}  // namespace

std::optional<Json> parse_json(std::string_view text, std::string& error)
{
    return JsonParser(text).parse(error);
}

// Accepts only a finite whole number within [low, high]. 3.0 in [0, 10] gives 3, while 3.5 or 11
// gives nothing.
std::optional<std::int64_t> json_integer(const Json& value, std::int64_t low, std::int64_t high)
{
    if (value.type != Json::Type::number) return std::nullopt;
    double d = value.number;
    if (!std::isfinite(d) || d != std::floor(d)) return std::nullopt;
    if (d < static_cast<double>(low) || d > static_cast<double>(high)) return std::nullopt;
    return static_cast<std::int64_t>(d);
}

void append_json_string(std::string& out, std::string_view text)
{
    out += '"';
    for (std::size_t i = 0; i < text.size();) {
        auto c = static_cast<unsigned char>(text[i]);
        // Valid UTF-8 sequences are copied as they are. A byte that starts none is taken as
        // Latin-1, so a lone 0xE9 becomes C3 A9 and the output stays valid UTF-8.
        if (c >= 0x80) {
            std::size_t n = utf8_length(text.substr(i));
            if (n > 0) {
                out.append(text.substr(i, n));
                i += n;
            } else {
                // Latin-1: U+0080..U+00FF in two bytes.
                out += static_cast<char>(0xC0 | (c >> 6));
                out += static_cast<char>(0x80 | (c & 0x3F));
                ++i;
            }
            continue;
        }
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20 || c == 0x7f) {
                char esc[8];
                std::snprintf(esc, sizeof esc, "\\u%04x", static_cast<unsigned>(c));
                out += esc;
            } else if (c == '<') {
                // Never "</script>" in a JSON text, wherever it ends up.
                out += "\\u003c";
            } else {
                out += static_cast<char>(c);
            }
        }
        ++i;
    }
    out += '"';
}

// Returns the text quoted and escaped, in the form ports_json splices into its output.
std::string json_string(std::string_view text)
{
    std::string out;
    append_json_string(out, text);
    return out;
}

}  // namespace orvhost::web
