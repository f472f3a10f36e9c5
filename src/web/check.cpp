/*
 * Runs the configuration or rules parser on text taken from a request and builds the JSON answer
 * by hand. check_request validates the body and picks config_answer or rules_answer. Each of these
 * runs its parser with a FindingCollector catching findings and capture_console catching printed
 * text, then captures the display command's output, serialises the stored records and adds hints.
 * Both answers carry the same keys, with "rules" or "fields" left empty where they do not apply.
 * Both reset the shared global records at the end, so one check cannot carry over into the next.
 */
#include "web/check.h"

#include <algorithm>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "config/config_file.h"
#include "config/config_record.h"
#include "console/findings.h"
#include "rules/rule_record.h"
#include "rules/rules.h"
#include "web/capture.h"
#include "web/hints.h"

namespace orvhost::web {

namespace {

// A single-precision value as the shortest text that reads back as the same float, so the
// page sees exactly what the device receives; a value that is not finite has no JSON form.
std::string json_float(float v)
{
    // JSON has no literal for NaN or the infinities, so they become null.
    if (!std::isfinite(v)) return "null";
    char buf[32];
    // Without a precision, to_chars writes the shortest form that reads back as this float; 32
    // bytes hold any such text.
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

// Shows n bytes in memory order as lowercase hex pairs separated by single spaces, such as "01 00
// ff"; n of 0 gives an empty string.
std::string wire_bytes(const void* p, std::size_t n)
{
    std::string out;
    const auto* b = static_cast<const unsigned char*>(p);
    // Room for a space, two hex digits and the NUL.
    char hex[4];
    for (std::size_t i = 0; i < n; ++i) {
        std::snprintf(hex, sizeof hex, i == 0 ? "%02x" : " %02x", static_cast<unsigned>(b[i]));
        out += hex;
    }
    return out;
}

std::string bounded_text(const char* p, std::size_t n)
{
    // strnlen stops at the first NUL or after n bytes, so a fixed-size field filled to its full
    // length is read only within its bounds.
    return std::string(p, strnlen(p, n));
}

// Splits at line feeds: a final line feed adds no empty last line, inner empty lines are kept, and
// so "a\n\nb\n" gives "a", "" and "b"; an empty text gives no lines.
std::vector<std::string> split_lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t lf = text.find('\n', start);
        if (lf == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, lf - start));
        start = lf + 1;
    }
    return lines;
}

// Collects the parsers' findings on this thread while it lives.
class FindingCollector final : public FindingSink {
public:
    // The constructor installs this collector as the sink and keeps the one it replaces; the
    // destructor puts that one back, so collectors nest.
    FindingCollector() : previous_(set_finding_sink(this)) {}
    ~FindingCollector() override { set_finding_sink(previous_); }
    // Copying is refused because each copy would restore the previous sink again when destroyed.
    FindingCollector(const FindingCollector&) = delete;
    FindingCollector& operator=(const FindingCollector&) = delete;

    void found(const Finding& finding) override { findings.push_back(finding); }

    std::vector<Finding> findings;

private:
    FindingSink* previous_;
};

// An answer stays a few hundred KiB whatever text it checks: the first messages and hints,
// and the start of what the parser printed, are what an editor can show; the rest is said
// to be left out.
constexpr std::size_t LIST_LIMIT = 500;
// 64 KiB of console text.
constexpr std::size_t CONSOLE_LIMIT = 64u << 10;

template <typename Item>
void append_list(std::string& s, const char* name, const std::vector<Item>& items)
{
    s += ",\"";
    s += name;
    s += "\":[";
    // Only the first LIST_LIMIT items are written. One more entry, carrying the line of the first
    // item left out, says how many were left out: with 503 items, 500 are listed and a 501st reads
    // "... and 3 more from this line on".
    std::size_t shown = std::min(items.size(), LIST_LIMIT);
    for (std::size_t i = 0; i < shown; ++i) {
        if (i > 0) s += ',';
        s += "{\"line\":" + std::to_string(items[i].line) + ",\"text\":" + json_string(items[i].text) + "}";
    }
    if (shown < items.size())
        s += ",{\"line\":" + std::to_string(items[shown].line) + ",\"text\":" +
             json_string("... and " + std::to_string(items.size() - shown) + " more from this line on") + "}";
    s += "]";
}

void append_messages(std::string& s, const std::vector<Finding>& messages) { append_list(s, "messages", messages); }

void append_hints(std::string& s, const std::vector<Hint>& hints) { append_list(s, "hints", hints); }

