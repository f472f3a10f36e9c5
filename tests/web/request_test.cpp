/*
 * Unit tests of the web server's request checks, run in memory with no socket or process: the gate
 * that decides whether a request reaches any route, query and target parsing, the rules for file
 * names of the folder, the JSON reader and writer, and the limits on fields that end up on a
 * console command line. Each check returns a verdict, a parsed value or a problem text, where an
 * empty problem text means accepted. The table-driven tests name each case with SCOPED_TRACE, so a
 * failure shows which input broke.
 */
#include "web/request.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvhost {

namespace {

using web::GateVerdict;

// The port, 8123, is the suffix of the session cookie's name and the Host port that the cases
// below accept; 8124 is refused.
const web::GateSecrets secrets{8123, "0123456789abcdef0123456789abcdef", "feedfacefeedfacefeedfacefeedface"};

TEST(Gate, ChecksHostOriginAndCredentialsBeforeAnyRoute)
{
    const std::string token = secrets.token;
    const std::string cookie = "orvhost_session_8123=" + secrets.session;
    // Header values come as lists so that a case can send a header zero, one or several times: two
    // Host headers are refused, while a stale session cookie in its own Cookie header still lets
    // the good one pass.
    const struct {
        const char* label;
        std::vector<std::string> host, origin, site, cookie;
        std::string target;
        GateVerdict verdict;
    } cases[] = {
        {"token", {"127.0.0.1:8123"}, {}, {}, {}, "/?token=" + token, GateVerdict::by_token},
        {"token among others", {"localhost:8123"}, {}, {}, {}, "/api/x?a=1&token=" + token + "&b", GateVerdict::by_token},
        {"cookie", {"127.0.0.1:8123"}, {}, {}, {cookie}, "/api/state", GateVerdict::by_cookie},
        {"cookie among others", {"127.0.0.1:8123"}, {}, {}, {"a=b; " + cookie + "; c=d"}, "/", GateVerdict::by_cookie},
        {"own origin", {"127.0.0.1:8123"}, {"http://127.0.0.1:8123"}, {"same-origin"}, {cookie}, "/", GateVerdict::by_cookie},
        {"localhost origin", {"localhost:8123"}, {"http://localhost:8123"}, {}, {cookie}, "/", GateVerdict::by_cookie},
        {"neither", {"127.0.0.1:8123"}, {}, {}, {}, "/api/state", GateVerdict::refused},
        {"wrong token", {"127.0.0.1:8123"}, {}, {}, {}, "/?token=" + token.substr(1) + "0", GateVerdict::refused},
        {"token prefix", {"127.0.0.1:8123"}, {}, {}, {}, "/?token=" + token.substr(0, 31), GateVerdict::refused},
        {"token in the path", {"127.0.0.1:8123"}, {}, {}, {}, "/token=" + token, GateVerdict::refused},
        {"empty token", {"127.0.0.1:8123"}, {}, {}, {}, "/?token=", GateVerdict::refused},
        {"wrong cookie", {"127.0.0.1:8123"}, {}, {}, {"orvhost_session_8123=x"}, "/", GateVerdict::refused},
        {"stale cookie first", {"127.0.0.1:8123"}, {}, {}, {"orvhost_session_8123=00; " + cookie}, "/", GateVerdict::by_cookie},
        {"stale cookie in a header of its own", {"127.0.0.1:8123"}, {}, {}, {"orvhost_session_8123=00", cookie}, "/",
         GateVerdict::by_cookie},
        {"another port's cookie", {"127.0.0.1:8123"}, {}, {}, {"orvhost_session_8124=" + secrets.session}, "/",
         GateVerdict::refused},
        {"the portless name", {"127.0.0.1:8123"}, {}, {}, {"orvhost_session=" + secrets.session}, "/", GateVerdict::refused},
        {"cookie of another name", {"127.0.0.1:8123"}, {}, {}, {"session=" + secrets.session}, "/", GateVerdict::refused},
        {"rebinding host", {"evil.example:8123"}, {}, {}, {cookie}, "/?token=" + token, GateVerdict::refused},
        {"other port", {"127.0.0.1:8124"}, {}, {}, {cookie}, "/", GateVerdict::refused},
        {"host without port", {"127.0.0.1"}, {}, {}, {cookie}, "/", GateVerdict::refused},
        {"no host", {}, {}, {}, {cookie}, "/", GateVerdict::refused},
        {"two hosts", {"127.0.0.1:8123", "127.0.0.1:8123"}, {}, {}, {cookie}, "/", GateVerdict::refused},
        {"foreign origin", {"127.0.0.1:8123"}, {"http://evil.example"}, {}, {cookie}, "/", GateVerdict::refused},
        {"https origin", {"127.0.0.1:8123"}, {"https://127.0.0.1:8123"}, {}, {cookie}, "/", GateVerdict::refused},
        {"null origin", {"127.0.0.1:8123"}, {"null"}, {}, {}, "/?token=" + token, GateVerdict::refused},
        {"cross-site fetch", {"127.0.0.1:8123"}, {}, {"cross-site"}, {cookie}, "/", GateVerdict::refused},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // GateRequest holds string_views, which point into the case's strings; those live for the
        // whole loop, so the views stay valid through check_gate.
        auto views = [](const std::vector<std::string>& v) { return std::vector<std::string_view>(v.begin(), v.end()); };
        web::GateRequest r{views(c.host), views(c.origin), views(c.site), views(c.cookie), c.target};
        web::GateResult result = web::check_gate(r, secrets);
        EXPECT_EQ(result.verdict, c.verdict);
        // A refusal must always carry a reason, whatever caused it.
        if (c.verdict == GateVerdict::refused) {
            EXPECT_FALSE(result.reason.empty());
        }
    }
}

TEST(Gate, NoSecretIsEverMatchedByAnEmptyValue)
{
    // Both secrets are empty here, so an empty token and an empty cookie value would match them if
    // the gate compared them as they are; it must refuse.
    web::GateSecrets unset{8123, "", ""};
    web::GateRequest r{{"127.0.0.1:8123"}, {}, {}, {"orvhost_session_8123="}, "/?token="};
    EXPECT_EQ(web::check_gate(r, unset).verdict, GateVerdict::refused);
}

TEST(Query, DecodesPairsAndRefusesWhatItCannotReadSafely)
{
    // Both %20 and + decode to a space, and a key with no "=" maps to an empty value.
    auto q = web::parse_query("name=site%20a.cfg&create=1&empty=&flag&plus=a+b");
    ASSERT_TRUE(q);
    EXPECT_EQ((*q)["name"], "site a.cfg");
    EXPECT_EQ((*q)["create"], "1");
    EXPECT_EQ((*q)["empty"], "");
    EXPECT_EQ((*q)["flag"], "");
    EXPECT_EQ((*q)["plus"], "a b");
    // A truncated or non-hex escape, or a key given twice, refuses the whole query rather than one
    // pair.
    for (const char* bad : {"a=%", "a=%4", "a=%zz", "a=1&a=2", "%=1"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(web::parse_query(bad));
    }
    // A NUL passes the query decoder but not the file-name check; split_target refuses it in the
    // path, refuses an absolute URL, and decodes %2E before routing.
    auto nul = web::parse_query("name=a%00b");
    ASSERT_TRUE(nul);
    EXPECT_NE(web::file_name_problem((*nul)["name"]), "");  // the NUL then fails the name check
    EXPECT_FALSE(web::split_target("/a%00b"));
    EXPECT_FALSE(web::split_target("http://host/"));
    EXPECT_EQ(web::split_target("/app%2Ejs?x=1")->path, "/app.js");
}

TEST(FileNames, OnlyPlainNamesOfTheFolderPass)
{
    // Names with blanks and multi-byte UTF-8 pass.
    for (const char* ok : {"site.cfg", "a", "My Rules.rul", "v1.2.hex", "caf\xc3\xa9.cfg"}) {
        SCOPED_TRACE(ok);
        EXPECT_EQ(web::file_name_problem(ok), "");
    }
    // Refused: empty and dot names, separators, drive prefixes, control bytes and DEL, a trailing
    // dot or blank, ".." inside a name, and device names in any case, with or without an
    // extension.
    for (const char* bad : {"", ".", "..", ".hidden", "../x", "a/b", "a\\b", "/etc/passwd", "C:x", "c:\\x",
                            "a\tb", "a\x7f", "x.", "x ", "x..y.hex", "CON", "con.cfg", "NUL", "com1.txt", "LPT9", "aux.rul"}) {
        SCOPED_TRACE(bad);
        EXPECT_NE(web::file_name_problem(bad), "");
    }
    // The explicit length keeps the NUL inside the string; 256 bytes is over the length limit.
    EXPECT_NE(web::file_name_problem(std::string("a\0b", 3)), "");
    EXPECT_NE(web::file_name_problem(std::string(256, 'a')), "");
    EXPECT_EQ(web::file_name_problem("com10.txt"), "");  // only COM1..COM9 are devices
}

TEST(Json, ParsesRequestBodiesAndRefusesMalformedOnes)
{
    std::string error;
    // A surrogate-pair escape decodes to a single four-byte UTF-8 sequence.
    auto v = web::parse_json(R"( {"port":"1","rate":19200,"x":[true,false,null,-1.5e3],"s":"a\"\\\u00e9\ud83d\ude00\n"} )", error);
    ASSERT_TRUE(v) << error;
    EXPECT_EQ(v->member("port")->string, "1");
    // json_integer returns the value only when it is a whole number within the given bounds.
    EXPECT_EQ(web::json_integer(*v->member("rate"), 1, 4000000), 19200);
    EXPECT_EQ(v->member("x")->items.size(), 4u);
    EXPECT_EQ(v->member("x")->items[3].number, -1500);
    EXPECT_EQ(v->member("s")->string, "a\"\\\xc3\xa9\xf0\x9f\x98\x80\n");
    EXPECT_EQ(v->member("missing"), nullptr);

    // Each of these is refused: trailing commas, a leading zero, a bare minus, a lone surrogate
    // escape, text after the value, and a raw control byte inside a string.
    for (const char* bad : {"", "{", "{\"a\":}", "{\"a\" 1}", "[1,]", "01", "1.", "-", "\"\\x\"", "\"a", "\"\x01\"",
                            "{} x", "nul", "\"\\ud800\"", "\"\\udc00\"", "[1 2]", "{\"a\":1,}"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(web::parse_json(bad, error));
    }
    std::string deep(10000, '[');
    EXPECT_FALSE(web::parse_json(deep, error));  // no stack overflow, a refusal

    web::Json n;
    n.type = web::Json::Type::number;
    // A fraction, a value below the minimum, one above the maximum and a huge value are each
    // refused.
    for (double bad : {1.5, -1.0, 4000001.0, 1e300}) {
        n.number = bad;
        EXPECT_FALSE(web::json_integer(n, 0, 4000000)) << bad;
    }
}

TEST(Json, StringsAreValidJsonWhateverBytesTheyHold)
{
    EXPECT_EQ(web::json_string("a\"b\\c\n\r\t"), R"("a\"b\\c\n\r\t")");
    EXPECT_EQ(web::json_string(std::string("\a\a\0\x1f\x7f", 5)), R"("\u0007\u0007\u0000\u001f\u007f")");
    EXPECT_EQ(web::json_string("</script>"), R"("\u003c/script>")");
    EXPECT_EQ(web::json_string("\xc3\xa9\xe2\x82\xac"), "\"\xc3\xa9\xe2\x82\xac\"");  // valid UTF-8 stays
    // A byte that is not UTF-8 is taken as Latin-1; an overlong form or a lone surrogate too.
    EXPECT_EQ(web::json_string("\xe9x"), "\"\xc3\xa9x\"");
    EXPECT_EQ(web::json_string("\xc0\xaf"), "\"\xc3\x80\xc2\xaf\"");
    EXPECT_EQ(web::json_string("\xed\xa0\x80"), "\"\xc3\xad\xc2\xa0\xc2\x80\"");
    EXPECT_EQ(web::json_string("\xe2\x82"), "\"\xc3\xa2\xc2\x82\"");  // cut short at the end
    // What the writer makes, the parser reads back.
    std::string all;
    for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
    std::string error;
    auto back = web::parse_json(web::json_string(all), error);
    ASSERT_TRUE(back) << error;
    // Only the ASCII half comes back byte for byte: bytes 128 to 255 are not valid UTF-8 on their
    // own, so the writer re-encodes each as two bytes.
    EXPECT_EQ(back->string.substr(0, 128), all.substr(0, 128));
}

// What a request's fields may put on a command line: one word for a port, one file name
// for a name, and never more than the session reads as one line.
TEST(CommandLines, NoFieldBecomesASecondCommandOrALineTooLongToReadWhole)
{
    // 247 bytes plus the one-letter tail pass the 255 limit: "firmware " (9) + 248 + " fw.hex" (7)
    // = 264, and "connect " (8) + 248 + " 3000000" (8) = 264.
    const std::string z(247, 'Z');
    const struct {
        const char* label;
        std::string port, name;  // the fields of a firmware request
        bool accepted;
    } cases[] = {
        {"plain", "1", "fw.hex", true},
        {"blanks inside a name", "COM3", "my fw.hex", true},
        {"blank in the port", "1 x", "fw.hex", false},
        {"tab in the port", "1\tfirmware", "fw.hex", false},
        {"comma in the port", "1,2", "fw.hex", false},
        {"line end in the port", "1\nserialtest", "fw.hex", false},
        {"comma in the name", "1", "a,b.hex", false},
        {"line end in the name", "1", "a\ndownload", false},
        {"tab in the name", "1", "a\tb.hex", false},
        {"long port, tail a command", z + "s", "fw.hex", false},
        {"long name, tail a command", "1", std::string(245, 'n') + "dow x.hex", false},
        {"line of 259", "1", std::string(244, 'n') + ".hex" , false},
        {"line of exactly 255", "1", std::string(240, 'n') + ".hex", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The line is the session's firmware command. "Exactly 255" is 9 + 1 + 1 + 244; "259" is 9
        // + 1 + 1 + 248.
        const std::string line = "firmware " + c.port + " " + c.name;
        // A case is accepted only when the port check, the name check and the whole-line check all
        // return empty.
        bool accepted = web::command_port_problem(c.port).empty() && web::command_name_problem(c.name).empty() &&
                        web::command_line_problem(line).empty();
        EXPECT_EQ(accepted, c.accepted) << line.size();
    }
    EXPECT_NE(web::command_line_problem("connect " + z + "s 3000000").find("255"), std::string::npos);

    // The listing marks the names a command line cannot carry, by the command that uses them.
    EXPECT_EQ(web::load_problem(std::string(241, 'c') + ".cfg", "config"), "");
    EXPECT_NE(web::load_problem(std::string(242, 'c') + ".cfg", "config"), "");
    EXPECT_EQ(web::load_problem(std::string(245, 'r') + ".rul", "rules"), "");
    EXPECT_NE(web::load_problem(std::string(241, 'f') + ".hex", "hex"), "");
    EXPECT_NE(web::load_problem("a,b.cfg", "config"), "");
    EXPECT_EQ(web::load_problem(std::string(250, 'o') + ".txt", "other"), "");
}

}  // namespace

}  // namespace orvhost
