// The Rules file parser: one rule or one implicit-action setting per line, compiled into
// rule_table, stopping at the first faulty line with a message that names and shows it.
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <utility>

#include "angles/angles.h"
#include "config/config_record.h"
#include "console/console.h"
#include "console/findings.h"
#include "rules/rule_record.h"
#include "rules/rule_words.h"
#include "rules/rules.h"
#include "text/line_input.h"
#include "text/numbers.h"
#include "text/tokenizer.h"

namespace orvhost {

RuleTable rule_table = {};
int rules_processed = 0;
int rules_count = 0;
std::uint16_t rules_implicit_action = IMPLICIT_PASS;

bool rules_ready() { return rules_processed != 0; }

const void* rule_block()
{
    return rule_table;
}

namespace {

// Every result of a run: 0, or the fault that ended it. The command loop only asks whether
// it is non-zero; the values stay as the program has always returned them, so that a
// script or a test that tells faults apart by number keeps working. Arguments cut short by
// the line's end and by a comment give different codes; a few faults share one.
enum RulesResult : int {
    RULES_OK = 0,
    RULES_NO_NAME = -1,       // caller passed no file name
    RULES_CANNOT_OPEN = -2,   // the file could not be opened (or is a directory)
    RULES_BAD_ACTION = -3,    // the first word is not an action
    RULES_READ_ERROR = -4,    // the file failed part-way through reading
    RULES_NO_COMMAND = -5,    // the second word lies in the comment
    RULES_LIMIT = -6,         // more than MAX_RULES rule and implicit lines
    RULES_BAD_COMMAND = -7,   // the second word is no command, or more than one
    RULES_NO_ARGUMENTS = -71, // the line ends after the action word

    // destin and source
    RULES_DESTIN_IN_COMMENT = -8,
    RULES_SSID_RANGE = -9,
    RULES_DESTIN_TOO_LONG = -10,
    RULES_DESTIN_MISSING = -11,
    RULES_SOURCE_TOO_LONG = -11,
    RULES_SOURCE_IN_COMMENT = -12,
    RULES_SOURCE_MISSING = -13,

    // circle
    RULES_RADIUS_IN_COMMENT = -14,
    RULES_RADIUS_NOT_POSITIVE = -16,
    RULES_CIRCLE_LATITUDE_IN_COMMENT = -17,
    RULES_CIRCLE_LATITUDE_RANGE = -19,
    RULES_CIRCLE_LONGITUDE_IN_COMMENT = -20,
    RULES_CIRCLE_LONGITUDE_RANGE = -22,
    RULES_CIRCLE_LONGITUDE_MISSING = -23,
    RULES_CIRCLE_LATITUDE_MISSING = -24,
    RULES_RADIUS_MISSING = -25,

    // compass
    RULES_DIRECTION_IN_COMMENT = -26,
    RULES_DIRECTION_INVALID = -27,
    RULES_COMPASS_LATITUDE_IN_COMMENT = -29,
    RULES_COMPASS_LATITUDE_RANGE = -31,
    RULES_COMPASS_LONGITUDE_IN_COMMENT = -32,
    RULES_COMPASS_LONGITUDE_RANGE = -34,
    RULES_COMPASS_LONGITUDE_MISSING = -35,
    RULES_COMPASS_LATITUDE_MISSING = -36,
    RULES_DIRECTION_MISSING = -37,

    // rectangle
    RULES_LATITUDE1_IN_COMMENT = -38,
    RULES_LATITUDE1_RANGE = -40,
    RULES_LONGITUDE1_IN_COMMENT = -41,
    RULES_LONGITUDE1_RANGE = -43,
    RULES_LATITUDE2_IN_COMMENT = -44,
    RULES_LATITUDE2_RANGE = -46,
    RULES_LONGITUDE2_IN_COMMENT = -47,
    RULES_LONGITUDE2_RANGE = -49,
    RULES_LONGITUDE2_MISSING = -50,
    RULES_LATITUDE2_MISSING = -51,
    RULES_LONGITUDE1_MISSING = -52,
    RULES_LATITUDE1_MISSING = -53,