// What the parser printed, cut after its first CONSOLE_LIMIT bytes.
std::string console_json(const std::string& console)
{
    // Longer output keeps its first 65536 bytes and ends with a note of how many bytes were cut;
    // for example, 70000 bytes end in "[... 4464 more bytes]".
    if (console.size() <= CONSOLE_LIMIT) return json_string(console);
    return json_string(console.substr(0, CONSOLE_LIMIT) + "\n[... " + std::to_string(console.size() - CONSOLE_LIMIT) +
                       " more bytes]\n");
}

int run_config_parser(const std::string& text, const std::string& name, std::string& console,
                      std::vector<Finding>& findings)
{
    // The configuration record goes back to its defaults first, so the text is parsed as a fresh
    // file would be.
    reset_config();
    int result = 0;
    // The collector must exist before the parse starts so that every finding is caught; it
    // restores the previous sink when this function returns, after the findings are moved out.
    FindingCollector collector;
    console = capture_console([&] { result = conf_process_text(text.data(), text.size(), name.c_str()); });
    findings = std::move(collector.findings);
    return result;
}

int run_rules_parser(const std::string& text, const std::string& name, std::string& console,
                     std::vector<Finding>& findings)
{
    // Unlike run_config_parser, this does not reset the configuration; rules_answer does that
    // before calling it.
    int result = 0;
    FindingCollector collector;
    console = capture_console([&] { result = rules_process_text(text.data(), text.size(), name.c_str()); });
    findings = std::move(collector.findings);
    return result;
}

// Lists the members of the current configuration record in order, each with its display text and
// the bytes it holds.
std::string config_fields()
{
    const ConfigRecord& c = current_config;
    std::string s = ",\"fields\":[";
    bool first = true;
    auto field = [&](const char* name, const std::string& text, const void* p, std::size_t n) {
        if (!first) s += ',';
        first = false;
        s += "{\"field\":" + json_string(name) + ",\"text\":" + json_string(text) + ",\"wire\":" +
             json_string(wire_bytes(p, n)) + "}";
    };
    // Members of the packed record are copied out before their address is taken.
    auto u32 = [&](const char* name, std::uint32_t v) { field(name, std::to_string(v), &v, sizeof v); };
    auto i32 = [&](const char* name, std::int32_t v) { field(name, std::to_string(v), &v, sizeof v); };
    auto u16 = [&](const char* name, std::uint16_t v) { field(name, std::to_string(v), &v, sizeof v); };
    auto f32 = [&](const char* name, float v) {
        char text[64];
        // The text shows six decimals, while the wire bytes carry the exact float.
        std::snprintf(text, sizeof text, "%.6f", static_cast<double>(v));
        field(name, text, &v, sizeof v);
    };
    u32("host_baud", c.host_baud);
    u32("dstar_baud", c.dstar_baud);
    u32("tnc_baud", c.tnc_baud);
    i32("altitude", c.altitude);
    f32("latitude", c.latitude);
    f32("longitude", c.longitude);
    field("call", bounded_text(c.call, sizeof c.call), c.call, sizeof c.call);
    u16("ssid", c.ssid);
    u16("device_param34", c.device_param34);
    u16("device_param36", c.device_param36);
    u16("device_param38", c.device_param38);
    u16("device_param40", c.device_param40);
    u16("nsr", c.nsr);
    u16("use_dstar_baud", c.use_dstar_baud);
    u16("dupewin", c.dupewin);
    u16("beacon", c.beacon);
    {
        std::uint16_t icon = c.icon;
        // The icon's two bytes are shown as two characters, high byte first; a zero high byte
        // empties the text, while the wire still shows both bytes.
        char text[3] = {static_cast<char>((icon >> 8) & 0xFF), static_cast<char>(icon & 0xFF), 0};
        field("icon", text, &icon, sizeof icon);
    }
    u16("log", c.log);
    u16("haltonerr", c.haltonerr);
    u16("dropmangld", c.dropmangld);
    u16("fixvalid", c.fixvalid);
    u16("pass_no_position", c.pass_no_position);
    u16("ratelimcall", c.ratelimcall);
    {
        std::uint16_t a = c.implicit_action;
        // IMPLICIT_DROP and IMPLICIT_PASS show as "d" and "p"; any other value shows as its
        // number.
        field("implicit_action", a == IMPLICIT_DROP ? "d" : a == IMPLICIT_PASS ? "p" : std::to_string(a), &a, sizeof a);
    }
    u16("rule_count", c.rule_count);
    u16("device_param68", c.device_param68);
    {
        std::string path;
        // The digipath count is clamped to 0 through 8 before indexing; the wire bytes cover the
        // whole digipath member whatever the count.
        int count = digipath_count < 0 ? 0 : digipath_count > 8 ? 8 : digipath_count;
        for (int i = 0; i < count; ++i) {
            if (i > 0) path += ',';
            path += bounded_text(c.digipath[i], sizeof c.digipath[i]);
        }
        field("digipath", path, c.digipath, sizeof c.digipath);
    }
    field("bcomment", bounded_text(c.bcomment, sizeof c.bcomment), c.bcomment, sizeof c.bcomment);
    s += "]";
    return s;
}

