/*
 * Tests the web check endpoint by building a JSON body with kind, text and an optional name,
 * passing it to web::check_request, and parsing the answer back with web::parse_json. Most answers
 * are compared with what the configuration or rules parser does when run directly with a
 * FindingSink installed and its output captured, so the messages, console text and hints must
 * agree with the parser's own records. The parsers work on shared state (current_config,
 * rule_table, rules_implicit_action and the installed finding sink), so tests call reset_config or
 * reset_rules and put the previous sink back after each direct run.
 */
#include "web/check.h"
#include "web/hints.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "config/config_file.h"
#include "config/config_record.h"
#include "console/console.h"
#include "console/findings.h"
#include "rules/rules.h"
#include "rules/rule_record.h"

namespace orvhost {

namespace {

// Builds the body as a Json object in code, so only the answer goes through the JSON parser. The
// name member is added only when one is given. A wrong status or unparsable answer records a
// failure but does not stop the test, and a failed parse returns a default-constructed Json.
web::Json check(const std::string& kind, const std::string& text, const char* name = nullptr)
{
    web::Json body;
    body.type = web::Json::Type::object;
    web::Json k, t;
    k.type = t.type = web::Json::Type::string;
    k.string = kind;
    t.string = text;
    body.members = {{"kind", k}, {"text", t}};
    if (name != nullptr) {
        web::Json n;
        n.type = web::Json::Type::string;
        n.string = name;
        body.members.push_back({"name", n});
    }
    int status = 0;
    std::string out = web::check_request(body, status);
    EXPECT_EQ(status, 200) << out;
    std::string error;
    auto parsed = web::parse_json(out, error);
    EXPECT_TRUE(parsed) << error << "\n" << out;
    return parsed ? *parsed : web::Json{};
}

// Linear search of the fields array by its "field" member. Each entry is assumed to have that
// member, and a missing name records a failure.
const web::Json& field(const web::Json& fields, const std::string& name)
{
    for (const web::Json& f : fields.items)
        if (f.member("field")->string == name) return f;
    // Static, so the reference returned for a missing field stays valid after the call returns.
    static web::Json none;
    ADD_FAILURE() << "no field " << name;
    return none;
}

TEST(Check, ConfigurationMessagesGoToTheirLinesWithTheParsersText)
{
    web::Json r = check("config", "call n0call\n# comment\nlat 45:00:00#x\n");
    EXPECT_FALSE(r.member("ok")->boolean);
    EXPECT_EQ(r.member("result")->number, -11);
    const auto& messages = r.member("messages")->items;
    // Streaming the console text means a failed count shows what the parser printed.
    ASSERT_EQ(messages.size(), 2u) << r.member("console")->string;
    // The angle reader's message, then the parser's, both at line 3.
    EXPECT_EQ(messages[0].member("line")->number, 3);
    EXPECT_EQ(messages[1].member("line")->number, 3);
    EXPECT_EQ(messages[1].member("text")->string,
              "Error: line 3: invalid Station Latitude argument: 45:00:00#x: lat 45:00:00#x");
    // The console keeps the two bell characters in front of the error, while the message text
    // checked above starts at "Error:".
    EXPECT_NE(r.member("console")->string.find("\a\aError: line 3: invalid Station Latitude"), std::string::npos);
}

TEST(Check, ConfigurationRecordWithItsWireBytesAndTheDisplay)
{
    // Six keyword lines, matching the processed count the console reports.
    web::Json r = check("config", "call ab1cd\nssid 7\nhost 9600\naltitude 1000f\nicon /#\nbcomment Hi, there\n");
    EXPECT_TRUE(r.member("ok")->boolean) << r.member("console")->string;
    EXPECT_EQ(r.member("console")->string, "Configuration items processed 6\n");
    const web::Json& fields = *r.member("fields");
    // The answer lists 28 fields for this text, many more than the six keywords written.
    EXPECT_EQ(fields.items.size(), 28u);
    EXPECT_EQ(field(fields, "host_baud").member("wire")->string, "80 25 00 00");
    EXPECT_EQ(field(fields, "altitude").member("text")->string, "304");
    EXPECT_EQ(field(fields, "call").member("text")->string, "AB1CD");
    EXPECT_EQ(field(fields, "call").member("wire")->string, "41 42 31 43 44 00 00 00");
    EXPECT_EQ(field(fields, "icon").member("wire")->string, "23 2f");
    EXPECT_EQ(field(fields, "bcomment").member("text")->string, "Hi, there");
    EXPECT_EQ(r.member("station")->member("call")->string, "AB1CD");
    EXPECT_EQ(r.member("station")->member("ssid")->number, 7);
    // rfind with position 0 only matches at the start, so this checks that the display begins with
    // this text.
    EXPECT_EQ(r.member("display")->string.rfind("Configuration Version 2.3\nStation Call\t AB1CD\tSSID 7\n", 0), 0u);
    // The server's own record is back at the defaults afterwards.
    EXPECT_EQ(std::memcmp(&current_config, &default_config, sizeof current_config), 0);
}

TEST(Check, RulesWithTheirStoredValuesAndDisplayLines)
{
    // Seven lines, but "drop implicit" only sets the implicit action and makes no rule, so six
    // rules follow.
    web::Json r = check("rules",
                        "drop implicit\n"
                        "pass destin N0CALL-3\n"
                        "drop src AB*\n"
                        "pass circle 5.5,45.30.,-122.15.\n"
                        "pass compass ne,10.0.,20.0.\n"
                        "drop rectangle 1.0.,2.0.,3.0.,4.0.\n"
                        "pass sector 10.0.,20.0.,1.5\n",
                        "site.rul");
    ASSERT_TRUE(r.member("ok")->boolean) << r.member("console")->string;
    EXPECT_EQ(r.member("implicit")->string, "drop");
    const auto& rules = r.member("rules")->items;
    ASSERT_EQ(rules.size(), 6u);
    // For each rule, key names one stored value to check. A null key skips the value check, which
    // is used for the source rule.
    const struct {
        const char* kind;
        const char* action;
        int line;
        const char* key;
        double value;
    } expected[] = {
        {"destin", "pass", 2, "ssid", 3},      {"source", "drop", 3, nullptr, 0},
        {"circle", "pass", 4, "lon", -122.25}, {"compass", "pass", 5, "direction", 2},
        {"rectangle", "drop", 6, "lat2", 3},   {"sector", "pass", 7, "outer", 0},
    };
    for (std::size_t i = 0; i < rules.size(); ++i) {
        SCOPED_TRACE(expected[i].kind);
        EXPECT_EQ(rules[i].member("number")->number, static_cast<double>(i + 1));
        EXPECT_EQ(rules[i].member("kind")->string, expected[i].kind);
        EXPECT_EQ(rules[i].member("action")->string, expected[i].action);
        EXPECT_EQ(rules[i].member("source_line")->number, expected[i].line);
        if (expected[i].key) {
            EXPECT_EQ(rules[i].member("values")->member(expected[i].key)->number, expected[i].value);
        }
    }
    EXPECT_EQ(rules[0].member("values")->member("call")->string, "N0CALL");
    // The source pattern "AB*" carries no SSID, so the value is JSON null rather than a number.
    EXPECT_EQ(rules[1].member("values")->member("ssid")->type, web::Json::Type::null);
    EXPECT_EQ(rules[3].member("values")->member("name")->string, "NE");
    // Single precision as stored: 5.5 is exact, the display shows it as drules does.
    EXPECT_EQ(rules[2].member("values")->member("radius")->number, 5.5);
    EXPECT_EQ(rules[2].member("line")->string.rfind("Pass   circle", 0), 0u) << rules[2].member("line")->string;
    EXPECT_EQ(rules[0].member("line")->string, "Pass   destin    40   N0CALL-3   ");
    // The check must leave the server's live rule count at zero.
    EXPECT_EQ(rules_count, 0);
}

TEST(Check, RulesMessagesNameTheFileAndLineAndSkipTheQuotedLine)
{
    web::Json r = check("rules", "pass implicit\npass circle 0,45,5\n", "area.rul");
    EXPECT_FALSE(r.member("ok")->boolean);
    const auto& messages = r.member("messages")->items;
    ASSERT_EQ(messages.size(), 1u) << r.member("console")->string;
    EXPECT_EQ(messages[0].member("line")->number, 2);
    // The message text ends at the colon. The quoted source line is not part of the message.
    EXPECT_EQ(messages[0].member("text")->string,
              "Error: area.rul[2]: invalid Circle Radius, must be > 0: 0.000000:");
    EXPECT_NE(r.member("console")->string.find("area.rul[2]"), std::string::npos);
    EXPECT_EQ(r.member("console")->string.find("orvhost-check"), std::string::npos);
}

// The live check shows the parser's own findings: for each faulty file the messages carry
// the lines and texts of the records the parser reported, and the console text is those
// same records as printed, so the page and a console session can never tell two stories.
TEST(Check, FindingsAreTheParsersRecordsForFaultyFiles)
{
    // Each case gives the line of the last message, the parser's result, and how many findings the
    // parser reports.
    const struct {
        const char* kind;
        const char* text;
        int line;    // the line the check blames last
        int result;  // the parser's result
        std::size_t findings;
    } cases[] = {
        {"config", "call TOOLONGCALL\n", 1, -11, 1},
        {"config", "call x\nssid 16\n", 2, -11, 1},
        {"config", "lat 12:30\n", 1, -11, 2},                // the angle reader's detail first
        {"config", "lat 1.2.3.4\n", 1, -11, 2},              // a detail over two lines
        {"config", "\n\nhost 0\n", 3, -11, 2},               // the baud table's plain detail
        {"config", "#\nbogus 1\n", 2, -7, 1},
        {"config", "icon\n", 1, -8, 1},
        {"config", "digipath AAAAAAAAA\n", 1, -11, 1},
        {"rules", "pass circle 0,45.0.,5.0.\n", 1, -16, 1},
        {"rules", "pass destin\n", 1, -11, 1},
        {"rules", "pass\n", 1, -71, 1},
        {"rules", "drop implicit\n\npass compass nne,1.0.,1.0.\n", 3, -27, 1},
        {"rules", "pass rectangle 1.0.,2.0.,3.0.,400.0.\n", 1, -49, 2},
        {"rules", "bogus destin x\n", 1, -3, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The name matches the one used in the direct parse below, because it appears in the
        // finding texts that are compared.
        web::Json r = check(c.kind, c.text, std::string(c.kind) == "config" ? "f.cfg" : "f.rul");
        EXPECT_EQ(r.member("result")->number, c.result);
        const auto& messages = r.member("messages")->items;
        ASSERT_EQ(messages.size(), c.findings) << r.member("console")->string;
        EXPECT_EQ(messages.back().member("line")->number, c.line);

        // The same file through the parser alone, its records caught as they are reported.
        std::vector<Finding> findings;
        // Appends every finding the parser reports, in order.
        struct Collect final : FindingSink {
            std::vector<Finding>* into;
            void found(const Finding& f) override { into->push_back(f); }
        } collect;
        collect.into = &findings;
        // set_finding_sink returns the sink it replaces, which is put back once the capture scope
        // has ended.
        FindingSink* previous = set_finding_sink(&collect);
        std::string console;
        {
            CapturedOutput out;
            std::string text = c.text;
            // reset_config runs before either kind, so values set by an earlier case do not carry
            // into this parse.
            reset_config();
            if (std::string(c.kind) == "config") {
                conf_process_text(text.data(), text.size(), "f.cfg");
            } else {
                rules_process_text(text.data(), text.size(), "f.rul");
            }
            console = out.text();
        }
        set_finding_sink(previous);
        ASSERT_EQ(findings.size(), messages.size());
        std::string printed;
        for (std::size_t i = 0; i < findings.size(); ++i) {
            EXPECT_EQ(messages[i].member("line")->number, findings[i].line);
            EXPECT_EQ(messages[i].member("text")->string, findings[i].text);
            // Rebuilds the console from the records. An alarm finding gets two bells before its
            // text, each text takes its own line, and a finding that quotes its line adds that
            // line below. For example, an alarm finding "Error: x" with a quoted "lat y" becomes
            // "\a\aError: x\nlat y\n".
            printed += (findings[i].alarm ? "\a\a" : "") + findings[i].text + "\n";
            if (findings[i].quotes_line) printed += findings[i].quoted + "\n";
        }
        // The last record's code is the file's result, matching the check's "result".
        EXPECT_EQ(findings.back().code, c.result);
        EXPECT_EQ(console, printed);
        EXPECT_EQ(r.member("console")->string, printed);
    }
    // Both resets run after the loop, because the direct parses leave parser state set.
    reset_config();
    reset_rules();
}

// A text of the largest size a request takes, every line faulty and hinted at: the answer
// keeps the first messages and says how many more there were.
TEST(Check, TheAnswerStaysSmallWhateverTheTextHolds)
{
    // 2u << 20 is 2097152, so the loop stops at the first length of at least 2097088. Each pair of
    // lines adds 21 bytes, so the text ends at most 20 bytes past that. Both lines draw hints:
    // "09" is read as octal, and the "m" after 10 is ignored.
    std::string text;
    while (text.size() < (2u << 20) - 64) text += "ssid 09 x\nbeacon 10m\n";
    for (const char* kind : {"config", "rules"}) {
        SCOPED_TRACE(kind);
        web::Json c = check(kind, text);
        const web::Json* messages = c.member("messages");
        ASSERT_NE(messages, nullptr);
        // These are upper bounds only; the exact cut-off point is not fixed by the test.
        EXPECT_LE(messages->items.size(), 501u);
        EXPECT_LT(c.member("console")->string.size(), 70000u);
        EXPECT_LE(c.member("hints")->items.size(), 501u);
    }
    // The last hint tells the reader that more followed, rather than the list just stopping.
    EXPECT_NE(check("config", text).member("hints")->items.back().member("text")->string.find(" more from this line on"),
              std::string::npos);
}

TEST(Check, RefusesABodyItCannotCheck)
{
    // In order, the bodies are: no kind, an unknown kind, no text, a name with a path part, and a
    // text that is not a string.
    const char* bodies[] = {R"({"text":"x"})", R"({"kind":"other","text":"x"})", R"({"kind":"config"})",
                            R"({"kind":"rules","text":"x","name":"../x.rul"})", R"({"kind":"rules","text":1})"};
    for (const char* b : bodies) {
        SCOPED_TRACE(b);
        std::string error;
        auto body = web::parse_json(b, error);
        ASSERT_TRUE(body);
        int status = 0;
        std::string out = web::check_request(*body, status);
        EXPECT_EQ(status, 400);
        // Every refusal is a JSON object whose first member is "error".
        EXPECT_EQ(out.rfind("{\"error\":", 0), 0u);
    }
}

// Joins hints as "line: text" lines, so a case's expected hints compare as one string, which is
// empty when there are none.
std::string shown(const std::vector<web::Hint>& hints)
{
    std::string s;
    for (const auto& h : hints) s += std::to_string(h.line) + ": " + h.text + "\n";
    return s;
}

// Every hint case also goes through the real parser, so that a hint cannot claim a value or
// an outcome the parser does not give: the file's result, and the value the hint says the
// number is read as, taken from the record the parser filled.
int parse_config(const std::string& text, std::vector<Finding>& findings)
{
    // Appends every finding the parser reports, in order.
    struct Collect final : FindingSink {
        std::vector<Finding>* into;
        void found(const Finding& f) override { into->push_back(f); }
    } collect;
    collect.into = &findings;
    FindingSink* previous = set_finding_sink(&collect);
    // Keeps the parse silent. It is declared after the sink swap, so it is destroyed on return
    // after the sink has been restored.
    CapturedOutput quiet;
    reset_config();
    int result = conf_process_text(text.data(), text.size(), "hint.cfg");
    set_finding_sink(previous);
    return result;
}

TEST(Hints, WhatTheConfigurationParserAcceptsButIsRarelyMeant)
{
    using Read = long (*)();
    // read is a lambda with no capture, turned into a function pointer. It reads one field of
    // current_config after the parse.
    const struct {
        const char* text;
        const char* hints;
        int failed_line;  // where the parser stops, 0 when it reads the whole file
        Read read;        // the value the hint names, as the parser stored it
        long value;
    } cases[] = {
        {"beacon 10m", "1: beacon 10m is read as 10: the text after the number (m) is ignored\n", 0,
         [] { return long{current_config.beacon}; }, 10},
        {"host 19200baud", "1: host 19200baud is read as 19200: the text after the number (baud) is ignored\n", 0,
         [] { return long{current_config.host_baud}; }, 19200},
        {"ssid 09", "1: ssid 09: a leading zero makes the number octal, so it is read as 0\n", 0,
         [] { return long{current_config.ssid}; }, 0},
        {"ssid 010", "1: ssid 010: a leading zero makes the number octal, so it is read as 8\n", 0,
         [] { return long{current_config.ssid}; }, 8},
        {"bcomment  Hello", "1: the beacon comment keeps the blanks at its start: \" Hello\"\n", 0,
         [] { return long{current_config.bcomment[0] == ' '}; }, 1},
        {"altitude 100m", "1: altitude 100m is read as 100: the text after the number (m) is ignored\n", 0,
         [] { return long{current_config.altitude}; }, 100},
        // What is meant as written: no hint.
        {"beacon 600\nssid 0\nssid 0x0f\naltitude 1000f\nhost 9600 # fast\nbcomment Hello\ndupewin 30,", "", 0,
         [] { return long{current_config.ssid}; }, 15},
        // Comments, unknown and ambiguous keywords, an argument behind a comment: the parser
        // stops there, and no hint speaks of that line or any behind it.
        {"# beacon 10m\nbogus 10m", "", 2, nullptr, 0},
        {"beacon ; 10m", "", 1, nullptr, 0},
        {"b 10m", "", 1, nullptr, 0},
        {"x\n\nbeacon 0010s", "", 1, nullptr, 0},
        // The parser reads 8 and refuses it as a beacon period: no hint for the line it failed.
        {"call x\n\nbeacon 0010s", "", 3, nullptr, 0},
        {"call x\n\nbeacon 0100s", "3: beacon 0100: a leading zero makes the number octal, so it is read as 64\n"
                                   "3: beacon 0100s is read as 64: the text after the number (s) is ignored\n",
         0, [] { return long{current_config.beacon}; }, 64},
        // A word where a number is read: 0, which for the beacon means no beacon at all.
        {"beacon abc", "1: beacon abc holds no number and is read as 0\n", 0,
         [] { return long{current_config.beacon}; }, 0},
        // The line the parser refused, from what the angle reader said about it.
        {"call x\nlat 39.7392",
         "2: lat 39.7392: a number with one point is read as a Dotted angle, which needs two; for decimal degrees write "
         "39.7392d\n",
         2, nullptr, 0},
        {"lon 370d", "1: the angle reader takes angles from -360 to 360 degrees, whatever its message says of "
                     "[-180..180]; this one lies beyond a full turn\n",
         1, nullptr, 0},
        {"lat 39.7392d\nlon 200d", "", 2, nullptr, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<Finding> findings;
        int result = parse_config(c.text, findings);
        // config_hints is given the text, the line the parser stopped at, and its findings, so a
        // hint can build on the parser's own messages.
        EXPECT_EQ(shown(web::config_hints(c.text, c.failed_line, findings)), c.hints);
        // For a file read in full, the value the hint names must be the stored one. For example,
        // "ssid 010" is hinted and stored as 8.
        if (c.failed_line == 0) {
            EXPECT_EQ(result, 0);
            if (c.read != nullptr) {
                EXPECT_EQ(c.read(), c.value);
            }
        } else {
            // ASSERT rather than EXPECT, because back() on an empty vector would be undefined.
            ASSERT_FALSE(findings.empty());
            EXPECT_EQ(findings.back().line, c.failed_line);
        }
    }
    reset_config();
}

TEST(Hints, WhatTheRulesParserAcceptsButIsRarelyMeant)
{
    // as_meant is the text with the ignored words removed. Parsing it must give the same rule
    // table and implicit action.
    const struct {
        const char* text;
        int failed_line;
        const char* hints;
        const char* as_meant;  // the same rules without the ignored words, or nullptr
    } cases[] = {
        {"pass destin N0CALL extra words", 0, "1: the words after the last argument are ignored: \"extra words\"\n",
         "pass destin N0CALL"},
        {"drop implicit now", 0, "1: the words after the last argument are ignored: \"now\"\n", "drop implicit"},
        {"pass sector 10.0.,20.0.,1,5 more", 0, "1: the words after the last argument are ignored: \"more\"\n",
         "pass sector 10.0.,20.0.,1,5"},
        {"pass destin N0CALL # note\npass sector 10.0.,20.0.,1\npass circle 5,45.0.,5.0.", 0, "", nullptr},
        {"drop implicit\npass bogus x", 2, "2: the file failed, but line 1 has set the implicit action to drop, and that stays\n",
         nullptr},
        {"pass destin A\npass bogus x", 2, "", nullptr},
        // A radius or range followed by other text: its number, in miles.
        {"pass circle 25x, 45.4d, -10.7d", 0, "1: 25x is read as 25 miles: the text after the number (x) is ignored\n",
         "pass circle 25, 45.4d, -10.7d"},
        {"pass circle 50km,45.0.,5.0.", 0, "1: 50km is read as 50 miles: the text after the number (km) is ignored\n",
         "pass circle 50,45.0.,5.0."},
        {"drop sector 10.0.,20.0.,1mi,5nm", 0,
         "1: 1mi is read as 1 miles: the text after the number (mi) is ignored\n"
         "1: 5nm is read as 5 miles: the text after the number (nm) is ignored\n",
         "drop sector 10.0.,20.0.,1,5"},
        // Blanks after the last angle become part of it; a comma ends it.
        {"drop rectangle 40d, -106d, 39d, -105d    ; comment", 1,
         "1: the blanks after the last angle (-105d) make it unreadable: end the angle with a comma before the "
         "comment, as in \"-105d, ; comment\"\n",
         nullptr},
        {"drop rectangle 40d, -106d, 39d, -105d, ; comment", 0, "", nullptr},
        {"pass circle 5, 45d, 10d  ", 1,
         "1: the blanks after the last angle (10d) make it unreadable: remove them, or end the angle with a comma\n",
         nullptr},
        {"pass circle 5, 400d, 10d", 1,
         "1: the angle reader takes angles from -360 to 360 degrees, whatever its message says of [-180..180]; this one "
         "lies beyond a full turn\n",
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<Finding> findings;
        struct Collect final : FindingSink {
            std::vector<Finding>* into;
            void found(const Finding& f) override { into->push_back(f); }
        } collect;
        collect.into = &findings;
        FindingSink* previous = set_finding_sink(&collect);
        CapturedOutput quiet;
        std::string text = c.text;
        // The file is parsed under its own name, and the same findings are then given to
        // rules_hints.
        int result = rules_process_text(text.data(), text.size(), "hint.rul");
        EXPECT_EQ(shown(web::rules_hints(c.text, c.failed_line, findings)), c.hints);
        RuleTable got;
        // The table and implicit action are copied now, because the as_meant parse below
        // overwrites both globals.
        std::memcpy(got, rule_table, sizeof got);
        const std::uint16_t implicit = rules_implicit_action;
        if (c.failed_line == 0) {
            EXPECT_EQ(result, 0);
        } else {
            ASSERT_FALSE(findings.empty());
            EXPECT_EQ(findings.back().line, c.failed_line);
            // The implicit action a failed file leaves is what the hint says stays.
            if (std::string(c.hints).find("to drop") != std::string::npos) {
                EXPECT_EQ(implicit, IMPLICIT_DROP);
            }
        }
        // Identical tables show the ignored words changed nothing. For example, "pass circle
        // 50km,..." stores the same rule as "pass circle 50,...".
        if (c.as_meant != nullptr) {
            std::string meant = c.as_meant;
            ASSERT_EQ(rules_process_text(meant.data(), meant.size(), "meant.rul"), 0);
            EXPECT_EQ(std::memcmp(got, rule_table, sizeof got), 0);
            EXPECT_EQ(implicit, rules_implicit_action);
        }
        // The sink is restored at the end of each case. quiet is destroyed after this, when the
        // iteration ends.
        set_finding_sink(previous);
    }
    reset_rules();
}

}  // namespace

}  // namespace orvhost
