/*
 * Tests the rules parser through the RulesTest fixture, whose run helper writes the text to a
 * file, calls the parser, and returns its code, its output and, on request, the file's path.
 * Tables of single accepted and refused lines are checked against exact record bytes, codes and
 * messages. Later tests cover whole-file behaviour: the byte layout of a record, byte order marks,
 * line counting, the rule limit, long and binary input, and rules_process_text giving what
 * rules_process gives. Every test reads and changes the shared globals rules_count,
 * rules_implicit_action, rules_processed and rule_table, so loops call SetUp() to reset them
 * between cases.
 */
#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "console/console.h"
#include "rules_fixture.h"

namespace orvhost {

using namespace rules_test;

namespace {

// One line that must parse on its own: the implicit action it leaves, how many rules it adds, and
// the record it should produce.
struct AcceptedLine {
    const char* line;
    std::uint16_t implicit_action;
    int rule_count;
    RuleRecord rule;  // checked when rule_count is 1
};

// A lone accepted line: what it leaves in the rule state.
const std::vector<AcceptedLine>& accepted_lines()
{
    // The cases show how the modifier byte is built. 0x08 is pass and 0x04 is drop. A trailing "*"
    // adds 0x10, an empty call adds a further 0x20, and an SSID adds 0x40, but a wildcard drops
    // the SSID: "TEST*-3" gives 0x14. "/P" and anything after it is cut from the call. Positions
    // accept ':' or '.' between degrees and minutes, so "45:30:00" is 45.5 and "-10.30." is -10.5.
    static const std::vector<AcceptedLine> cases = {
        {"drop implicit", 'd', 0, {}},
        {"implicit drop", 'd', 0, {}},
        {"pass drop", 'd', 0, {}},
        {"implicit implicit", 'p', 0, {}},
        {"drop pass", 'p', 0, {}},
        {"  DrOp,\tIMP  # words are cut at spaces, tabs and commas", 'd', 0, {}},
        {"pass de TEST", 'p', 1, call_rule(RULE_DESTIN, 0x08, "TEST")},
        {"PASS SRC test", 'p', 1, call_rule(RULE_SOURCE, 0x08, "test")},
        {"drop src TEST*", 'p', 1, call_rule(RULE_SOURCE, 0x14, "TEST")},
        {"drop src *", 'p', 1, call_rule(RULE_SOURCE, 0x34, "")},
        {"drop src *-3", 'p', 1, call_rule(RULE_SOURCE, 0x34, "")},
        {"drop src TEST*-3", 'p', 1, call_rule(RULE_SOURCE, 0x14, "TEST")},
        {"pass src TEST-", 'p', 1, call_rule(RULE_SOURCE, 0x48, "TEST", 0)},
        {"pass src TEST-15", 'p', 1, call_rule(RULE_SOURCE, 0x48, "TEST", 15)},
        {"pass dst -7", 'p', 1, call_rule(RULE_DESTIN, 0x48, "", 7)},
        {"pass dst TEST12", 'p', 1, call_rule(RULE_DESTIN, 0x08, "TEST12")},
        {"pass src TEST/P", 'p', 1, call_rule(RULE_SOURCE, 0x08, "TEST")},
        {"implicit src TEST", 'p', 1, call_rule(RULE_SOURCE, 0x10, "TEST")},
        {"pass circle 25, 45.4d, -10.7d", 'p', 1, circle_rule(0x08, 25, 45.4f, -10.7f)},
        {"pass circle 25, 45.4d, -10.7d,# note", 'p', 1, circle_rule(0x08, 25, 45.4f, -10.7f)},
        {"pass circle 0.5,\t45:30:00\t,  -10.30.\t trailing", 'p', 1, circle_rule(0x08, 0.5f, 45.5f, -10.5f)},
        {"pass compass ne, 45d, -10d", 'p', 1, compass_rule(0x08, 2, 45, -10)},
        {"drop compass nW, 0d, 0d", 'p', 1, compass_rule(0x04, 8, 0, 0)},
        {"pass rectangle -90d, -180d, 90d, 180d", 'p', 1, rectangle_rule(0x08, -90, -180, 90, 180)},
        {"drop sector 10d, 80d, 0 5", 'p', 1, sector_rule(0x04, 10, 80, 0, 5)},
        {"drop sector 0d, 360d, 0", 'p', 1, sector_rule(0x04, 0, 360, 0, 0)},
        {"drop sector 0d, 360d, 1.5 # no outer range", 'p', 1, sector_rule(0x04, 0, 360, 1.5f, 0)},
        // Radius and ranges are their longest decimal prefix: an exponent counts, hexadecimal does not.
        {"pass circle 2.5e1mi, 45.4d, -10.7d", 'p', 1, circle_rule(0x08, 25, 45.4f, -10.7f)},
        {"drop sector 10d, 80d, 0x10, 5e0x", 'p', 1, sector_rule(0x04, 10, 80, 0, 5)},
    };
    return cases;
}

TEST_F(RulesTest, EachAcceptedLineCompilesToItsRecordBytes)
{
    for (const AcceptedLine& c : accepted_lines()) {
        SCOPED_TRACE(c.line);
        // SetUp runs again for each line so that every case starts from a fresh rule state instead
        // of the previous case's rules.
        SetUp();
        std::string out;
        int rc = run(std::string(c.line) + "\n", out);
        EXPECT_EQ(rc, 0) << out;
        // A line that failed has no meaningful state left, so its later checks are skipped instead
        // of piling up failures.
        if (rc != 0) continue;
        // Only the implicit-only lines in the table add no rule, and each of them counts as one
        // implicit line in the summary.
        int implicit_lines = c.rule_count == 0 ? 1 : 0;
        EXPECT_EQ(out, "Rules processed " + std::to_string(c.rule_count) + ", implicit " +
                           std::to_string(implicit_lines) + "\n");
        EXPECT_EQ(rules_implicit_action, c.implicit_action);
        EXPECT_EQ(rules_count, c.rule_count);
        EXPECT_EQ(rules_processed, 1);
        if (c.rule_count == 1) {
            // Comparing hex dumps shows which byte differs. Because the whole record is compared,
            // the helper records must carry line number 1, the number this single line gets.
            EXPECT_EQ(hex(rule_table[0]), hex(c.rule));
        }
    }
}

// One line that must fail, with its return code and the middle part of its message.
struct RefusedLine {
    const char* line;
    int code;
    const char* detail;       // between "file[1]: " and ":\n"
    bool after_angle_message; // the angle parser reports first, so only the end is compared
};

const std::vector<RefusedLine>& refused_lines()
{
    // Each field has its own codes, one for a field missing at the end of the line and another for
    // a field cut off by a comment character, as -25 and -14 are for the radius. The value shown
    // for a rejected number is the parsed value: nan, inf and hex come out as 0, and an
    // overflowing SSID comes out as -2147483648. Fields without commas leave the latitude at
    // FLT_MAX. "1.00000001" rounds to 1 in single precision, so the outer range is not greater
    // than the inner one.
    static const std::vector<RefusedLine> cases = {
        {"passer src TEST", -3, "action passer invalid", false},
        {"pass", -71, "missing arguments", false},
        {"pass ;src TEST", -5, "missing command", false},
        {"pass d TEST", -7, "command d ambiguous", false},
        {"pass s TEST", -7, "command s ambiguous", false},
        {"pass destination TEST", -7, "command destination invalid", false},
        {"pass dst", -11, "missing Destination", false},
        {"pass dst ;TEST", -8, "missing Destination string", false},
        {"pass dst TEST123", -10, "Destination is too long: TEST123", false},
        {"pass src", -13, "missing Source", false},
        {"pass src #TEST", -12, "missing Source string", false},
        {"pass src TEST123", -11, "Source is too long: TEST123", false},
        {"pass src TEST-16", -9, "invalid SSID range [0..15]: 16", false},
        {"pass src TEST--1", -9, "invalid SSID range [0..15]: -1", false},
        {"pass src TEST--99999999999", -9, "invalid SSID range [0..15]: -2147483648", false},
        {"pass circle", -25, "missing Radius", false},
        {"pass circle # 25", -14, "missing Range", false},
        {"pass circle 0, 45d, -10d", -16, "invalid Circle Radius, must be > 0: 0.000000", false},
        {"pass circle -5, 45d, -10d", -16, "invalid Circle Radius, must be > 0: -5.000000", false},
        {"pass circle nan, 45d, -10d", -16, "invalid Circle Radius, must be > 0: 0.000000", false},
        {"pass circle inf, 1d, 1d", -16, "invalid Circle Radius, must be > 0: 0.000000", false},
        {"pass circle 0x10, 1d, 1d", -16, "invalid Circle Radius, must be > 0: 0.000000", false},
        {"pass circle 1e-60, 45d, -10d", -16, "invalid Circle Radius, must be > 0: 0.000000", false},
        // Beyond single precision: stored, it would be infinity.
        {"pass circle 1e39, 1d, 1d", -16,
         "invalid Circle Radius, must be > 0: 999999999999999939709166371603178586112.000000", false},
        {"pass circle 3.4028236e38, 1d, 1d", -16,
         "invalid Circle Radius, must be > 0: 340282359999999991113723490719674400768.000000", false},
        {"pass circle 25", -24, "missing Latitude", false},
        {"pass circle 25,# 45d", -17, "missing Latitude", false},
        {"pass circle 25, 90.5d, -10d", -19, "invalid Latitude range [-90..90]: 90.500000", false},
        {"pass circle 25 45.4d -10.7d", -19,
         "invalid Latitude range [-90..90]: 340282346638528859811704183484516925440.000000", true},
        {"pass circle 25, 45d", -23, "missing Longitude", false},
        {"pass circle 25, 45d,/ -10d", -20, "missing Longitude", false},
        {"pass circle 25, 45d, -180.5d", -22, "invalid Longitude range [-180..180]: -180.500000", false},
        {"pass circle 25, 45.4d, -10.7d # note", -22,
         "invalid Longitude range [-180..180]: 340282346638528859811704183484516925440.000000", true},
        {"pass compass", -37, "missing Compass Direction", false},
        {"pass compass #ne", -26, "missing Direction", false},
        {"pass compass NNE, 45d, -10d", -27, "invalid compass Direction NNE", false},
        {"pass compass n", -36, "missing Latitude", false},
        {"pass compass n,;", -29, "missing Latitude", false},
        {"pass compass n, -91d, 0d", -31, "invalid Latitude range [-90..90]: -91.000000", false},
        {"pass compass n, 1d", -35, "missing Longitude", false},
        {"pass compass n, 1d,# -10d", -32, "missing Longitude", false},
        {"pass compass n, 1d, 181d", -34, "invalid Longitude range [-180..180]: 181.000000", false},
        {"pass rectangle", -53, "missing Latitude1", false},
        {"pass rectangle #", -38, "missing Latitude1", false},
        {"pass rectangle 91d, 0d, 0d, 0d", -40, "invalid Latitude1 range [-90..90]: 91.000000", false},
        {"pass rectangle 1d", -52, "missing Longitude1", false},
        {"pass rectangle 1d,#", -41, "missing Longitude1", false},
        {"pass rectangle 1d, 181d, 0d, 0d", -43, "invalid Longitude1 range [-180..180]: 181.000000", false},
        {"pass rectangle 1d, 1d", -51, "missing Latitude2", false},
        {"pass rectangle 1d, 1d,#", -44, "missing Latitude2", false},
        {"pass rectangle 1d, 1d, -91d, 0d", -46, "invalid Latitude2 range [-90..90]: -91.000000", false},
        {"pass rectangle 1d, 1d, 1d", -50, "missing Longitude2", false},
        {"pass rectangle 1d, 1d, 1d,# 5d", -47, "missing Longitude2", false},
        {"pass rectangle 1d, 1d, 1d, -181d", -49, "invalid Longitude2 range [-180..180]: -181.000000", false},
        {"drop sector", -69, "missing Angle1", false},
        {"drop sector ;", -54, "missing Angle1", false},
        {"drop sector -10d, 0d, 0", -57, "invalid Angle1, range [0..360]: -10.000000", false},
        {"drop sector 10d", -68, "missing Angle2", false},
        {"drop sector 10d,#", -58, "missing Angle2", false},
        {"drop sector 10d, -1d, 0", -60, "invalid Angle2, range [0..360]: -1.000000", false},
        {"drop sector 10d, 80d", -67, "missing Inner Range", false},
        {"drop sector 10d, 80d,#5", -61, "missing Inner Range", false},
        {"drop sector 10d, 80d, .5", -62, "invalid or missing Inner Range", false},
        {"drop sector 10d, 80d, inf", -62, "invalid or missing Inner Range", false},
        {"drop sector 10d, 80d, 1e39", -62, "invalid or missing Inner Range", false},
        {"drop sector 10d, 80d, 0, 1e39", -66,
         "invalid Outer Range, must be > Inner Range: 999999999999999939709166371603178586112.000000", false},
        {"drop sector 10d, 80d, 5, 5", -66, "invalid Outer Range, must be > Inner Range: 5.000000", false},
        {"drop sector 10d, 80d, 5, nan", -66, "invalid Outer Range, must be > Inner Range: 0.000000", false},
        {"drop sector 10d, 80d, 5, inf", -66, "invalid Outer Range, must be > Inner Range: 0.000000", false},
        {"drop sector 10d, 80d, 0, 0x20", -66, "invalid Outer Range, must be > Inner Range: 0.000000", false},
        {"drop sector 10d, 80d, 1, 1.00000001", -66,
         "invalid Outer Range, must be > Inner Range: 1.000000", false},
    };
    return cases;
}

TEST_F(RulesTest, EachRefusedLineFailsWithItsCodeAndMessage)
{
    for (const RefusedLine& c : refused_lines()) {
        SCOPED_TRACE(c.line);
        SetUp();
        std::string out, path;
        EXPECT_EQ(run(std::string(c.line) + "\n", out, &path), c.code);
        // Every fault message has the form BEL BEL "Error: " path "[line]: " detail ":" followed
        // by the offending line.
        std::string expected = "\a\aError: " + path + "[1]: " + c.detail + ":\n" + c.line + "\n";
        if (c.after_angle_message) {
            // The angle parser's own message comes first, so the output must be longer than the
            // expected text. Only its leading BELs and its ending are compared.
            ASSERT_GT(out.size(), expected.size()) << out;
            EXPECT_EQ(out.substr(0, 2), "\a\a");
            EXPECT_EQ(out.substr(out.size() - expected.size()), expected);
        } else {
            EXPECT_EQ(out, expected);
        }
        // A refused file leaves no rules and clears rules_processed.
        EXPECT_EQ(rules_count, 0);
        EXPECT_EQ(rules_processed, 0);
    }
}

TEST_F(RulesTest, RecordsFollowTheWireLayout)
{
    std::string out;
    ASSERT_EQ(run("\n# comment\npass dst TEST12\ndrop circle 25, 45.4d, -10.7d\n", out), 0) << out;
    // Two records of 28 bytes each. Copying them from rule_table relies on the records lying back
    // to back without padding.
    unsigned char bytes[2 * 28];
    std::memcpy(bytes, rule_table, sizeof bytes);

    // A 6-character call fills bytes 0..5 with no NUL; the SSID byte follows at offset 6.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), 7), std::string("TEST12\0", 7));
    EXPECT_EQ(bytes[24], '2');
    EXPECT_EQ(bytes[25], 0x08);
    EXPECT_EQ(bytes[26], 3);  // blank and comment lines count
    EXPECT_EQ(bytes[27], 0);

    // Single-precision arguments, little-endian, in the first 4 bytes of each 6-byte field.
    const unsigned char* circle = bytes + 28;
    // 25.0f is 0x41C80000, which is stored as 00 00 C8 41 and then padded with two zero bytes to
    // fill the 6-byte field.
    const unsigned char radius_25[] = {0x00, 0x00, 0xc8, 0x41, 0x00, 0x00};
    EXPECT_EQ(std::memcmp(circle, radius_25, 6), 0);
    float latitude = 0;
    std::memcpy(&latitude, circle + 6, 4);
    EXPECT_EQ(latitude, 45.4f);
    EXPECT_EQ(circle[10], 0);
    EXPECT_EQ(circle[11], 0);
    EXPECT_EQ(circle[24], '4');
    EXPECT_EQ(circle[25], 0x04);
    EXPECT_EQ(circle[26], 4);
}

TEST_F(RulesTest, EmptyAndCommentOnlyFilesSucceedWithNoRules)
{
    // "#x" has no line end and is still a comment. "   \t," holds only separators, so it counts as
    // blank.
    for (const char* content : {"", "\n\n", "# one\n; two\n/ three\n   \t,\n", "#x"}) {
        SCOPED_TRACE(content);
        SetUp();
        // Values left over from before the run must be reset: a successful empty file sets the
        // implicit action back to 'p' and the count to 0.
        rules_implicit_action = 'd';
        rules_count = 3;
        std::string out;
        EXPECT_EQ(run(content, out), 0);
        EXPECT_EQ(out, "Rules processed 0, implicit 0\n");
        EXPECT_EQ(rules_implicit_action, 'p');
        EXPECT_EQ(rules_count, 0);
        EXPECT_EQ(rules_processed, 1);
    }
}

TEST_F(RulesTest, AByteOrderMarkFromAWindowsEditorIsNoPartOfLineOne)
{
    std::string out, path;
    ASSERT_EQ(run("\xEF\xBB\xBF" "drop implicit\r\npass src N0CALL*\r\n", out), 0) << out;
    EXPECT_EQ(out, "Rules processed 1, implicit 1\n");
    EXPECT_EQ(rules_implicit_action, 'd');
    EXPECT_EQ(int{rule_table[0].line_number}, 2);

    // A fault on line 1 shows the line as written, with no invisible character in front.
    EXPECT_EQ(run("\xEF\xBB\xBF" "pass src\n", out, &path), -13);
    EXPECT_EQ(out, "\a\aError: " + path + "[1]: missing Source:\npass src\n");
}

TEST_F(RulesTest, SuccessCountsRulesAndImplicitLinesAndClearsTheRestOfTheTable)
{
    // A previous run's rules must not survive beyond the new count.
    std::string out;
    // Three rules first, so the second run, which has only one rule, must clear slots 1 and 2.
    ASSERT_EQ(run("pass src A\npass src B\npass src C\n", out), 0);
    ASSERT_EQ(run("drop implicit\r\npass src X-1\r\nimplicit pass\r\n# done\r\n", out), 0);
    EXPECT_EQ(out, "Rules processed 1, implicit 2\n");
    EXPECT_EQ(rules_count, 1);
    // Two implicit lines set the action in turn, 'd' and then 'p'. Both count toward "implicit 2".
    EXPECT_EQ(rules_implicit_action, 'p');  // the last implicit line wins
    RuleRecord expected = call_rule(RULE_SOURCE, 0x48, "X", 1);
    expected.line_number = 2;
    EXPECT_EQ(hex(rule_table[0]), hex(expected));
    RuleRecord zero = blank_rule(0, 0, 0);
    // Every slot past the new count must be all zeros, compared against blank_rule(0, 0, 0).
    for (int i = 1; i < MAX_RULES; ++i) EXPECT_EQ(hex(rule_table[i]), hex(zero)) << i;
}

TEST_F(RulesTest, FailureKeepsTheImplicitActionSoFarAndClearsCountAndFlag)
{
    std::string out, path;
    ASSERT_EQ(run("pass src A\n", out), 0);
    ASSERT_EQ(rules_count, 1);
    EXPECT_EQ(run("drop implicit\npass src B\n\npass src TOOLONG\npass src C\n", out, &path), -11);
    EXPECT_EQ(out, "\a\aError: " + path + "[4]: Source is too long: TOOLONG:\npass src TOOLONG\n");
    EXPECT_EQ(rules_implicit_action, 'd');
    EXPECT_EQ(rules_count, 0);
    EXPECT_EQ(rules_processed, 0);
}

TEST_F(RulesTest, AFileThatCannotBeReadChangesNothing)
{
    std::string out;
    ASSERT_EQ(run("drop implicit\npass src A\n", out), 0);
    // Both a missing file and a directory fail with -2 before anything is read, so the previous
    // run's rules, action and processed flag survive.
    const std::string missing = (dir_ / "missing.rul").string();
    for (const std::string& name : {missing, dir_.string()}) {
        SCOPED_TRACE(name);
        CapturedOutput captured;
        EXPECT_EQ(rules_process(name.c_str()), -2);
        EXPECT_EQ(captured.out(), "\a\aError: cannot open " + name + "\n");
        EXPECT_EQ(rules_count, 1);
        EXPECT_EQ(rules_implicit_action, 'd');
        EXPECT_EQ(rules_processed, 1);
        EXPECT_EQ(rule_table[0].call_rule.call[0], 'A');
    }

    CapturedOutput captured;
    // A null name is refused with -1 and a message naming the function, and the processed flag is
    // left alone.
    EXPECT_EQ(rules_process(nullptr), -1);
    EXPECT_EQ(captured.out(), "rules_process: Error: param rfp is invalid\n");
    EXPECT_EQ(rules_processed, 1);
}

TEST_F(RulesTest, AReadErrorPartWayIsAFailureNotAnEmptyRuleSet)
{
    // Reading the start of a process's own memory image fails with an I/O error on Linux,
    // after the file has opened.
    CapturedOutput captured;
    // The open succeeds but the read fails, giving -4, and the flag and count are cleared as for
    // any failed run.
    int rc = rules_process("/proc/self/mem");
    std::string out = captured.out();
    EXPECT_EQ(rc, -4);
    EXPECT_EQ(out, "\a\aError: cannot read /proc/self/mem\n");
    EXPECT_EQ(rules_processed, 0);
    EXPECT_EQ(rules_count, 0);
}

TEST_F(RulesTest, FiftyCountedLinesPassAndTheNextFailsWhateverItsCommand)
{
    std::string fifty;
    // Fifty rules fill the table. A comment after them is not a counted line, so the file still
    // passes.
    for (int i = 0; i < MAX_RULES; ++i) fifty += "pass src T" + std::to_string(i) + "\n";
    std::string out, path;
    ASSERT_EQ(run(fifty + "# comments do not count\n", out), 0);
    EXPECT_EQ(out, "Rules processed 50, implicit 0\n");
    EXPECT_EQ(rules_count, 50);
    EXPECT_EQ(int{rule_table[49].line_number}, 50);

    // The 51st counted line is refused for the limit before its command is checked, so even an
    // invalid command reports -6.
    EXPECT_EQ(run(fifty + "pass nonsense\n", out, &path), -6);
    EXPECT_EQ(out, "\a\aError: " + path + "[51]: rule limit (50) exceeded:\npass nonsense\n");
    EXPECT_EQ(rules_count, 0);

    std::string mixed = "drop implicit\n";
    for (int i = 0; i < 49; ++i) mixed += "pass src T" + std::to_string(i) + "\n";
    // Implicit lines count toward the limit too: one implicit line, 49 rules and one more implicit
    // line make 51.
    EXPECT_EQ(run(mixed + "pass implicit\n", out, &path), -6);
    EXPECT_EQ(out, "\a\aError: " + path + "[51]: rule limit (50) exceeded:\npass implicit\n");
}

TEST_F(RulesTest, LongLinesAreReadInPiecesThatCountAsLines)
{
    std::string out, path;
    // A 600-character comment arrives as three pieces, each a comment line of its own.
    ASSERT_EQ(run(std::string(600, '#') + "\npass src TEST\n", out), 0) << out;
    EXPECT_EQ(int{rule_table[0].line_number}, 4);

    // The first piece of a huge line fails; the message shows that piece only.
    std::string huge = "pass src " + std::string(100000, 'A') + "\n";
    EXPECT_EQ(run(huge, out, &path), -11);
    // The message shows only the first 255 characters. Its call is that piece minus "pass src ",
    // which is 246 'A's.
    std::string piece = huge.substr(0, 255);
    EXPECT_EQ(out, "\a\aError: " + path + "[1]: Source is too long: " + piece.substr(9) + ":\n" + piece + "\n");
}

TEST_F(RulesTest, LineNumbersBeyondSixteenBitsStayTrueInMessages)
{
    // The record's field stops at its largest value; the messages keep counting.
    const std::string blank_lines(40000, '\n');
    std::string out, path;
    ASSERT_EQ(run(blank_lines + "pass src TEST\n", out), 0) << out;
    EXPECT_EQ(int{rule_table[0].line_number}, 32767);

    EXPECT_EQ(run(blank_lines + "pass src\n", out, &path), -13);
    EXPECT_EQ(out, "\a\aError: " + path + "[40001]: missing Source:\npass src\n");
}

TEST_F(RulesTest, BinaryInputFailsCleanly)
{
    // NUL bytes end the text of a line; the rest of that piece is never looked at.
    std::string out, path;
    // The call stops at the NUL, so "ST" is ignored and the call is stored as "TE" padded with
    // zero bytes.
    ASSERT_EQ(run(std::string("pass src TE\0ST\n", 15), out), 0) << out;
    EXPECT_EQ(std::string(rule_table[0].call_rule.call, 6), std::string("TE\0\0\0\0", 6));

    std::string blob;
    unsigned state = 12345;
    for (int i = 0; i < 8192; ++i) {
        state = state * 1103515245u + 12345u;
        blob += static_cast<char>(state >> 16);
    }
    blob[0] = '\x01';
    EXPECT_EQ(run(blob, out, &path), -3);
    // rfind with position 0 only checks that the output begins with the line-1 action message.
    EXPECT_EQ(out.rfind("\a\aError: " + path + "[1]: action ", 0), 0u);
    EXPECT_EQ(rules_processed, 0);
}

TEST_F(RulesTest, RangesUpToTheLargestSingleAreStored)
{
    std::string out;
    // Just below the point where single precision rounds to infinity (refused, see the
    // table above): stored as the largest finite single.
    ASSERT_EQ(run("pass circle 3.4028235e38, 0d, 0d\ndrop sector 0d, 90d, 3.4028235e38\n"
                  "drop sector 0d, 90d, 0, 3.4028235e38\n",
                  out),
              0)
        << out;
    // 3.4028235e38 rounds to the largest finite float, and each of the three fields must hold
    // exactly that value.
    const float largest = std::numeric_limits<float>::max();
    RuleRecord second = sector_rule(0x04, 0, 90, largest, 0);
    second.line_number = 2;
    RuleRecord third = sector_rule(0x04, 0, 90, 0, largest);
    third.line_number = 3;
    EXPECT_EQ(hex(rule_table[0]), hex(circle_rule(0x08, largest, 0, 0)));
    EXPECT_EQ(hex(rule_table[1]), hex(second));
    EXPECT_EQ(hex(rule_table[2]), hex(third));
}

}  // namespace

namespace {

// Everything the parser leaves behind, as text, so that a difference shows where it lies.
std::string rule_state()
{
    // The implicit action is printed as a number. The text lists the count, the action, the
    // processed flag and every record, so a difference anywhere shows up in one comparison.
    std::string text = "count " + std::to_string(rules_count) + " implicit " +
                       std::to_string(rules_implicit_action) + " processed " +
                       std::to_string(rules_processed) + "\n";
    for (const RuleRecord& rule : rule_table) text += hex(rule) + "\n";
    return text;
}

// The workbench checks an editor's text with the same parser: the text of a file gives what
// the file gives, message for message, byte for byte of the table.
TEST_F(RulesTest, TextInMemoryGivesWhatTheSameFileGives)
{
    // Binary mode keeps any CR bytes in the sample, so both parsers get the same bytes.
    std::ifstream sample(ORVHOST_SOURCE_DIR "/examples/site.rul", std::ios::binary);
    std::string fifty_one;
    for (int i = 0; i < 51; ++i) fifty_one += "pass src C" + std::to_string(i) + "\n";
    const struct {
        const char* label;
        std::string bytes;
    } cases[] = {
        {"sample file", std::string(std::istreambuf_iterator<char>(sample), std::istreambuf_iterator<char>())},
        {"byte order mark and CRLF", "\xEF\xBB\xBF" "drop implicit\r\npass src TEST\r\n"},
        {"only the start of a mark", "\xEF\xBB\xBF\xEFpass src TEST\n"},
        {"faulty second line after an implicit one", "drop implicit\npass bogus 1\npass src A\n"},
        {"bad position", "pass circle 5 99:00:00 10:00:00\n"},
        {"line over 255 characters", "pass src " + std::string(300, 'B') + "\n"},
        {"NUL byte inside a line", std::string("pass src A\0B\ndrop dst C\n", 24)},
        {"over the rule limit", fifty_one},
        {"no final line end", "pass src A"},
        {"empty", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::string path = write_file(c.bytes);

        CapturedOutput output;
        // The state and output after the file run are the reference for the in-memory run.
        int file_result = rules_process(path.c_str());
        std::string file_state = rule_state();
        std::string file_out = output.text();
        output.clear();

        // Something left over from another file must not show through.
        rules_process_text("pass src OLD\n", 13, "old");
        output.clear();
        // The file's path is passed as the name, so the messages match the file run's messages
        // character for character.
        int text_result = rules_process_text(c.bytes.data(), c.bytes.size(), path.c_str());
        EXPECT_EQ(text_result, file_result);
        EXPECT_EQ(output.text(), file_out);
        EXPECT_EQ(rule_state(), file_state);
    }
}

}  // namespace

}  // namespace orvhost