// Sets kind to the rule kind's JSON name and returns the rule's arguments as a JSON object; the
// arguments are copied out of the record first.
std::string rule_values(const RuleRecord& r, const char*& kind)
{
    switch (r.kind) {
    case RULE_DESTIN:
    case RULE_SOURCE: {
        kind = r.kind == RULE_DESTIN ? "destin" : "source";
        const CallRuleArgs a = r.call_rule;
        // ssid is null unless MOD_SSID is set in the flags; wildcard and any come from
        // MOD_WILDCARD and MOD_ANY.
        return "{\"call\":" + json_string(bounded_text(a.call, sizeof a.call)) +
               ",\"ssid\":" + ((r.flags & MOD_SSID) ? std::to_string(a.ssid) : std::string("null")) +
               ",\"wildcard\":" + ((r.flags & MOD_WILDCARD) ? "true" : "false") +
               ",\"any\":" + ((r.flags & MOD_ANY) ? "true" : "false") + "}";
    }
    case RULE_CIRCLE: {
        kind = "circle";
        const CircleRuleArgs a = r.circle;
        return "{\"radius\":" + json_float(a.radius.value) + ",\"lat\":" + json_float(a.latitude.value) +
               ",\"lon\":" + json_float(a.longitude.value) + "}";
    }
    case RULE_COMPASS: {
        kind = "compass";
        const CompassRuleArgs a = r.compass;
        // Index 0, and any direction above 8, show as "?".
        static const char* const names[] = {"?", "N", "NE", "E", "SE", "S", "SW", "W", "NW"};
        return "{\"lat\":" + json_float(a.latitude.value) + ",\"lon\":" + json_float(a.longitude.value) +
               ",\"direction\":" + std::to_string(a.direction) +
               ",\"name\":" + json_string(a.direction <= 8 ? names[a.direction] : "?") + "}";
    }
    case RULE_RECTANGLE: {
        kind = "rectangle";
        const RectangleRuleArgs a = r.rectangle;
        return "{\"lat1\":" + json_float(a.latitude1.value) + ",\"lon1\":" + json_float(a.longitude1.value) +
               ",\"lat2\":" + json_float(a.latitude2.value) + ",\"lon2\":" + json_float(a.longitude2.value) + "}";
    }
    case RULE_SECTOR: {
        kind = "sector";
        const SectorRuleArgs a = r.sector;
        return "{\"angle1\":" + json_float(a.angle1.value) + ",\"angle2\":" + json_float(a.angle2.value) +
               ",\"inner\":" + json_float(a.inner_range.value) + ",\"outer\":" + json_float(a.outer_range.value) +
               "}";
    }
    // An unknown kind gives "?" and an empty object, so the rules list keeps its shape.
    default:
        kind = "?";
        return "{}";
    }
}

// The line a failed parse stopped at: the last finding's (the parser's own message comes
// after any detail of a reader below it); 0 for a file read to its end.
int failed_line(int result, const std::vector<Finding>& findings)
{
    // A successful result gives 0 even when findings carry lines; otherwise findings without a
    // positive line are skipped, searching from the end.
    if (result == 0) return 0;
    for (auto it = findings.rbegin(); it != findings.rend(); ++it)
        if (it->line > 0) return it->line;
    return 0;
}

}  // namespace