    // sector
    RULES_ANGLE1_IN_COMMENT = -54,
    RULES_ANGLE1_RANGE = -57,
    RULES_ANGLE2_IN_COMMENT = -58,
    RULES_ANGLE2_RANGE = -60,
    RULES_INNER_IN_COMMENT = -61,
    RULES_INNER_INVALID = -62,
    RULES_OUTER_NOT_BEYOND_INNER = -66,
    RULES_INNER_MISSING = -67,
    RULES_ANGLE2_MISSING = -68,
    RULES_ANGLE1_MISSING = -69,
};

constexpr const char* comment_chars = rule_comment_chars;
constexpr const char* word_separators = rule_word_separators;
constexpr const char* call_separators = rule_call_separators;
constexpr const char* coordinate_separators = rule_coordinate_separators;
constexpr const char* last_coordinate_separators = rule_last_coordinate_separators;
constexpr const char* range_separators = rule_range_separators;

bool is_comment_char(char c)
{
    return c != '\0' && std::strchr(comment_chars, c) != nullptr;
}

// Where the line being compiled came from, for the messages.
struct LineContext {
    const char* file;
    int line;
    const char* text;  // the line without its line end, before it was cut into words
};

// Reports "Error: file[line]: <detail>:" with the line quoted below it, and returns code.
[[gnu::format(printf, 3, 4)]] int fail(const LineContext& at, RulesResult code, const char* detail, ...)
{
    va_list args;
    va_start(args, detail);
    std::string text = format_text("Error: %s[%d]: ", at.file, at.line) + vformat_text(detail, args) + ":";
    va_end(args);
    report_finding(Finding{at.line, code, std::move(text), at.text, true, true});
    return code;
}

enum class Found { word, none, in_comment };

// Cuts the arguments of one rule line. A word that starts at or after the line's first
// comment character counts as missing, with a code of its own.
class ArgCursor {
public:
    ArgCursor(Tokenizer& tok, std::size_t comment) : tok_(tok), comment_(comment) {}

