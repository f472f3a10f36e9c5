#include "web/hints.h"

#include <cctype>
#include <cstdlib>
#include <optional>

namespace orvhost::web {

namespace {

constexpr std::string_view COMMENT_CHARS = "#/;";

// The lines of a text as the parsers number them: one per line feed, the line end and a
// carriage return before it removed. (A line over 255 characters, which the parsers take in
// pieces, gets no hints.)
std::vector<std::string_view> split_lines(std::string_view text)
{
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        std::size_t lf = text.find('\n');
        std::string_view line = text.substr(0, lf);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (lf == std::string_view::npos) break;
        text = text.substr(lf + 1);
    }
    return lines;
}

// Cuts the next token from line at pos: separators of the set before it are skipped, it
// runs to the next separator, which is consumed. nullopt when none is left.
struct Token {
    std::string_view text;
    std::size_t start;
};
std::optional<Token> cut(std::string_view line, std::size_t& pos, std::string_view set)
{
    while (pos < line.size() && set.find(line[pos]) != std::string_view::npos) ++pos;
    if (pos >= line.size()) return std::nullopt;
    std::size_t start = pos;
    while (pos < line.size() && set.find(line[pos]) == std::string_view::npos) ++pos;
    Token t{line.substr(start, pos - start), start};
    if (pos < line.size()) ++pos;
    return t;
}

bool iequal_prefix(std::string_view word, std::string_view name)
{
    if (word.empty() || word.size() > name.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(word[i])) != name[i]) return false;
    return true;
}

// The one name of the list that word is a beginning of, or "" when none or several are.
std::string_view match(std::string_view word, std::initializer_list<std::string_view> names)
{
    std::string_view found;
    int count = 0;
    for (std::string_view n : names) {
        if (iequal_prefix(word, n)) {
            found = n;
            ++count;
        }
    }
    return count == 1 ? found : std::string_view{};
}