namespace {

// The configuration check's answer; the server's records go back to the defaults after it:
// nothing of the editor's text stays.
std::string config_answer(const std::string& text, const std::string& name)
{
    std::string console;
    std::vector<Finding> messages;
    int result = run_config_parser(text, name, console, messages);
    // The display is captured after parsing, so it shows the record this text produced.
    std::string display = capture_console([] { conf_display(current_config); });
    std::string s = std::string("{\"ok\":") + (result == 0 ? "true" : "false") +
                    ",\"result\":" + std::to_string(result) + ",\"console\":" + console_json(console);
    append_messages(s, messages);
    s += ",\"display\":" + json_string(display);
    s += config_fields();
    // The rules keys are present but empty, so both kinds of answer have the same keys.
    s += ",\"rules\":[],\"implicit\":null";
    const ConfigRecord& c = current_config;
    s += ",\"station\":{\"lat\":" + json_float(c.latitude) + ",\"lon\":" + json_float(c.longitude) +
         ",\"call\":" + json_string(bounded_text(c.call, sizeof c.call)) + ",\"ssid\":" + std::to_string(c.ssid) + "}";
    // The hints get the text, the line the parse stopped at (0 on success) and the collected
    // messages.
    append_hints(s, config_hints(text, failed_line(result, messages), messages));
    s += "}";
    // The reset comes only after the answer is built, because config_fields and the station object
    // read current_config.
    reset_config();
    return s;
}

// The compiled rules, each with its drules line (the display's last lines, one per rule).
std::string rules_list(const std::string& display)
{
    std::string s = ",\"rules\":[";
    std::vector<std::string> display_lines = split_lines(display);
    // Clamped to MAX_RULES, so rule_table is never read past that count.
    int count = rules_count;
    if (count > MAX_RULES) count = MAX_RULES;
    for (int i = 0; i < count; ++i) {
        const RuleRecord& r = rule_table[i];
        const char* kind_name = "?";
        std::string values = rule_values(r, kind_name);
        // An action that is neither drop nor pass is reported as "implicit".
        std::uint8_t action = r.flags & ACTION_MASK;
        std::size_t at = display_lines.size() - static_cast<std::size_t>(count) + static_cast<std::size_t>(i);
        std::string line = display_lines.size() >= static_cast<std::size_t>(count) ? display_lines[at] : "";
        if (i > 0) s += ',';
        // number counts from 1; source_line is the rule's own line_number.
        s += "{\"number\":" + std::to_string(i + 1) + ",\"line\":" + json_string(line) +
             ",\"kind\":" + json_string(kind_name) + ",\"action\":" +
             json_string(action == ACTION_DROP ? "drop" : action == ACTION_PASS ? "pass" : "implicit") +
             ",\"source_line\":" + std::to_string(r.line_number) + ",\"values\":" + values + "}";
    }
    return s + "]";
}

// The rules check's answer; the records go back to start-up's after it.
std::string rules_answer(const std::string& text, const std::string& name)
{
    std::string console;
    std::vector<Finding> messages;
    // The configuration goes back to its defaults before the rules are parsed.
    reset_config();
    int result = run_rules_parser(text, name, console, messages);
    // Captured after the parse, so the display lists the rules just compiled; rules_list takes its
    // last lines.
    std::string display = capture_console([] { rules_display(); });
    std::string s = std::string("{\"ok\":") + (result == 0 ? "true" : "false") +
                    ",\"result\":" + std::to_string(result) + ",\"console\":" + console_json(console);
    append_messages(s, messages);
    s += ",\"display\":" + json_string(display);
    s += ",\"fields\":[]" + rules_list(display);
    std::uint16_t implicit = rules_implicit_action;
    s += ",\"implicit\":" + std::string(implicit == IMPLICIT_DROP   ? "\"drop\""
                                        : implicit == IMPLICIT_PASS ? "\"pass\""
                                                                    : "null");
    append_hints(s, rules_hints(text, failed_line(result, messages), messages));
    s += "}";
    // Both records are reset once the answer has read rule_table, rules_count and
    // rules_implicit_action.
    reset_config();
    reset_rules();
    return s;
}

}  // namespace

// Checks the body's kind, text and name in that order; the first problem is answered with status
// 400 and a fixed JSON error. Otherwise status is 200 and the chosen answer is returned.
std::string check_request(const Json& body, int& status)
{
    const Json* kind = body.member("kind");
    const Json* text = body.member("text");
    const Json* name_value = body.member("name");
    if (kind == nullptr || kind->type != Json::Type::string ||
        (kind->string != "config" && kind->string != "rules")) {
        status = 400;
        return "{\"error\":\"kind must be \\\"config\\\" or \\\"rules\\\"\"}";
    }
    if (text == nullptr || text->type != Json::Type::string) {
        status = 400;
        return "{\"error\":\"text must be a string\"}";
    }
    bool config = kind->string == "config";
    std::string name = config ? "untitled.cfg" : "untitled.rul";
    // A missing or null name keeps the default untitled.cfg or untitled.rul; any other name must
    // be a string for which file_name_problem returns an empty text.
    if (name_value != nullptr && !name_value->is_null()) {
        if (name_value->type != Json::Type::string || !file_name_problem(name_value->string).empty()) {
            status = 400;
            return "{\"error\":\"name must be a plain file name\"}";
        }
        name = name_value->string;
    }
    status = 200;
    return config ? config_answer(text->string, name) : rules_answer(text->string, name);
}

}  // namespace orvhost::web
