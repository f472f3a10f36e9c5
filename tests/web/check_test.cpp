#include "web/check.h"
#include "web/hints.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "config/config_record.h"
#include "rules/rule_record.h"

namespace orvhost {

namespace {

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

const web::Json& field(const web::Json& fields, const std::string& name)
{
    for (const web::Json& f : fields.items)
        if (f.member("field")->string == name) return f;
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
    ASSERT_EQ(messages.size(), 2u) << r.member("console")->string;
    // The angle reader's message, then the parser's, both at line 3.
    EXPECT_EQ(messages[0].member("line")->number, 3);
    EXPECT_EQ(messages[1].member("line")->number, 3);
    EXPECT_EQ(messages[1].member("text")->string,
              "Error: line 3: invalid Station Latitude argument: 45:00:00#x: lat 45:00:00#x");
    EXPECT_NE(r.member("console")->string.find("\a\aError: line 3: invalid Station Latitude"), std::string::npos);
}

TEST(Check, ConfigurationRecordWithItsWireBytesAndTheDisplay)
{
    web::Json r = check("config", "call ab1cd\nssid 7\nhost 9600\naltitude 1000f\nicon /#\nbcomment Hi, there\n");
    EXPECT_TRUE(r.member("ok")->boolean) << r.member("console")->string;
    EXPECT_EQ(r.member("console")->string, "Configuration items processed 6\n");
    const web::Json& fields = *r.member("fields");
    EXPECT_EQ(fields.items.size(), 28u);
    EXPECT_EQ(field(fields, "host_baud").member("wire")->string, "80 25 00 00");
    EXPECT_EQ(field(fields, "altitude").member("text")->string, "304");
    EXPECT_EQ(field(fields, "call").member("text")->string, "AB1CD");
    EXPECT_EQ(field(fields, "call").member("wire")->string, "41 42 31 43 44 00 00 00");
    EXPECT_EQ(field(fields, "icon").member("wire")->string, "23 2f");
    EXPECT_EQ(field(fields, "bcomment").member("text")->string, "Hi, there");
    EXPECT_EQ(r.member("station")->member("call")->string, "AB1CD");
    EXPECT_EQ(r.member("station")->member("ssid")->number, 7);
    EXPECT_EQ(r.member("display")->string.rfind("Configuration Version 2.3\nStation Call\t AB1CD\tSSID 7\n", 0), 0u);
    // The server's own record is back at the defaults afterwards.
    EXPECT_EQ(std::memcmp(&current_config, &default_config, sizeof current_config), 0);
}

TEST(Check, RulesWithTheirStoredValuesAndDisplayLines)
{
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
    EXPECT_EQ(rules[1].member("values")->member("ssid")->type, web::Json::Type::null);
    EXPECT_EQ(rules[3].member("values")->member("name")->string, "NE");
    // Single precision as stored: 5.5 is exact, the display shows it as drules does.
    EXPECT_EQ(rules[2].member("values")->member("radius")->number, 5.5);
    EXPECT_EQ(rules[2].member("line")->string.rfind("Pass   circle", 0), 0u) << rules[2].member("line")->string;
    EXPECT_EQ(rules[0].member("line")->string, "Pass   destin    40   N0CALL-3   ");
    EXPECT_EQ(rules_count, 0);
}

TEST(Check, RulesMessagesNameTheFileAndLineAndSkipTheQuotedLine)
{
    web::Json r = check("rules", "pass implicit\npass circle 0,45,5\n", "area.rul");
    EXPECT_FALSE(r.member("ok")->boolean);
    const auto& messages = r.member("messages")->items;
    ASSERT_EQ(messages.size(), 1u) << r.member("console")->string;
    EXPECT_EQ(messages[0].member("line")->number, 2);
    EXPECT_EQ(messages[0].member("text")->string,
              "Error: area.rul[2]: invalid Circle Radius, must be > 0: 0.000000:");
    EXPECT_NE(r.member("console")->string.find("area.rul[2]"), std::string::npos);
    EXPECT_EQ(r.member("console")->string.find("orvhost-check"), std::string::npos);
}

// A text of the largest size a request takes, every line faulty and hinted at: the answer
// keeps the first messages and says how many more there were.
TEST(Check, TheAnswerStaysSmallWhateverTheTextHolds)
{
    std::string text;
    while (text.size() < (2u << 20) - 64) text += "ssid 09 x\nbeacon 10m\n";
    for (const char* kind : {"config", "rules"}) {
        SCOPED_TRACE(kind);
        web::Json c = check(kind, text);
        const web::Json* messages = c.member("messages");
        ASSERT_NE(messages, nullptr);
        EXPECT_LE(messages->items.size(), 501u);
        EXPECT_LT(c.member("console")->string.size(), 70000u);
        EXPECT_LE(c.member("hints")->items.size(), 501u);
    }
    EXPECT_NE(check("config", text).member("hints")->items.back().member("text")->string.find(" more from this line on"),
              std::string::npos);
}

TEST(Check, RefusesABodyItCannotCheck)
{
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
        EXPECT_EQ(out.rfind("{\"error\":", 0), 0u);
    }
}

std::string shown(const std::vector<web::Hint>& hints)
{
    std::string s;
    for (const auto& h : hints) s += std::to_string(h.line) + ": " + h.text + "\n";
    return s;
}

TEST(Hints, WhatTheConfigurationParserAcceptsButIsRarelyMeant)
{
    const struct {
        const char* text;
        const char* hints;
    } cases[] = {
        {"beacon 10m", "1: beacon 10m is read as 10: the text after the number (m) is ignored\n"},
        {"host 19200baud", "1: host 19200baud is read as 19200: the text after the number (baud) is ignored\n"},
        {"ssid 09", "1: ssid 09: a leading zero makes the number octal, so it is read as 0\n"},
        {"ssid 010", "1: ssid 010: a leading zero makes the number octal, so it is read as 8\n"},
        {"bcomment  Hello", "1: the beacon comment keeps the blanks at its start: \" Hello\"\n"},
        {"altitude 100m", "1: altitude 100m is read as 100: the text after the number (m) is ignored\n"},
        // What is meant as written: no hint.
        {"beacon 600\nssid 0\nssid 0x0f\naltitude 1000f\nhost 9600 # fast\nbcomment Hello\ndupewin 30,", ""},
        {"# beacon 10m\nbogus 10m\nbeacon ; 10m\nb 10m", ""},  // comments, unknown and ambiguous keywords
        {"x\n\nbeacon 0010s", "3: beacon 0010: a leading zero makes the number octal, so it is read as 8\n"
                              "3: beacon 0010s is read as 8: the text after the number (s) is ignored\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(shown(web::config_hints(c.text)), c.hints);
    }
}

TEST(Hints, WhatTheRulesParserAcceptsButIsRarelyMeant)
{
    const struct {
        const char* text;
        int failed_line;
        const char* hints;
    } cases[] = {
        {"pass destin N0CALL extra words", 0, "1: the words after the last argument are ignored: \"extra words\"\n"},
        {"drop implicit now", 0, "1: the words after the last argument are ignored: \"now\"\n"},
        {"pass sector 10,20,1,5 more", 0, "1: the words after the last argument are ignored: \"more\"\n"},
        {"pass destin N0CALL # note\npass sector 10,20,1\npass circle 5,45,5", 0, ""},
        {"drop implicit\npass bogus x", 2, "2: the file failed, but line 1 has set the implicit action to drop, and that stays\n"},
        {"pass destin A\npass bogus x", 2, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(shown(web::rules_hints(c.text, c.failed_line)), c.hints);
    }
}

}  // namespace

}  // namespace orvhost