    Found take(const char* separators, char*& word)
    {
        word = tok_.next(separators);
        if (word == nullptr) return Found::none;
        return tok_.offset(word) >= comment_ ? Found::in_comment : Found::word;
    }

private:
    Tokenizer& tok_;
    std::size_t comment_;
};

// One latitude, longitude or angle argument: how it is cut, its range and its faults.
struct AngleArg {
    const char* separators;
    RulesResult none_code;
    RulesResult comment_code;
    const char* missing;        // message for both kinds of missing word
    double low, high;           // inclusive
    RulesResult range_code;
    const char* range_format;   // takes the value with %f
};

constexpr AngleArg circle_latitude = {coordinate_separators, RULES_CIRCLE_LATITUDE_MISSING,
                                      RULES_CIRCLE_LATITUDE_IN_COMMENT, "missing Latitude", -90, 90,
                                      RULES_CIRCLE_LATITUDE_RANGE,
                                      "invalid Latitude range [-90..90]: %f"};
constexpr AngleArg circle_longitude = {last_coordinate_separators, RULES_CIRCLE_LONGITUDE_MISSING,
                                       RULES_CIRCLE_LONGITUDE_IN_COMMENT, "missing Longitude", -180, 180,
                                       RULES_CIRCLE_LONGITUDE_RANGE,
                                       "invalid Longitude range [-180..180]: %f"};
constexpr AngleArg compass_latitude = {coordinate_separators, RULES_COMPASS_LATITUDE_MISSING,
                                       RULES_COMPASS_LATITUDE_IN_COMMENT, "missing Latitude", -90, 90,
                                       RULES_COMPASS_LATITUDE_RANGE,
                                       "invalid Latitude range [-90..90]: %f"};
constexpr AngleArg compass_longitude = {last_coordinate_separators, RULES_COMPASS_LONGITUDE_MISSING,
                                        RULES_COMPASS_LONGITUDE_IN_COMMENT, "missing Longitude", -180, 180,
                                        RULES_COMPASS_LONGITUDE_RANGE,
                                        "invalid Longitude range [-180..180]: %f"};
constexpr AngleArg rectangle_corners[4] = {
    {coordinate_separators, RULES_LATITUDE1_MISSING, RULES_LATITUDE1_IN_COMMENT, "missing Latitude1", -90, 90,
     RULES_LATITUDE1_RANGE, "invalid Latitude1 range [-90..90]: %f"},
    {coordinate_separators, RULES_LONGITUDE1_MISSING, RULES_LONGITUDE1_IN_COMMENT, "missing Longitude1", -180, 180,
     RULES_LONGITUDE1_RANGE,
     "invalid Longitude1 range [-180..180]: %f"},
    {coordinate_separators, RULES_LATITUDE2_MISSING, RULES_LATITUDE2_IN_COMMENT, "missing Latitude2", -90, 90,
     RULES_LATITUDE2_RANGE, "invalid Latitude2 range [-90..90]: %f"},
    {last_coordinate_separators, RULES_LONGITUDE2_MISSING, RULES_LONGITUDE2_IN_COMMENT, "missing Longitude2", -180,
     180, RULES_LONGITUDE2_RANGE,
     "invalid Longitude2 range [-180..180]: %f"},
};
constexpr AngleArg sector_angle1 = {coordinate_separators, RULES_ANGLE1_MISSING, RULES_ANGLE1_IN_COMMENT,
                                    "missing Angle1", 0, 360, RULES_ANGLE1_RANGE,
                                    "invalid Angle1, range [0..360]: %f"};
constexpr AngleArg sector_angle2 = {coordinate_separators, RULES_ANGLE2_MISSING, RULES_ANGLE2_IN_COMMENT,
                                    "missing Angle2", 0, 360, RULES_ANGLE2_RANGE,
                                    "invalid Angle2, range [0..360]: %f"};

// Reads one angle argument into out; 0 or the failure code.
int read_angle(const LineContext& at, ArgCursor& args, const AngleArg& arg, float& out)
{
    char* word = nullptr;
    switch (args.take(arg.separators, word)) {
    case Found::none:
        return fail(at, arg.none_code, "%s", arg.missing);
    case Found::in_comment:
        return fail(at, arg.comment_code, "%s", arg.missing);
    case Found::word:
        break;
    }
    // The angle parser reports text it cannot read and returns ANGLE_ERROR, which fails
    // every range below; written this way round, a NaN fails too.
    double value = dmctodeg(word);
    if (!(value >= arg.low && value <= arg.high)) return fail(at, arg.range_code, arg.range_format, value);
    out = static_cast<float>(value);
    return RULES_OK;
}

int compile_call(const LineContext& at, ArgCursor& args, RuleRecord& rule)
{
    const bool destin = rule.kind == RULE_DESTIN;
    char* word = nullptr;
    switch (args.take(call_separators, word)) {
    case Found::none:
        return destin ? fail(at, RULES_DESTIN_MISSING, "missing Destination") : fail(at, RULES_SOURCE_MISSING, "missing Source");
    case Found::in_comment:
        return destin ? fail(at, RULES_DESTIN_IN_COMMENT, "missing Destination string") : fail(at, RULES_SOURCE_IN_COMMENT, "missing Source string");
    case Found::word:
        break;
    }

    // An asterisk takes precedence over a hyphen: a wildcard call never carries an SSID.
    if (word[0] == '*') {
        rule.flags |= MOD_WILDCARD | MOD_ANY;
        return RULES_OK;
    }
    if (char* star = std::strchr(word, '*')) {
        rule.flags |= MOD_WILDCARD;
        *star = '\0';
    } else if (char* hyphen = std::strchr(word, '-')) {
        *hyphen = '\0';
        std::int32_t ssid = to_int_dec(hyphen + 1);
        if (ssid < 0 || ssid > 15) return fail(at, RULES_SSID_RANGE, "invalid SSID range [0..15]: %d", static_cast<int>(ssid));
        rule.flags |= MOD_SSID;
        rule.call_rule.ssid = static_cast<std::uint8_t>(ssid);
    }

    // The call keeps the case it was typed in; six characters fill the field with no NUL.
    std::size_t length = std::strlen(word);
    if (length > sizeof rule.call_rule.call)
        return destin ? fail(at, RULES_DESTIN_TOO_LONG, "Destination is too long: %s", word) : fail(at, RULES_SOURCE_TOO_LONG, "Source is too long: %s", word);
    std::memcpy(rule.call_rule.call, word, length);
    return RULES_OK;
}

int compile_circle(const LineContext& at, ArgCursor& args, RuleRecord& rule)
{
    char* word = nullptr;
    switch (args.take(word_separators, word)) {
    case Found::none:
        return fail(at, RULES_RADIUS_MISSING, "missing Radius");
    case Found::in_comment:
        return fail(at, RULES_RADIUS_IN_COMMENT, "missing Range");
    case Found::word:
        break;
    }
    // Decimal only: hexadecimal or the word inf would reach the device as a radius nobody
    // wrote. Tested as stored, so that a radius too small for single precision cannot
    // reach the device as 0.
    double radius = to_real_dec(word);
    float stored = to_single(radius);
    if (!(stored > 0)) return fail(at, RULES_RADIUS_NOT_POSITIVE, "invalid Circle Radius, must be > 0: %f", radius);
    rule.circle.radius.value = stored;

    float latitude = 0, longitude = 0;
    if (int rc = read_angle(at, args, circle_latitude, latitude)) return rc;
    rule.circle.latitude.value = latitude;
    if (int rc = read_angle(at, args, circle_longitude, longitude)) return rc;
    rule.circle.longitude.value = longitude;
    return RULES_OK;
}

// Direction words are matched whole, without regard to case: NNE is no direction.
int direction_code(const char* word)
{
    for (int code = 1; code <= DIRECTION_COUNT; ++code) {
        const char* name = direction_names[code];
        if (std::strlen(word) == std::strlen(name) && is_prefix_nocase(word, name)) return code;
    }
    return 0;
}

int compile_compass(const LineContext& at, ArgCursor& args, RuleRecord& rule)
{
    char* word = nullptr;
    switch (args.take(word_separators, word)) {
    case Found::none:
        return fail(at, RULES_DIRECTION_MISSING, "missing Compass Direction");
    case Found::in_comment:
        return fail(at, RULES_DIRECTION_IN_COMMENT, "missing Direction");
    case Found::word:
        break;
    }
    int code = direction_code(word);
    if (code == 0) return fail(at, RULES_DIRECTION_INVALID, "invalid compass Direction %s", word);
    rule.compass.direction = static_cast<std::uint8_t>(code);

    float latitude = 0, longitude = 0;
    if (int rc = read_angle(at, args, compass_latitude, latitude)) return rc;
    rule.compass.latitude.value = latitude;
    if (int rc = read_angle(at, args, compass_longitude, longitude)) return rc;
    rule.compass.longitude.value = longitude;
    return RULES_OK;
}

int compile_rectangle(const LineContext& at, ArgCursor& args, RuleRecord& rule)
{
    RealArg* corners[4] = {&rule.rectangle.latitude1, &rule.rectangle.longitude1, &rule.rectangle.latitude2,
                           &rule.rectangle.longitude2};
    for (int i = 0; i < 4; ++i) {
        float value = 0;
        if (int rc = read_angle(at, args, rectangle_corners[i], value)) return rc;
        corners[i]->value = value;
    }
    return RULES_OK;
}

int compile_sector(const LineContext& at, ArgCursor& args, RuleRecord& rule)
{
    float angle1 = 0, angle2 = 0;
    if (int rc = read_angle(at, args, sector_angle1, angle1)) return rc;
    rule.sector.angle1.value = angle1;
    if (int rc = read_angle(at, args, sector_angle2, angle2)) return rc;
    rule.sector.angle2.value = angle2;

    char* word = nullptr;
    switch (args.take(range_separators, word)) {
    case Found::none:
        return fail(at, RULES_INNER_MISSING, "missing Inner Range");
    case Found::in_comment:
        return fail(at, RULES_INNER_IN_COMMENT, "missing Inner Range");
    case Found::word:
        break;
    }
    // A leading digit keeps signs, points and words such as inf or nan out of the inner range.
    if (word[0] < '0' || word[0] > '9') return fail(at, RULES_INNER_INVALID, "invalid or missing Inner Range");
    float inner = to_single(to_real_dec(word));
    rule.sector.inner_range.value = inner;

    // The outer range is optional; 0 stands for none.
    if (args.take(range_separators, word) != Found::word) return RULES_OK;
    // Compared as stored, like the radius: an outer range that rounds to the inner one in
    // single precision would reach the device as an empty ring. Decimal only, as the
    // radius: inf is no outer range.
    double outer = to_real_dec(word);
    float stored = to_single(outer);
    if (!(stored > inner)) return fail(at, RULES_OUTER_NOT_BEYOND_INNER, "invalid Outer Range, must be > Inner Range: %f", outer);
    rule.sector.outer_range.value = stored;
    return RULES_OK;
}

int compile_rule(const LineContext& at, ArgCursor& args, RuleRecord& rule)
{
    switch (rule.kind) {
    case RULE_DESTIN:
    case RULE_SOURCE:
        return compile_call(at, args, rule);
    case RULE_CIRCLE:
        return compile_circle(at, args, rule);
    case RULE_COMPASS:
        return compile_compass(at, args, rule);
    case RULE_RECTANGLE:
        return compile_rectangle(at, args, rule);
    case RULE_SECTOR:
        return compile_sector(at, args, rule);
    default:
        return fail(at, RULES_BAD_COMMAND, "command %c invalid", rule.kind);
    }
}

}  // namespace

void reset_rules()
{
    rules_implicit_action = IMPLICIT_PASS;
    rules_count = 0;
    rules_processed = 0;
    std::memset(rule_table, 0, sizeof rule_table);
}

namespace {

// Compiles the lines of an open file; leaves rule_count and rules_processed as the result
// demands.
int compile_file(LineSource& source, const char* name)
{
    char line[256];
    char text[sizeof line];
    int line_counter = 0;
    int counted = 0;         // rule lines and implicit lines, the lines the limit applies to
    int implicit_lines = 0;

    // Windows editors may start the file with a byte order mark; it is no part of line 1.
    skip_byte_order_mark(source);
    while (read_piece(source, line, sizeof line) >= 0) {
        // The messages show the true line number however long the file; only the record's
        // 16-bit line_number field has to stop at its largest value.
        if (line_counter < INT_MAX) ++line_counter;
        strip_line_end(line);
        std::memcpy(text, line, sizeof text);
        const LineContext at = {name, line_counter, text};
        const std::size_t comment = std::strcspn(line, comment_chars);

        Tokenizer tok(line);
        const char* action_word = tok.next(word_separators);
        if (action_word == nullptr || is_comment_char(action_word[0])) continue;  // blank or comment line
        int action = match_word(action_word, rule_actions, [](const RuleAction& row) { return row.name; });
        if (action < 0) return fail(at, RULES_BAD_ACTION, "action %s invalid", action_word);

        const char* command_word = tok.next(word_separators);
        if (command_word == nullptr) return fail(at, RULES_NO_ARGUMENTS, "missing arguments");
        if (is_comment_char(command_word[0])) return fail(at, RULES_NO_COMMAND, "missing command");
        // The limit comes before the command word is looked at, so a line over the limit
        // fails the same way whatever its command.
        if (counted >= MAX_RULES) return fail(at, RULES_LIMIT, "rule limit (%d) exceeded", MAX_RULES);
        int row = match_word(command_word, rule_keywords, [](const RuleKeyword& k) { return k.name; });
        if (row == MATCH_AMBIGUOUS) return fail(at, RULES_BAD_COMMAND, "command %s ambiguous", command_word);
        if (row == MATCH_NONE) return fail(at, RULES_BAD_COMMAND, "command %s invalid", command_word);

        const std::uint8_t action_value = rule_actions[action].value;
        const char code = rule_keywords[row].code;
        if (code == CMD_SET_IMPLICIT || code == CMD_IMPLICIT_PASS || code == CMD_IMPLICIT_DROP) {
            bool drop = code == CMD_IMPLICIT_DROP || (code == CMD_SET_IMPLICIT && action_value == ACTION_DROP);
            rules_implicit_action = drop ? IMPLICIT_DROP : IMPLICIT_PASS;
            ++counted;
            ++implicit_lines;
            continue;
        }

        RuleRecord& rule = rule_table[counted - implicit_lines];
        rule.kind = code;
        rule.flags = action_value;
        rule.line_number = static_cast<std::int16_t>(line_counter < INT16_MAX ? line_counter : INT16_MAX);
        ArgCursor args(tok, comment);
        FindingLine reading(line_counter);
        if (int rc = compile_rule(at, args, rule)) return rc;
        ++counted;
    }

    if (source.failed()) {
        report_finding(0, RULES_READ_ERROR, "Error: cannot read %s", name);
        return RULES_READ_ERROR;
    }
    const int rules = counted - implicit_lines;
    rules_count = rules;
    out_printf("Rules processed %d, implicit %d\n", rules, implicit_lines);
    rules_processed = 1;
    return RULES_OK;
}

}  // namespace

int rules_process(const char* rfp)
{
    if (rfp == nullptr) {
        out_puts("rules_process: Error: param rfp is invalid\n");
        return RULES_NO_NAME;
    }
    // Refused before the rule state changes, a directory like any file that cannot be read.
    std::FILE* fp = open_text_file(rfp);
    if (fp == nullptr) {
        report_finding(0, RULES_CANNOT_OPEN, "Error: cannot open %s", rfp);
        return RULES_CANNOT_OPEN;
    }
    reset_rules();
    LineSource source(fp);
    int result = compile_file(source, rfp);
    std::fclose(fp);
    return result;
}

int rules_process_text(const char* text, std::size_t len, const char* file_name)
{
    if (file_name == nullptr || (text == nullptr && len != 0)) {
        out_puts("rules_process_text: Error: invalid param\n");
        return RULES_NO_NAME;
    }
    reset_rules();
    LineSource source(text, len);
    return compile_file(source, file_name);
}

}  // namespace orvhost
