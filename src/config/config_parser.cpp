// The Configuration file parser: one keyword and its arguments per line, checked and
// stored in current_config, stopping at the first faulty line.
#include "config/config_parser.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>

#include "angles/angles.h"
#include "config/config_file.h"
#include "config/config_record.h"
#include "config/config_words.h"
#include "console/console.h"
#include "console/findings.h"
#include "serial/baud_table.h"
#include "text/line_input.h"
#include "text/numbers.h"
#include "text/tokenizer.h"

namespace orvhost {

namespace {

enum : int {
    CONF_OK = 0,
    CONF_NO_NAME = -1,         // the caller gave no file name
    CONF_NOT_READ = -2,        // the file cannot be opened, or its reading failed
    CONF_BAD_KEYWORD = -7,     // the file: unknown or ambiguous keyword
    CONF_HIDDEN_ARGUMENT = -8, // the file: argument only behind a comment, or a bad icon
    CONF_BAD_ARGUMENT = -11,   // the file: any other missing or invalid argument
};

constexpr const char* comment_chars = config_comment_chars;
constexpr const char* keyword_set = config_keyword_set;
constexpr const char* standard_set = config_standard_set;
constexpr const char* rest_of_line_set = config_rest_of_line_set;
constexpr const char* icon_set = config_icon_set;
constexpr char digi_element_set[] = ", ";

constexpr std::size_t LINE_SIZE = 256;  // 255 characters per read and the terminator
constexpr std::size_t NO_COMMENT = std::numeric_limits<std::size_t>::max();
constexpr std::size_t CALL_MAX = 6;
constexpr std::size_t DIGI_SLOTS = sizeof current_config.digipath / sizeof current_config.digipath[0];
constexpr std::size_t DIGI_SLOT_SIZE = sizeof current_config.digipath[0];
constexpr std::size_t BCOMMENT_MAX = sizeof current_config.bcomment - 1;

// Feet to meters: deliberately 1/3.28 held in single precision (0.3048780560493469), not
// the exact 0.3048, so that a file keeps giving the altitude it has always given.
constexpr float FEET_TO_METERS = 1.0f / 3.28f;

using Kind = ConfigKind;

// Stores the converted value of a flag or rate keyword. The fields of the packed record are
// written only through the record, never through a pointer to one of them.
void store_field(ConfigField field, std::uint32_t value)
{
    const auto flag = static_cast<std::uint16_t>(value);
    switch (field) {
    case ConfigField::log: current_config.log = flag; break;
    case ConfigField::dropmangld: current_config.dropmangld = flag; break;
    case ConfigField::haltonerr: current_config.haltonerr = flag; break;
    case ConfigField::fixvalid: current_config.fixvalid = flag; break;
    case ConfigField::nsr: current_config.nsr = flag; break;
    case ConfigField::host_baud: current_config.host_baud = value; break;
    case ConfigField::tnc_baud: current_config.tnc_baud = value; break;
    case ConfigField::dstar_baud: current_config.dstar_baud = value; break;
    case ConfigField::none: break;
    }
}

// One line of the file while its words are taken.
struct Line {
    int number;
    const char* copy;     // the line as read, quoted by every message about it
    std::size_t comment;  // offset of its first comment character, or NO_COMMENT
    Tokenizer tok;
};

// The next argument cut with set. When there is none, or when comment_hides is set and the
// word starts behind the line's first comment character, reports the missing-argument
// finding for what, sets result (missing_code when given, else -11 none at all, -8 only
// behind the comment) and returns nullptr.
char* argument(Line& line, const char* set, const char* what, bool comment_hides, int& result, int missing_code = 0)
{
    char* word = line.tok.next(set);
    if (word != nullptr && !(comment_hides && line.tok.offset(word) > line.comment)) return word;
    result = missing_code != 0 ? missing_code : word == nullptr ? CONF_BAD_ARGUMENT : CONF_HIDDEN_ARGUMENT;
    report_finding(line.number, result, "Error: line %d: missing %s argument: %s", line.number, what, line.copy);
    return nullptr;
}

char upper(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

int store_call(Line& line)
{
    int result;
    char* word = argument(line, standard_set, "Call Sign", true, result);
    if (word == nullptr) return result;
    std::size_t len = std::strlen(word);
    if (len > CALL_MAX) {
        report_finding(line.number, CONF_BAD_ARGUMENT, "Error: line %d: invalid Call Sign argument: too long: %s", line.number, line.copy);
        return CONF_BAD_ARGUMENT;
    }
    // Only the text and its terminator are written: the bytes behind the terminator keep
    // what a longer call sign before it (or the default) left there.
    for (std::size_t i = 0; i <= len; ++i) current_config.call[i] = upper(word[i]);
    return CONF_OK;
}

int store_ssid(Line& line)
{
    int result;
    char* word = argument(line, standard_set, "SSID", true, result);
    if (word == nullptr) return result;
    std::int32_t value = to_int_auto(word);
    if (value < 0 || value > 15) {
        report_finding(line.number, CONF_BAD_ARGUMENT, "Error: line %d: invalid SSID argument range [0..15]: %d: %s", line.number, value, line.copy);
        return CONF_BAD_ARGUMENT;
    }
    current_config.ssid = static_cast<std::uint16_t>(value);
    return CONF_OK;
}

// A latitude or longitude, stored as soon as it is valid.
int store_angle(Line& line, const char* set, bool comment_hides, bool is_latitude)
{
    const char* what = is_latitude ? "Station Latitude" : "Station Longitude";
    int result;
    char* word = argument(line, set, what, comment_hides, result);
    if (word == nullptr) return result;
    double degrees = dmctodeg(word);
    if (degrees == ANGLE_ERROR) {
        report_finding(line.number, CONF_BAD_ARGUMENT, "Error: line %d: invalid %s argument: %s: %s", line.number, what, word, line.copy);
        return CONF_BAD_ARGUMENT;
    }
    // The angle parser takes any angle up to a full turn; a station off the earth's grid
    // would be beaconed as it stands.
    const int limit = is_latitude ? 90 : 180;
    if (!(degrees >= -limit && degrees <= limit)) {
        report_finding(line.number, CONF_BAD_ARGUMENT, "Error: line %d: invalid %s argument range [%d..%d]: %f: %s", line.number, what, -limit,
                   limit, degrees, line.copy);
        return CONF_BAD_ARGUMENT;
    }
    if (is_latitude)
        current_config.latitude = static_cast<float>(degrees);
    else
        current_config.longitude = static_cast<float>(degrees);
    return CONF_OK;
}

int store_position(Line& line)
{
    // The latitude is cut like a keyword, so a comment character glued to it stays part
    // of it and the angle parser judges it; only the longitude can hide behind a comment.
    int result = store_angle(line, keyword_set, false, true);
    if (result != CONF_OK) return result;
    return store_angle(line, standard_set, true, false);
}

int store_altitude(Line& line)
{
    int result;
    char* word = argument(line, standard_set, "Altitude", true, result);
    if (word == nullptr) return result;
    const char* end = nullptr;
    std::int32_t value = to_int_auto(word, &end);
    if (*end == 'f' || *end == 'F') {
        // Saturated input keeps the product within 32 bits: |value| * 0.305 < 2^31.
        value = static_cast<std::int32_t>(std::trunc(static_cast<double>(value) * static_cast<double>(FEET_TO_METERS)));
    }
    current_config.altitude = value;
    return CONF_OK;
}

int store_flag(Line& line, ConfigField store)
{
    int result;
    char* word = argument(line, standard_set, "y | n", true, result);
    if (word == nullptr) return result;
    store_field(store, std::strchr("yYtTeE1", word[0]) != nullptr ? 1 : 0);
    return CONF_OK;
}

int store_baud(Line& line, ConfigField store)
{
    int result;
    char* word = argument(line, standard_set, "Baud", true, result);
    if (word == nullptr) return result;
    std::int32_t value = to_int_dec(word);
    const BaudEntry* row = get_baud(value);
    if (row == nullptr) {
        report_finding(line.number, CONF_BAD_ARGUMENT, "Error: line %d: invalid Baud argument: %d: %s", line.number, value, line.copy);
        return CONF_BAD_ARGUMENT;
    }
    store_field(store, row->rate);
    return CONF_OK;
}

int store_dupewin(Line& line)
{
    int result;
    char* word = argument(line, standard_set, "seconds", true, result);
    if (word == nullptr) return result;
    std::int32_t value = to_int_dec(word);
    if (value < 5 || value > 500) {
        report_finding(line.number, CONF_BAD_ARGUMENT, "Error: line %d: invalid seconds argument range [5..500]: %d: %s", line.number, value,
                   line.copy);
        return CONF_BAD_ARGUMENT;
    }
    current_config.dupewin = static_cast<std::uint16_t>(value);
    return CONF_OK;
}

int store_ratelimcall(Line& line)
{
    int result;
    char* word = argument(line, standard_set, "seconds", true, result);
    if (word == nullptr) return result;
    std::int32_t value = to_int_dec(word);
    if (value < 0 || value > 65535) {
        report_finding(line.number, CONF_BAD_ARGUMENT, "Error: line %d: invalid seconds argument range [0..%d]: %d: %s", line.number, 65535, value,
                   line.copy);
        return CONF_BAD_ARGUMENT;
    }
    current_config.ratelimcall = static_cast<std::uint16_t>(value);
    return CONF_OK;
}

int store_beacon(Line& line)
{
    int result;
    char* word = argument(line, standard_set, "seconds", true, result);
    if (word == nullptr) return result;
    std::int32_t value = to_int_auto(word);
    if (value != 0 && (value < 10 || value > 65535)) {
        report_finding(line.number, CONF_BAD_ARGUMENT, "Error: line %d: invalid seconds argument range [0, %d..%d]: %d: %s", line.number, 10, 65535,
                   value, line.copy);
        return CONF_BAD_ARGUMENT;
    }
    current_config.beacon = static_cast<std::uint16_t>(value);
    return CONF_OK;
}

int store_digipath(Line& line)
{
    int result;
    char* path = argument(line, rest_of_line_set, "Digi Path", true, result);
    if (path == nullptr) return result;

    std::memset(current_config.digipath, 0, sizeof current_config.digipath);
    Tokenizer elements(path);
    int stored = 0;
    // Behind the eighth element the rest of the path is ignored.
    char* element;
    while (static_cast<std::size_t>(stored) < DIGI_SLOTS && (element = elements.next(digi_element_set)) != nullptr) {
        std::size_t len = std::strlen(element);
        if (len > DIGI_SLOT_SIZE) {
            report_finding(line.number, CONF_BAD_ARGUMENT, "Error: line %d: Digi Path[%d]: %s exceeds length %d: %s", line.number, stored + 1,
                       element, static_cast<int>(DIGI_SLOT_SIZE), line.copy);
            return CONF_BAD_ARGUMENT;
        }
        // An element of exactly eight characters fills its slot without a terminator.
        for (std::size_t i = 0; i < len; ++i) current_config.digipath[stored][i] = upper(element[i]);
        ++stored;
    }
    digipath_count = stored;
    return CONF_OK;
}

bool is_icon_symbol_id(char c)
{
    return c == '/' || c == '\\' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'j') || (c >= 'A' && c <= 'Z');
}

int store_icon(Line& line)
{
    int result;
    // A missing icon has always counted as one hidden behind a comment.
    char* word = argument(line, icon_set, "Beacon Icon", false, result, CONF_HIDDEN_ARGUMENT);
    if (word == nullptr) return result;
    if (!is_icon_symbol_id(word[0])) {
        report_finding(line.number, CONF_HIDDEN_ARGUMENT, "Error: line %d: Icon Symbol ID must be one of / \\ 0..9 a..j A..Z: %s", line.number,
                   line.copy);
        return CONF_HIDDEN_ARGUMENT;
    }
    auto code = static_cast<unsigned char>(word[1]);
    if (code < '!' || code > '~') {
        report_finding(line.number, CONF_HIDDEN_ARGUMENT, "Error: line %d: Icon Code must be in range [!..~]: %s", line.number, line.copy);
        return CONF_HIDDEN_ARGUMENT;
    }
    current_config.icon = static_cast<std::uint16_t>(static_cast<unsigned char>(word[0]) * 256 + code);
    return CONF_OK;
}

int store_bcomment(Line& line)
{
    int result;
    char* text = argument(line, rest_of_line_set, "Beacon Comment", true, result);
    if (text == nullptr) return result;
    std::memset(current_config.bcomment, 0, sizeof current_config.bcomment);
    std::memcpy(current_config.bcomment, text, std::min(std::strlen(text), BCOMMENT_MAX));
    return CONF_OK;
}

int handle(const ConfigKeyword& keyword, Line& line)
{
    switch (keyword.kind) {
    case Kind::call: return store_call(line);
    case Kind::ssid: return store_ssid(line);
    case Kind::position: return store_position(line);
    case Kind::lat: return store_angle(line, keyword_set, false, true);
    case Kind::lon: return store_angle(line, keyword_set, false, false);
    case Kind::altitude: return store_altitude(line);
    case Kind::flag: return store_flag(line, keyword.field);
    case Kind::baud: return store_baud(line, keyword.field);
    case Kind::dupewin: return store_dupewin(line);
    case Kind::ratelimcall: return store_ratelimcall(line);
    case Kind::digipath: return store_digipath(line);
    case Kind::beacon: return store_beacon(line);
    case Kind::icon: return store_icon(line);
    case Kind::bcomment: return store_bcomment(line);
    }
    return CONF_BAD_KEYWORD;
}


// The parser, on a file or on text in memory alike.
int process_lines(LineSource& source, const char* file_name)
{
    char buf[LINE_SIZE];
    // Windows editors may start the file with a byte order mark; it is no part of line 1.
    skip_byte_order_mark(source);
    int got = read_piece(source, buf, sizeof buf);
    // A stream that opens but cannot be read at all is treated as a file that cannot be
    // opened: nothing is changed.
    if (got < 0 && source.failed()) {
        report_finding(0, CONF_NOT_READ, "Error: cannot open %s", file_name);
        return CONF_NOT_READ;
    }
    reset_config();

    int items = 0;
    int number = 0;
    for (; got >= 0; got = read_piece(source, buf, sizeof buf)) {
        std::size_t len = strip_line_end(buf);
        char copy[LINE_SIZE];
        std::memcpy(copy, buf, len + 1);
        const char* comment = std::strpbrk(buf, comment_chars);
        Line line{++number, copy, comment != nullptr ? static_cast<std::size_t>(comment - buf) : NO_COMMENT, Tokenizer(buf)};

        const char* word = line.tok.next(keyword_set);
        if (word == nullptr || std::strchr(comment_chars, word[0]) != nullptr) continue;

        int row = match_word(word, config_keywords, [](const ConfigKeyword& k) { return k.name; });
        if (row == MATCH_AMBIGUOUS) {
            report_finding(line.number, CONF_BAD_KEYWORD, "Error: line %d: Ambiguous command: %s: %s", line.number, word, line.copy);
            return CONF_BAD_KEYWORD;
        }
        if (row == MATCH_NONE) {
            report_finding(line.number, CONF_BAD_KEYWORD, "Error: line %d: command %s invalid: %s", line.number, word, line.copy);
            return CONF_BAD_KEYWORD;
        }
        ++items;
        FindingLine at(line.number);
        int result = handle(config_keywords[row], line);
        if (result != CONF_OK) return result;
    }
    // A read that fails part-way must not pass for the end of the file: the lines behind
    // the failure would be silently missing from a configuration marked as processed.
    if (source.failed()) {
        report_finding(0, CONF_NOT_READ, "Error: cannot read %s after line %d", file_name, number);
        return CONF_NOT_READ;
    }
    config_processed = 1;
    out_printf("Configuration items processed %d\n", items);
    return CONF_OK;
}

}  // namespace

int conf_process_stream(std::FILE* fp, const char* file_name)
{
    LineSource source(fp);
    return process_lines(source, file_name);
}

int conf_process_text(const char* text, std::size_t len, const char* file_name)
{
    if (file_name == nullptr || (text == nullptr && len != 0)) {
        out_puts("conf_process_text: Error: invalid param\n");
        return CONF_NO_NAME;
    }
    LineSource source(text, len);
    return process_lines(source, file_name);
}

int conf_process(const char* file_name)
{
    if (file_name == nullptr) {
        out_puts("conf_process: Error: param rfp is invalid\n");
        return CONF_NO_NAME;
    }
    std::FILE* fp = open_text_file(file_name);
    if (fp == nullptr) {
        report_finding(0, CONF_NOT_READ, "Error: cannot open %s", file_name);
        return CONF_NOT_READ;
    }
    int result = conf_process_stream(fp, file_name);
    std::fclose(fp);
    return result;
}

}  // namespace orvhost