// The length of the number at the start of a token as the parser reads it: blanks, a sign,
// then decimal digits, or with automatic base 0x and hex digits or 0 and octal digits.
std::size_t number_length(std::string_view token, bool automatic, int& base)
{
    std::size_t i = 0;
    while (i < token.size() && (token[i] == ' ' || token[i] == '\t')) ++i;
    if (i < token.size() && (token[i] == '+' || token[i] == '-')) ++i;
    base = 10;
    auto digits = [&](auto ok) {
        std::size_t start = i;
        while (i < token.size() && ok(token[i])) ++i;
        return i > start;
    };
    if (automatic && i + 1 < token.size() && token[i] == '0' && (token[i + 1] == 'x' || token[i + 1] == 'X') &&
        i + 2 < token.size() && std::isxdigit(static_cast<unsigned char>(token[i + 2]))) {
        base = 16;
        i += 2;
        digits([](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
        return i;
    }
    if (automatic && i < token.size() && token[i] == '0') {
        base = 8;
        digits([](char c) { return c >= '0' && c <= '7'; });
        return i;
    }
    if (!digits([](char c) { return c >= '0' && c <= '9'; })) return 0;
    return i;
}

void number_hints(std::vector<Hint>& out, int line, std::string_view keyword, std::string_view token, bool automatic,
                  bool feet)
{
    int base = 10;
    std::size_t n = number_length(token, automatic, base);
    if (n == 0) return;  // no number: the parser's own message says so, or it takes 0
    std::string number(token.substr(0, n));
    long value = std::strtol(number.c_str(), nullptr, base == 10 ? 10 : 0);
    std::string_view rest = token.substr(n);
    if (base == 8) {
        // "09" or "010": the decimal digits the operator wrote, read in octal.
        std::size_t digits = n;
        while (digits < token.size() && token[digits] >= '0' && token[digits] <= '9') ++digits;
        if (digits >= 2 && token.substr(0, digits).find_first_not_of("0+- \t") != std::string_view::npos) {
            out.push_back({line, std::string(keyword) + " " + std::string(token.substr(0, digits)) +
                                     ": a leading zero makes the number octal, so it is read as " +
                                     std::to_string(value)});
        }
        rest = token.substr(digits);
    }
    if (feet && !rest.empty() && (rest.front() == 'f' || rest.front() == 'F')) rest.remove_prefix(1);
    if (!rest.empty()) {
        out.push_back({line, std::string(keyword) + " " + std::string(token) + " is read as " + std::to_string(value) +
                                 ": the text after the number (" + std::string(rest) + ") is ignored"});
    }
}

}  // namespace

std::vector<Hint> config_hints(std::string_view text)
{
    std::vector<Hint> out;
    int number = 0;
    for (std::string_view line : split_lines(text)) {
        ++number;
        if (line.size() > 255) continue;
        std::size_t pos = 0;
        auto word = cut(line, pos, " \t,");
        if (!word || COMMENT_CHARS.find(word->text.front()) != std::string_view::npos) continue;
        std::string_view keyword =
            match(word->text, {"call", "ssid", "position", "base", "lat", "lon", "altitude", "log", "dropmangld",
                               "haltonerr", "fixvalid", "host", "tnc", "dstar", "nsr", "dupewin", "ratelimcall",
                               "digipath", "beacon", "icon", "bcomment"});
        if (keyword.empty()) continue;
        std::size_t comment = line.find_first_of(COMMENT_CHARS);
        if (keyword == "bcomment") {
            auto arg = cut(line, pos, "#/;\t");
            if (arg && (comment == std::string_view::npos || arg->start < comment) &&
                (arg->text.front() == ' ' || arg->text.front() == ','))
                out.push_back({number, "the beacon comment keeps the blanks at its start: \"" + std::string(arg->text) +
                                           "\""});
            continue;
        }
        bool automatic = keyword == "ssid" || keyword == "altitude" || keyword == "beacon";
        bool decimal = keyword == "host" || keyword == "tnc" || keyword == "dstar" || keyword == "dupewin" ||
                       keyword == "ratelimcall";
        if (!automatic && !decimal) continue;
        auto arg = cut(line, pos, "#/; \t,");
        if (!arg || (comment != std::string_view::npos && arg->start >= comment)) continue;
        number_hints(out, number, keyword, arg->text, automatic, keyword == "altitude");
    }
    return out;
}

std::vector<Hint> rules_hints(std::string_view text, int failed_line)
{
    std::vector<Hint> out;
    int number = 0;
    int implicit_line = 0;
    std::string implicit_word;
    for (std::string_view line : split_lines(text)) {
        ++number;
        if (line.size() > 255) continue;
        if (failed_line > 0 && number >= failed_line) break;
        std::size_t pos = 0;
        auto action = cut(line, pos, " \t,");
        if (!action || COMMENT_CHARS.find(action->text.front()) != std::string_view::npos) continue;
        std::string_view action_name = match(action->text, {"drop", "pass", "implicit"});
        auto command = cut(line, pos, " \t,");
        if (action_name.empty() || !command) continue;
        std::string_view name = match(command->text, {"implicit", "pass", "drop", "destin", "dst", "source", "src",
                                                      "circle", "compass", "rectangle", "sector"});
        if (name.empty()) continue;
        // The separators of each argument, in order (the outer range of a sector is optional).
        std::vector<std::string_view> sets;
        if (name == "implicit" || name == "pass" || name == "drop") {
            implicit_line = number;
            implicit_word = name == "implicit" ? (action_name == "drop" ? "drop" : "pass") : std::string(name);
        } else if (name == "destin" || name == "dst" || name == "source" || name == "src") {
            sets = {"#/; \t,"};
        } else if (name == "circle" || name == "compass") {
            sets = {" \t,", "\t,", "#/;\t,"};
        } else if (name == "rectangle") {
            sets = {"\t,", "\t,", "\t,", "#/;\t,"};
        } else {
            sets = {"\t,", "\t,", "#/; \t,", "#/; \t,"};
        }
        std::size_t comment = line.find_first_of(COMMENT_CHARS);
        std::size_t end = comment == std::string_view::npos ? line.size() : comment;
        bool complete = true;
        for (std::size_t i = 0; i < sets.size(); ++i) {
            auto arg = cut(line, pos, sets[i]);
            if (!arg || arg->start >= end) {
                // Only a sector's outer range may be left out.
                complete = name == "sector" && i + 1 == sets.size();
                break;
            }
        }
        if (!complete || pos >= end) continue;
        std::string_view rest = line.substr(pos, end - pos);
        std::size_t first = rest.find_first_not_of(" \t,");
        if (first == std::string_view::npos) continue;
        rest = rest.substr(first);
        while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t')) rest.remove_suffix(1);
        out.push_back({number, "the words after the last argument are ignored: \"" + std::string(rest) + "\""});
    }
    if (failed_line > 0 && implicit_line > 0)
        out.push_back({failed_line, "the file failed, but line " + std::to_string(implicit_line) +
                                        " has set the implicit action to " + implicit_word + ", and that stays"});
    return out;
}

}  // namespace orvhost::web
