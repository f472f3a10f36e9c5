#include "web/hints.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "config/config_words.h"
#include "rules/rule_words.h"
#include "text/numbers.h"
#include "text/tokenizer.h"

namespace orvhost::web {

namespace {

// The lines of a text as the parsers number them: one per line feed, the line end and a
// carriage return before it removed. (A line over 255 characters, which the parsers take in
// pieces, gets no hints.)
std::vector<std::string> split_lines(std::string_view text)
{
    std::vector<std::string> lines;
    while (!text.empty()) {
        std::size_t lf = text.find('\n');
        std::string_view line = text.substr(0, lf);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.emplace_back(line);
        if (lf == std::string_view::npos) break;
        text = text.substr(lf + 1);
    }
    return lines;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Where the first comment character of a line stands, or its length when it has none.
std::size_t comment_offset(const std::string& line, const char* comment_chars)
{
    return std::min(line.find_first_of(comment_chars), line.size());
}

// A number read the way the parser reads it (to_int_auto or to_int_dec), with the text
// that follows it and a leading zero that makes it octal.
void number_hints(std::vector<Hint>& out, int line, const char* keyword, const char* token, bool automatic, bool feet)
{
    const char* end = nullptr;
    const std::int32_t value = automatic ? to_int_auto(token, &end) : to_int_dec(token, &end);
    const char* digits = token + std::strspn(token, " \t");
    if (*digits == '+' || *digits == '-') ++digits;
    if (end == token) {
        // No number: on a line the parser read to its end, it took 0 without a word.
        if (*digits != '\0')
            out.push_back({line, std::string(keyword) + " " + std::string(token) + " holds no number and is read as 0"});
        return;
    }
    std::string_view whole(token);
    std::string_view rest(end);
    if (automatic && digits[0] == '0' && is_digit(digits[1])) {
        // "09" or "010": the decimal digits the operator wrote, read in octal.
        const char* last = digits;
        while (is_digit(*last)) ++last;
        std::string_view written(token, static_cast<std::size_t>(last - token));
        if (written.find_first_not_of("0+- \t") != std::string_view::npos) {
            out.push_back({line, std::string(keyword) + " " + std::string(written) +
                                     ": a leading zero makes the number octal, so it is read as " +
                                     std::to_string(value)});
        }
        rest = std::string_view(last);
    }
    if (feet && !rest.empty() && (rest.front() == 'f' || rest.front() == 'F')) rest.remove_prefix(1);
    if (!rest.empty()) {
        out.push_back({line, std::string(keyword) + " " + std::string(whole) + " is read as " + std::to_string(value) +
                                 ": the text after the number (" + std::string(rest) + ") is ignored"});
    }
}

// Whether the angle reader spoke on line (its details come as findings of code 0, before the
// parser's own message for the line).
bool angle_reader_spoke(const std::vector<Finding>& findings, int line)
{
    return std::any_of(findings.begin(), findings.end(), [&](const Finding& f) { return f.line == line && f.code == 0; });
}

// The angle reader refuses an angle beyond a full turn with a message that names
// [-180..180]; the bound it applies is 360 degrees either way.
void angle_bound_hint(std::vector<Hint>& out, const std::vector<Finding>& findings, int line)
{
    for (const Finding& f : findings) {
        if (f.line != line || f.code != 0 || f.text.rfind("Error: deg ", 0) != 0) continue;
        out.push_back({line, "the angle reader takes angles from -360 to 360 degrees, whatever its message says of "
                             "[-180..180]; this one lies beyond a full turn"});
        return;
    }
}

// "39.7392", "-104.99": a number with one point, which the angle reader takes for a Dotted
// angle (degrees.minutes.fraction) that lacks its second point.
bool plain_decimal(std::string_view word)
{
    if (!word.empty() && (word.front() == '-' || word.front() == '+')) word.remove_prefix(1);
    const std::size_t point = word.find('.');
    if (point == std::string_view::npos || point == 0 || point + 1 == word.size()) return false;
    return word.find_first_not_of("0123456789.") == std::string_view::npos && word.find('.', point + 1) == std::string_view::npos;
}

}  // namespace

std::vector<Hint> config_hints(std::string_view text, int failed_line, const std::vector<Finding>& findings)
{
    std::vector<Hint> out;
    int number = 0;
    for (std::string& line : split_lines(text)) {
        ++number;
        if (failed_line > 0 && number > failed_line) break;
        if (line.size() > 255) continue;
        if (number == failed_line) {
            // The line the parser refused: only what its findings show.
            if (!angle_reader_spoke(findings, number)) break;
            angle_bound_hint(out, findings, number);
            Tokenizer tok(line.data());
            const char* word = tok.next(config_keyword_set);
            int row = word != nullptr ? match_word(word, config_keywords, [](const ConfigKeyword& k) { return k.name; }) : -1;
            if (row < 0) break;
            const ConfigKind kind = config_keywords[row].kind;
            if (kind != ConfigKind::lat && kind != ConfigKind::lon) break;
            const char* arg = tok.next(config_standard_set);
            if (arg != nullptr && plain_decimal(arg)) {
                out.push_back({number, std::string(config_keywords[row].name) + " " + arg +
                                           ": a number with one point is read as a Dotted angle, which needs two; "
                                           "for decimal degrees write " + arg + "d"});
            }
            break;
        }
        const std::size_t comment = comment_offset(line, config_comment_chars);
        Tokenizer tok(line.data());
        const char* word = tok.next(config_keyword_set);
        if (word == nullptr || std::strchr(config_comment_chars, word[0]) != nullptr) continue;
        int row = match_word(word, config_keywords, [](const ConfigKeyword& k) { return k.name; });
        if (row < 0) continue;
        const ConfigKeyword& keyword = config_keywords[row];
        if (keyword.kind == ConfigKind::bcomment) {
            const char* arg = tok.next(config_rest_of_line_set);
            if (arg != nullptr && tok.offset(arg) < comment && (arg[0] == ' ' || arg[0] == ','))
                out.push_back({number, "the beacon comment keeps the blanks at its start: \"" + std::string(arg) + "\""});
            continue;
        }
        const bool automatic = config_number_is_automatic(keyword.kind);
        const bool decimal = keyword.kind == ConfigKind::baud || keyword.kind == ConfigKind::dupewin ||
                             keyword.kind == ConfigKind::ratelimcall;
        if (!automatic && !decimal) continue;
        const char* arg = tok.next(config_standard_set);
        if (arg == nullptr || tok.offset(arg) >= comment) continue;
        number_hints(out, number, keyword.name, arg, automatic, keyword.kind == ConfigKind::altitude);
    }
    return out;
}

namespace {

const RuleArguments* arguments_of(char kind)
{
    for (const RuleArguments& a : rule_arguments)
        if (a.kind == kind) return &a;
    return nullptr;
}

bool sets_implicit(char code)
{
    return code == CMD_SET_IMPLICIT || code == CMD_IMPLICIT_PASS || code == CMD_IMPLICIT_DROP;
}

// Whether argument i of a rule of this kind is a distance in miles (a circle's radius, a
// sector's ranges), which the parser reads as a decimal number up to the first other character.
bool is_distance(char kind, int i)
{
    return (kind == RULE_CIRCLE && i == 0) || (kind == RULE_SECTOR && i >= 2);
}

// A distance followed by other text ("25x", "50km"): the number is taken, the rest ignored.
void distance_hint(std::vector<Hint>& out, int line, const char* arg)
{
    const char* end = nullptr;
    (void)to_real_dec(arg, &end);
    if (end == arg) return;  // no number: the parser refuses it or reads 0, its message says
    std::string_view rest(end);
    while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t')) rest.remove_suffix(1);
    if (rest.empty()) return;
    const std::string written(arg, static_cast<std::size_t>(end - arg));
    out.push_back({line, written + std::string(rest) + " is read as " + written +
                             " miles: the text after the number (" + std::string(rest) + ") is ignored"});
}

// The words a rule or implicit line carries behind its last argument, which the parser
// passes over; empty when there are none (or the line is incomplete, the parser's to judge).
// A distance argument with text after its number adds its hint to out.
std::string ignored_words(const std::string& line, Tokenizer& tok, const RuleArguments* args, std::vector<Hint>& out,
                          int number)
{
    const std::size_t end = comment_offset(line, rule_comment_chars);
    const int count = args != nullptr ? args->count : 0;
    for (int i = 0; i < count; ++i) {
        const char* arg = tok.next(args->separators[i]);
        if (arg == nullptr || tok.offset(arg) >= end) {
            // Only a sector's outer range may be left out.
            if (args->last_optional && i + 1 == count) break;
            return {};
        }
        if (is_distance(args->kind, i)) distance_hint(out, number, arg);
    }
    const std::size_t pos = tok.consumed();
    if (pos >= end) return {};
    std::string rest = line.substr(pos, end - pos);
    std::size_t first = rest.find_first_not_of(" \t,");
    if (first == std::string::npos) return {};
    rest.erase(0, first);
    while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t')) rest.pop_back();
    return rest;
}

// A rule line refused after the angle reader spoke, whose last angle has blanks behind it:
// the last angle is cut at a tab, a comma or a comment character, not at a blank, so the
// blanks become part of the angle and the reader cannot read it.
void blank_after_last_angle_hint(std::vector<Hint>& out, const std::string& line, int number)
{
    const std::size_t comment = comment_offset(line, rule_comment_chars);
    std::string body = line.substr(0, comment);
    const std::size_t last = body.find_last_not_of(' ');
    if (last == std::string::npos || last + 1 == body.size()) return;
    const std::size_t start = body.find_last_of(" \t,", last);
    std::string angle = body.substr(start == std::string::npos ? 0 : start + 1, last + 1 - (start == std::string::npos ? 0 : start + 1));
    if (comment < line.size()) {
        out.push_back({number, "the blanks after the last angle (" + angle + ") make it unreadable: end the angle with a "
                               "comma before the comment, as in \"" + angle + ", " + line.substr(comment) + "\""});
    } else {
        out.push_back({number, "the blanks after the last angle (" + angle + ") make it unreadable: remove them, or "
                               "end the angle with a comma"});
    }
}

}  // namespace

std::vector<Hint> rules_hints(std::string_view text, int failed_line, const std::vector<Finding>& findings)
{
    std::vector<Hint> out;
    int number = 0;
    int implicit_line = 0;
    const char* implicit_word = "";
    for (std::string& line : split_lines(text)) {
        ++number;
        if (line.size() > 255) continue;
        if (failed_line > 0 && number > failed_line) break;
        if (number == failed_line) {
            // The line the parser refused: only what its findings show.
            if (angle_reader_spoke(findings, number)) {
                angle_bound_hint(out, findings, number);
                blank_after_last_angle_hint(out, line, number);
            }
            break;
        }
        const std::string original = line;
        Tokenizer tok(line.data());
        const char* action_word = tok.next(rule_word_separators);
        if (action_word == nullptr || std::strchr(rule_comment_chars, action_word[0]) != nullptr) continue;
        int action = match_word(action_word, rule_actions, [](const RuleAction& a) { return a.name; });
        const char* command_word = tok.next(rule_word_separators);
        if (action < 0 || command_word == nullptr) continue;
        int row = match_word(command_word, rule_keywords, [](const RuleKeyword& k) { return k.name; });
        if (row < 0) continue;
        const char code = rule_keywords[row].code;
        if (sets_implicit(code)) {
            implicit_line = number;
            const bool drop = code == CMD_IMPLICIT_DROP ||
                              (code == CMD_SET_IMPLICIT && rule_actions[action].value == ACTION_DROP);
            implicit_word = drop ? "drop" : "pass";
        }
        std::string rest = ignored_words(original, tok, sets_implicit(code) ? nullptr : arguments_of(code), out, number);
        if (!rest.empty()) out.push_back({number, "the words after the last argument are ignored: \"" + rest + "\""});
    }
    if (failed_line > 0 && implicit_line > 0)
        out.push_back({failed_line, "the file failed, but line " + std::to_string(implicit_line) +
                                        " has set the implicit action to " + implicit_word + ", and that stays"});
    return out;
}

}  // namespace orvhost::web
