/*
 * Drives conf_process, conf_process_stream and conf_process_text, which read configuration text
 * line by line into the globals current_config, digipath_count and config_processed, and print
 * messages to the console. Each test writes its bytes to a file in a temporary directory and runs
 * the parser under a CapturedOutput. It then compares the return code, the exact printed text and
 * the whole record, as rendered by record_text, against default_config with the expected changes
 * applied. The globals are shared by every test, so SetUp and each table row reset them first.
 */
#include "config/config_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "config/config_parser.h"
#include "config/config_record.h"
#include "console/console.h"
#include "support/temp_dir.h"
#include "record_text.h"

namespace orvhost {

using configtest::record_text;

namespace {

// Prefix of every error in a one-line case: two bell characters, then the line number, which is 1
// because each case is a file of one line.
const std::string E1 = "\a\aError: line 1: ";
const std::string ONE_ITEM = "Configuration items processed 1\n";

// What one run gave: the return code and the console text captured while it ran.
struct Outcome {
    int result;
    std::string out;
};

// One line, what it prints and returns, and what it stores over the defaults. Every byte
// of the record is compared, so a write to the wrong field shows as well as a missing one.
struct LineCase {
    std::string line;
    int result;
    std::string out;                      // exact output
    void (*change)(ConfigRecord&);        // the stored values, applied to the defaults
    // The digipath_count expected afterwards; it stays 0 for lines that store no digi path, and
    // also for a digipath line that fails after storing an element.
    int digipath_count = 0;
};

class ConfProcess : public ::testing::Test {
protected:
    // The globals are shared by all tests; config_processed is cleared on its own because the
    // checks expect only a successful run to set it.
    void SetUp() override
    {
        reset_config();
        config_processed = 0;
    }

    // Writes the bytes under name in this test's temporary directory and returns the full path; a
    // later write to the same name replaces the file.
    std::string write(const std::string& bytes, const std::string& name = "test.cfg")
    {
        return dir_.write(name, bytes);
    }

    // The capture starts before conf_process and its text is taken after the call returns, so
    // every message of the run is included.
    static Outcome run(const char* path)
    {
        CapturedOutput captured;
        int result = conf_process(path);
        return {result, captured.out()};
    }
    Outcome run_text(const std::string& bytes) { return run(write(bytes).c_str()); }

    // Runs each line as a file of its own, from the defaults.
    void check_lines(const std::vector<LineCase>& cases)
    {
        for (const LineCase& c : cases) {
            SCOPED_TRACE(c.line);
            // Each line starts from the defaults and a cleared flag, so the expected record is
            // default_config plus the case's own change.
            reset_config();
            config_processed = 0;
            Outcome got = run_text(c.line + "\n");
            ConfigRecord expected = default_config;
            // A null change means the record must equal the defaults: the line wrote nothing to
            // it.
            if (c.change != nullptr) c.change(expected);
            EXPECT_EQ(got.result, c.result);
            EXPECT_EQ(got.out, c.out);
            EXPECT_EQ(record_text(current_config), record_text(expected));
            EXPECT_EQ(digipath_count, c.digipath_count);
            // Since the flag starts at 0, it must be 1 exactly when the line succeeded.
            EXPECT_EQ(config_processed, c.result == 0 ? 1 : 0);
        }
    }

    testsupport::TempDir dir_{"config"};
};

}  // namespace

TEST_F(ConfProcess, EachKeywordChecksConvertsAndStoresItsArgument)
{
    // Numbers take 0x and leading-0 prefixes (0x0F gives 15, 010 gives 8), and overlong values
    // appear in messages as 2147483647. Beginnings that fit several keywords are refused: b fits
    // beacon, bcomment and base; lo fits log and lon; h fits host and haltonerr; d fits dstar,
    // dupewin, digipath and dropmangld. A missing argument at the line's end returns -11 (-8 for
    // icon), and -8 when a comment character follows. Feet: 1000 * (1/3.28) = 304.9 stores 304,
    // and -50 feet gives -15.2, stored as -15.
    const std::vector<LineCase> cases = {
        // Keywords: any case, any unambiguous beginning; the keyword may end at a comma.
        {"CALL ab1cd", 0, ONE_ITEM, [](ConfigRecord& c) { std::memcpy(c.call, "AB1CD\0\0", 8); }},
        // Only the text and its terminator are written over the default NOTSET.
        {"c ab1", 0, ONE_ITEM, [](ConfigRecord& c) { std::memcpy(c.call, "AB1\0ET\0", 8); }},
        {"call abcdef", 0, ONE_ITEM, [](ConfigRecord& c) { std::memcpy(c.call, "ABCDEF\0", 8); }},
        {"call ABCDEFG", -11, E1 + "invalid Call Sign argument: too long: call ABCDEFG\n", nullptr},
        {"call", -11, E1 + "missing Call Sign argument: call\n", nullptr},
        {"call # ab1", -8, E1 + "missing Call Sign argument: call # ab1\n", nullptr},
        {"calls x", -7, E1 + "command calls invalid: calls x\n", nullptr},
        {"calls %n%s", -7, E1 + "command calls invalid: calls %n%s\n", nullptr},
        {"b 5", -7, E1 + "Ambiguous command: b: b 5\n", nullptr},
        {"lo 5", -7, E1 + "Ambiguous command: lo: lo 5\n", nullptr},
        {"h", -7, E1 + "Ambiguous command: h: h\n", nullptr},
        {"d", -7, E1 + "Ambiguous command: d: d\n", nullptr},
        {"la", -11, E1 + "missing Station Latitude argument: la\n", nullptr},

        {"ssid 0x0F", 0, ONE_ITEM, [](ConfigRecord& c) { c.ssid = 15; }},
        {"ssid 010", 0, ONE_ITEM, [](ConfigRecord& c) { c.ssid = 8; }},
        {"ssid 16", -11, E1 + "invalid SSID argument range [0..15]: 16: ssid 16\n", nullptr},
        {"ssid -1", -11, E1 + "invalid SSID argument range [0..15]: -1: ssid -1\n", nullptr},
        {"ssid 0x7fffffffffff", -11, E1 + "invalid SSID argument range [0..15]: 2147483647: ssid 0x7fffffffffff\n",
         nullptr},
        {"ssid ; 5", -8, E1 + "missing SSID argument: ssid ; 5\n", nullptr},
        {"ssid", -11, E1 + "missing SSID argument: ssid\n", nullptr},

        {"host 9600", 0, ONE_ITEM, [](ConfigRecord& c) { c.host_baud = 9600; }},
        {"tnc,56000", 0, ONE_ITEM, [](ConfigRecord& c) { c.tnc_baud = 56000; }},
        {"dstar 115200", 0, ONE_ITEM, [](ConfigRecord& c) { c.dstar_baud = 115200; }},
        {"host 9601", -11, E1 + "invalid Baud argument: 9601: host 9601\n", nullptr},
        {"host fast", -11, "get_baud: Error: invalid baud: 0\n" + E1 + "invalid Baud argument: 0: host fast\n", nullptr},
        {"tnc 99999999999", -11, E1 + "invalid Baud argument: 2147483647: tnc 99999999999\n", nullptr},
        {"dstar /9600", -8, E1 + "missing Baud argument: dstar /9600\n", nullptr},

        {"dupewin 4", -11, E1 + "invalid seconds argument range [5..500]: 4: dupewin 4\n", nullptr},
        {"dupewin 501", -11, E1 + "invalid seconds argument range [5..500]: 501: dupewin 501\n", nullptr},
        {"dupewin 5", 0, ONE_ITEM, [](ConfigRecord& c) { c.dupewin = 5; }},
        {"dupewin 500", 0, ONE_ITEM, [](ConfigRecord& c) { c.dupewin = 500; }},
        {"ratelimcall 65535", 0, ONE_ITEM, [](ConfigRecord& c) { c.ratelimcall = 65535; }},
        {"ratelimcall 65536", -11, E1 + "invalid seconds argument range [0..65535]: 65536: ratelimcall 65536\n",
         nullptr},
        {"ratelimcall", -11, E1 + "missing seconds argument: ratelimcall\n", nullptr},
        {"beacon 0", 0, ONE_ITEM, [](ConfigRecord& c) { c.beacon = 0; }},
        {"beacon 10", 0, ONE_ITEM, [](ConfigRecord& c) { c.beacon = 10; }},
        {"beacon 0x12c", 0, ONE_ITEM, [](ConfigRecord& c) { c.beacon = 300; }},
        {"beacon 9", -11, E1 + "invalid seconds argument range [0, 10..65535]: 9: beacon 9\n", nullptr},
        {"beacon 65536", -11, E1 + "invalid seconds argument range [0, 10..65535]: 65536: beacon 65536\n", nullptr},

        // Feet use 1/3.28 in single precision and truncate toward zero.
        {"altitude 1000f", 0, ONE_ITEM, [](ConfigRecord& c) { c.altitude = 304; }},
        {"altitude -50F", 0, ONE_ITEM, [](ConfigRecord& c) { c.altitude = -15; }},
        {"altitude 100m", 0, ONE_ITEM, [](ConfigRecord& c) { c.altitude = 100; }},
        {"altitude 0x10", 0, ONE_ITEM, [](ConfigRecord& c) { c.altitude = 16; }},
        {"altitude 99999999999f", 0, ONE_ITEM, [](ConfigRecord& c) { c.altitude = 654720639; }},
        {"altitude -99999999999", 0, ONE_ITEM, [](ConfigRecord& c) { c.altitude = INT_MIN; }},
        {"altitude ;1", -8, E1 + "missing Altitude argument: altitude ;1\n", nullptr},

        {"nsr enable", 0, ONE_ITEM, [](ConfigRecord& c) { c.nsr = 1; }},
        {"haltonerr T", 0, ONE_ITEM, [](ConfigRecord& c) { c.haltonerr = 1; }},
        {"log maybe", 0, ONE_ITEM, [](ConfigRecord& c) { c.log = 0; }},
        {"fixvalid 0", 0, ONE_ITEM, [](ConfigRecord& c) { c.fixvalid = 0; }},
        {"dropmangld no", 0, ONE_ITEM, [](ConfigRecord& c) { c.dropmangld = 0; }},
        {"nsr", -11, E1 + "missing y | n argument: nsr\n", nullptr},

        // The icon is cut at blanks only: comment characters and commas belong to it.
        {"icon />", 0, ONE_ITEM, [](ConfigRecord& c) { c.icon = 0x2F3E; }},
        {"icon /,", 0, ONE_ITEM, [](ConfigRecord& c) { c.icon = 0x2F2C; }},
        {"icon \\~x", 0, ONE_ITEM, [](ConfigRecord& c) { c.icon = 0x5C7E; }},
        {"icon k#", -8, E1 + "Icon Symbol ID must be one of / \\ 0..9 a..j A..Z: icon k#\n", nullptr},
        {"icon /", -8, E1 + "Icon Code must be in range [!..~]: icon /\n", nullptr},
        {"icon A\xe9", -8, E1 + "Icon Code must be in range [!..~]: icon A\xe9\n", nullptr},
        {"icon", -8, E1 + "missing Beacon Icon argument: icon\n", nullptr},

        {"digipath wide1-1,wide2-1", 0, ONE_ITEM,
         [](ConfigRecord& c) {
             // Elements are stored upper-cased, seven bytes each here; the eighth byte of each
             // slot stays zero from the defaults.
             std::memcpy(c.digipath[0], "WIDE1-1", 7);
             std::memcpy(c.digipath[1], "WIDE2-1", 7);
         },
         2},
        {"digipath wide1-1 # home", 0, ONE_ITEM, [](ConfigRecord& c) { std::memcpy(c.digipath[0], "WIDE1-1", 7); }, 1},
        // Eight characters fill the slot; the next slot stays clean.
        {"digipath abcdefgh, x", 0, ONE_ITEM,
         [](ConfigRecord& c) {
             // abcdefgh fills all eight bytes of slot 0, and the blank after the comma is skipped,
             // so x lands in slot 1 as X.
             std::memcpy(c.digipath[0], "ABCDEFGH", 8);
             c.digipath[1][0] = 'X';
         },
         2},
        // Behind the eighth element the rest is ignored, even an element that is too long.
        {"digipath a b c d e f g h TOOLONGXX", 0, ONE_ITEM,
         [](ConfigRecord& c) {
             // Slots 0..7 hold A..H; the ninth element is never checked, so the line still
             // succeeds with a count of 8.
             for (int i = 0; i < 8; ++i) c.digipath[i][0] = static_cast<char>('A' + i);
         },
         8},
        {"digipath ABCDEFGHI", -11, E1 + "Digi Path[1]: ABCDEFGHI exceeds length 8: digipath ABCDEFGHI\n", nullptr},
        {"digipath wide1-1 toolong99", -11, E1 + "Digi Path[2]: toolong99 exceeds length 8: digipath wide1-1 toolong99\n",
         [](ConfigRecord& c) { std::memcpy(c.digipath[0], "WIDE1-1", 7); }},
        {"digipath", -11, E1 + "missing Digi Path argument: digipath\n", nullptr},
        {"digipath ; wide1-1", -8, E1 + "missing Digi Path argument: digipath ; wide1-1\n", nullptr},

        {"bcomment Hello, world ; note", 0, ONE_ITEM, [](ConfigRecord& c) { std::memcpy(c.bcomment, "Hello, world ", 13); }},
        {"bcomment " + std::string(50, 'x'), 0, ONE_ITEM, [](ConfigRecord& c) { std::memset(c.bcomment, 'x', 43); }},
        {"bcomment", -11, E1 + "missing Beacon Comment argument: bcomment\n", nullptr},
        {"bcomment # x", -8, E1 + "missing Beacon Comment argument: bcomment # x\n", nullptr},
    };
    // The bcomment rows show that the text stops at a comment character but keeps a comma and the
    // blank before the comment, and that a longer text is cut to 43 characters.
    check_lines(cases);
}

TEST_F(ConfProcess, PositionsGoThroughTheAngleParserAndALatitudeStaysWhenItsLongitudeFails)
{
    const std::vector<LineCase> cases = {
        {"position 45:22:33, -103.30.", 0, ONE_ITEM,
         [](ConfigRecord& c) {
             // 45:22:33 is 45 + 22/60 + 33/3600 = 45.375833 degrees, worked in double and narrowed
             // to the record's float; the dotted -103.30. is 103 degrees 30 minutes, so -103.5.
             c.latitude = static_cast<float>(45.0 + 22.0 / 60 + 33.0 / 3600);
             c.longitude = -103.5f;
         }},
        {"lat 45:00:00#", 0, ONE_ITEM, [](ConfigRecord& c) { c.latitude = 45.0f; }},
        {"lon 12d30mW", 0, ONE_ITEM, [](ConfigRecord& c) { c.longitude = -12.5f; }},
        {"position 45:00:00", -11, E1 + "missing Station Longitude argument: position 45:00:00\n",
         [](ConfigRecord& c) { c.latitude = 45.0f; }},
        {"base 45:00:00 ; -103:00:00", -8, E1 + "missing Station Longitude argument: base 45:00:00 ; -103:00:00\n",
         [](ConfigRecord& c) { c.latitude = 45.0f; }},
        {"position 45:00:00, 12x", -11,
         "\a\aError: DMC format must have at least one of [DdMmCc] identifiers\n\tor Dotted format: found illegal "
         "character: [s][D]DD.MM.[F*]\n" +
             E1 + "invalid Station Longitude argument: 12x: position 45:00:00, 12x\n",
         [](ConfigRecord& c) { c.latitude = 45.0f; }},
        {"lat 45:00:00#x", -11,
         "\a\aError: Colon format: has alpha characters: [s][D]DD:MM:SS[.F*]\n" + E1 +
             "invalid Station Latitude argument: 45:00:00#x: lat 45:00:00#x\n",
         nullptr},
        {"lon 400d", -11,
         "\a\aError: deg 400.000000 is out of range [-180..180]\n" + E1 +
             "invalid Station Longitude argument: 400d: lon 400d\n",
         nullptr},
    };
    // The failing rows that still carry a change show that the latitude is stored before the
    // longitude is parsed, so it stays when the longitude is missing or invalid; the angle
    // parser's own message comes before the line's error.
    check_lines(cases);
}

// The angle parser takes any angle up to a full turn: the station's own ranges are the
// earth's, boundaries included, and a value just past one is refused.
TEST_F(ConfProcess, AStationPositionOffTheEarthIsRefused)
{
    // In 90d0m1c the 1c adds 1/3600 of a degree, giving 90.000278, just past the limit; -90, 180
    // and -180 themselves are accepted.
    const std::vector<LineCase> cases = {
        {"lat 91d", -11, E1 + "invalid Station Latitude argument range [-90..90]: 91.000000: lat 91d\n", nullptr},
        {"lon 200d", -11, E1 + "invalid Station Longitude argument range [-180..180]: 200.000000: lon 200d\n",
         nullptr},
        {"position -91:00:00, 10d", -11,
         E1 + "invalid Station Latitude argument range [-90..90]: -91.000000: position -91:00:00, 10d\n", nullptr},
        {"lat 90d0m1c", -11,
         E1 + "invalid Station Latitude argument range [-90..90]: 90.000278: lat 90d0m1c\n", nullptr},
        {"position 45:00:00, -180:00:01", -11,
         E1 + "invalid Station Longitude argument range [-180..180]: -180.000278: position 45:00:00, -180:00:01\n",
         [](ConfigRecord& c) { c.latitude = 45.0f; }},
        {"position -90:00:00, 180d", 0, ONE_ITEM,
         [](ConfigRecord& c) {
             c.latitude = -90.0f;
             c.longitude = 180.0f;
         }},
        {"lon -180d", 0, ONE_ITEM, [](ConfigRecord& c) { c.longitude = -180.0f; }},
    };
    check_lines(cases);
}

TEST_F(ConfProcess, TheSampleFileSetsEveryKeyword)
{
    // ORVHOST_SOURCE_DIR is pasted in front of the literal, so the path is fixed when the test is
    // built; the sample gives 21 items.
    Outcome got = run(ORVHOST_SOURCE_DIR "/examples/site.cfg");
    EXPECT_EQ(got.result, 0);
    EXPECT_EQ(got.out, "Configuration items processed 21\n");

    // Fields the sample does not set must still hold their defaults; comparing the whole record
    // catches a write to the wrong field.
    ConfigRecord expected = default_config;
    std::memcpy(expected.call, "AB1CD\0\0", 8);
    expected.ssid = 9;
    expected.latitude = static_cast<float>(45.0 + 22.0 / 60 + 33.0 / 3600);
    expected.longitude = -103.5f;
    expected.altitude = 304;
    expected.host_baud = 57600;
    expected.dstar_baud = 38400;
    expected.tnc_baud = 4800;
    expected.log = 1;
    expected.dropmangld = 0;
    expected.haltonerr = 1;
    expected.fixvalid = 1;
    expected.nsr = 1;
    expected.dupewin = 30;
    expected.ratelimcall = 120;
    expected.beacon = 900;
    std::memcpy(expected.digipath[0], "WIDE1-1", 7);
    std::memcpy(expected.digipath[1], "WIDE2-2", 7);
    expected.icon = 0x2F3E;
    std::strcpy(expected.bcomment, "Orvandelle test site, 12 km N of town");
    EXPECT_EQ(record_text(current_config), record_text(expected));
    EXPECT_EQ(digipath_count, 2);
    EXPECT_EQ(config_processed, 1);
}

TEST_F(ConfProcess, AByteOrderMarkFromAWindowsEditorIsNoPartOfLineOne)
{
    // Read in binary so line ends and every other byte reach the parser unchanged.
    std::ifstream sample(ORVHOST_SOURCE_DIR "/examples/site.cfg", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(sample)), std::istreambuf_iterator<char>());
    // An empty read means the sample was not found, which would make the comparisons below say
    // little.
    ASSERT_FALSE(text.empty());
    Outcome plain = run_text(text);
    std::string plain_record = record_text(current_config);

    // The second run starts from the defaults like the first, so any difference comes from the
    // three mark bytes.
    reset_config();
    Outcome marked = run_text("\xEF\xBB\xBF" + text);
    EXPECT_EQ(marked.result, 0);
    EXPECT_EQ(marked.out, plain.out);
    EXPECT_EQ(record_text(current_config), plain_record);

    // A fault on line 1 shows the line as written, with no invisible character in front.
    Outcome faulty = run_text("\xEF\xBB\xBF" "dupewin 3\r\n");
    // The mark and the text are two adjacent literals so that the d cannot extend the \xBF hex
    // escape; the CR is dropped with the line feed, as the message ends at 3.
    EXPECT_EQ(faulty.result, -11);
    EXPECT_EQ(faulty.out, E1 + "invalid seconds argument range [5..500]: 3: dupewin 3\n");
}

// The record's rule fields are the rules' share, filled in only on the image the download
// sends: a file of comments gives the defaults, whatever the record held before.
TEST_F(ConfProcess, CommentsAndBlankLinesOnlyGiveTheDefaults)
{
    // These non-default values must all be back at their defaults afterwards, since each file
    // starts from default_config.
    current_config.rule_count = 7;
    current_config.implicit_action = IMPLICIT_DROP;
    current_config.ssid = 12;
    // Lines that begin, after any blanks, with #, ; or /, and lines of only blanks, tabs and
    // commas, count as nothing to process.
    Outcome got = run_text("# comment\n\n   \t , \n; another\n/ and another\n  # indented\n");
    EXPECT_EQ(got.result, 0);
    EXPECT_EQ(got.out, "Configuration items processed 0\n");
    EXPECT_EQ(record_text(current_config), record_text(default_config));
    EXPECT_EQ(config_processed, 1);
}

TEST_F(ConfProcess, AFailurePartWayKeepsTheEarlierLinesAndReadsNoFurther)
{
    Outcome got = run_text("call ab1cd\n# comment\n\nssid 5\ndupewin 3\nnsr y\n");
    EXPECT_EQ(got.result, -11);
    // Blank and comment lines count: the faulty line is the fifth.
    EXPECT_EQ(got.out, "\a\aError: line 5: invalid seconds argument range [5..500]: 3: dupewin 3\n");
    // Lines before the failure stay applied, while nsr y after it is never read.
    ConfigRecord expected = default_config;
    std::memcpy(expected.call, "AB1CD\0\0", 8);
    expected.ssid = 5;
    EXPECT_EQ(record_text(current_config), record_text(expected));
    EXPECT_EQ(config_processed, 0);

    // A later successful file sets the flag, and a failure never clears it again.
    EXPECT_EQ(run_text("ssid 1\n").result, 0);
    EXPECT_EQ(run_text("ssid 99\n").result, -11);
    EXPECT_EQ(config_processed, 1);
}

TEST_F(ConfProcess, EachFileStartsFromTheDefaultsAndTheLastLineOfAKeywordWins)
{
    // Within one file the second ssid line replaces the first, and the digi path line sets a count
    // of 2.
    ASSERT_EQ(run_text("digipath wide1-1 wide2-1\nbcomment first\ncall ab1\nssid 3\nssid 4\n").result, 0);
    EXPECT_EQ(current_config.ssid, 4);
    EXPECT_EQ(digipath_count, 2);

    // The next file begins from default_config, so the call, comment and path of the first file
    // are gone and the count is 0 again.
    ASSERT_EQ(run_text("dupewin 40\n").result, 0);
    ConfigRecord expected = default_config;
    expected.dupewin = 40;
    EXPECT_EQ(record_text(current_config), record_text(expected));
    EXPECT_EQ(digipath_count, 0);
}

TEST_F(ConfProcess, FilesThatCannotBeReadChangeNothing)
{
    // A directory with this name opens but cannot be read, and the loop expects it to be reported
    // like a missing file.
    std::filesystem::create_directory(dir_.file("a directory.cfg"));
    const std::vector<std::string> names = {
        dir_.file("missing.cfg"),
        dir_.file("a directory.cfg"),  // opens on POSIX, but every read fails
        dir_.file("100%s%n%d.cfg"),
        "",
    };
    // The names cover a missing file, a directory, a name with printf conversions that must be
    // printed as text, and an empty name.
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        // A failed open must leave the record and the flag alone, so ssid is set to a non-default
        // value before each run.
        current_config.ssid = 7;
        Outcome got = run(name.c_str());
        EXPECT_EQ(got.result, -2);
        EXPECT_EQ(got.out, "\a\aError: cannot open " + name + "\n");
        EXPECT_EQ(current_config.ssid, 7);
        EXPECT_EQ(config_processed, 0);
    }

    // A null path is refused with -1 and a message of its own, without bells.
    Outcome got = run(nullptr);
    EXPECT_EQ(got.result, -1);
    EXPECT_EQ(got.out, "conf_process: Error: param rfp is invalid\n");
}

TEST_F(ConfProcess, AnUnreadableFileCannotBeOpened)
{
    std::string path = write("ssid 3\n");
    ASSERT_EQ(chmod(path.c_str(), 0), 0);
    // A privileged user may still read the file; the open would then succeed and the case cannot
    // be tested.
    if (access(path.c_str(), R_OK) == 0) GTEST_SKIP() << "this user reads files regardless of their mode";
    Outcome got = run(path.c_str());
    EXPECT_EQ(got.result, -2);
    EXPECT_EQ(got.out, "\a\aError: cannot open " + path + "\n");
}

TEST_F(ConfProcess, LinesAreReadInPiecesWithTheirLineEndRemoved)
{
    struct FileCase {
        const char* what;
        std::string bytes;
        int result;
        std::string out;
        int ssid;
    };
    // 255 x characters: the longest piece one read returns, as the long-line cases below show.
    const std::string x255(255, 'x');
    const std::vector<FileCase> cases = {
        {"CR LF line ends", "ssid 3\r\nnsr y\r\n", 0, "Configuration items processed 2\n", 3},
        {"no final line feed", "nsr y\nssid 3", 0, "Configuration items processed 2\n", 3},
        // A NUL byte ends the text of its line; the next line is read as usual.
        {"NUL inside a line", std::string("ssid 3\0 junk\nnsr y\n", 19), 0, "Configuration items processed 2\n", 3},
        // A lone CR is no line end: the whole file is one line.
        {"CR-only line ends", "call ab1\rssid 3\r", -11,
         E1 + "invalid Call Sign argument: too long: call ab1\rssid 3\r\n", 0},
        // The second piece of a long line is a line of its own, with its own number.
        {"300-character line", "bcomment " + std::string(300, 'a') + "\nssid 3\n", -7,
         "\a\aError: line 2: command " + std::string(54, 'a') + " invalid: " + std::string(54, 'a') + "\n", 0},
        // 255 characters fill the first read; the line feed then arrives as a blank line.
        {"255 characters and a line feed", "#" + std::string(254, '-') + "\nssid 99\n", -11,
         "\a\aError: line 3: invalid SSID argument range [0..15]: 99: ssid 99\n", 0},
        {"100,000-character line", "bcomment " + std::string(100000, 'x'), -7,
         "\a\aError: line 2: command " + x255 + " invalid: " + x255 + "\n", 0},
    };
    // Only ssid is compared per case; it is 0 where the file fails before any ssid line is
    // applied.
    for (const FileCase& c : cases) {
        SCOPED_TRACE(c.what);
        reset_config();
        Outcome got = run_text(c.bytes);
        EXPECT_EQ(got.result, c.result);
        EXPECT_EQ(got.out, c.out);
        EXPECT_EQ(current_config.ssid, c.ssid);
    }
    EXPECT_EQ(std::string(current_config.bcomment), std::string(43, 'x'));
}

TEST_F(ConfProcess, ABinaryFileStopsAtItsFirstUnknownKeyword)
{
    std::string bytes;
    // Four runs of the bytes 0 to 255, so the file holds NULs, line feeds and every other byte
    // value.
    for (int i = 0; i < 4 * 256; ++i) bytes += static_cast<char>(i % 256);
    Outcome got = run_text(bytes);
    // The first line holds only a NUL byte and control characters up to the line feed.
    EXPECT_EQ(got.result, -7);
    EXPECT_EQ(got.out.rfind("\a\aError: line 2: command \x0b\x0c\r\x0e", 0), 0u) << got.out;
    EXPECT_EQ(config_processed, 0);
}

namespace {

// A stream that yields its text and then fails, as a disk or network read can.
struct FailingSource {
    // The text to hand out, and how much of it has been read so far.
    std::string text;
    std::size_t pos = 0;
};

// Read function for fopencookie: copies up to size bytes per call, and once the text is used up
// returns -1 with errno EIO instead of 0, so the stream never reports end of file.
ssize_t failing_read(void* cookie, char* buf, std::size_t size)
{
    auto* src = static_cast<FailingSource*>(cookie);
    if (src->pos == src->text.size()) {
        errno = EIO;
        return -1;
    }
    std::size_t n = std::min(size, src->text.size() - src->pos);
    std::memcpy(buf, src->text.data() + src->pos, n);
    src->pos += n;
    return static_cast<ssize_t>(n);
}

Outcome run_failing_stream(const std::string& text)
{
    FailingSource src{text};
    // Only a read function is given, and src must outlive fp, which is closed at the end.
    std::FILE* fp = fopencookie(&src, "r", cookie_io_functions_t{failing_read, nullptr, nullptr, nullptr});
    CapturedOutput captured;
    // The name appears only in the messages, as the expected texts show.
    int result = conf_process_stream(fp, "site.cfg");
    std::string out = captured.out();
    std::fclose(fp);
    return {result, out};
}

}  // namespace

TEST_F(ConfProcess, AReadFailureIsNeverTakenForTheEndOfTheFile)
{
    // Two lines are applied before the failing read, so ssid 3 stays; the failure names the last
    // line read, returns -2 like an open failure, and does not set the flag.
    Outcome got = run_failing_stream("ssid 3\n# note\n");
    EXPECT_EQ(got.result, -2);
    EXPECT_EQ(got.out, "\a\aError: cannot read site.cfg after line 2\n");
    EXPECT_EQ(current_config.ssid, 3);
    EXPECT_EQ(config_processed, 0);

    current_config.ssid = 7;
    // When the very first read fails, the message reads as an open failure and the record is left
    // as it was, as the ssid of 7 shows.
    got = run_failing_stream("");
    EXPECT_EQ(got.result, -2);
    EXPECT_EQ(got.out, "\a\aError: cannot open site.cfg\n");
    EXPECT_EQ(current_config.ssid, 7);
}

namespace {

std::string read_whole(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The workbench checks an editor's text with the same parser: the text of a file gives what
// the file gives, message for message, byte for byte of the record.
TEST_F(ConfProcess, TextInMemoryGivesWhatTheSameFileGives)
{
    const std::string long_call = "call " + std::string(300, 'A') + "\n";
    const struct {
        const char* label;
        std::string bytes;
    } cases[] = {
        {"sample file", read_whole(ORVHOST_SOURCE_DIR "/examples/site.cfg")},
        {"byte order mark and CRLF", "\xEF\xBB\xBF" "call N0CALL\r\nssid 7\r\n"},
        {"only the start of a mark", "\xEF\xBB" "call N0CALL\n"},
        {"faulty third line", "call N0CALL\nssid 3\nbogus 1\nssid 9\n"},
        {"bad argument", "beacon 10m\nlat 99:00:00\n"},
        {"line over 255 characters", long_call},
        {"NUL byte inside a line", std::string("call N0\0CALL\nssid 2\n", 21)},
        {"no final line end", "call N0CALL\nssid 5"},
        {"lone carriage returns", "call N0CALL\rssid 5\r"},
        {"empty", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::string path = write(c.bytes);

        // Both runs start from the same state, including a non-default rule_count, so any
        // difference in how the file and text paths reset the record shows.
        reset_config();
        config_processed = 0;
        current_config.rule_count = 4;
        CapturedOutput from_file;
        int file_result = conf_process(path.c_str());
        std::string file_record = record_text(current_config);
        int file_processed = config_processed;
        int file_digipaths = digipath_count;
        // The file run's text is saved and the capture cleared, so the same capture then holds
        // only the text run's output.
        std::string file_out = from_file.text();
        from_file.clear();

        reset_config();
        config_processed = 0;
        current_config.rule_count = 4;
        // Data and size are passed separately so NUL bytes inside the text are kept; the path is
        // given as the name so messages can match those of the file run.
        int text_result = conf_process_text(c.bytes.data(), c.bytes.size(), path.c_str());
        EXPECT_EQ(text_result, file_result);
        EXPECT_EQ(from_file.text(), file_out);
        EXPECT_EQ(record_text(current_config), file_record);
        EXPECT_EQ(config_processed, file_processed);
        EXPECT_EQ(digipath_count, file_digipaths);
    }
}

}  // namespace

}  // namespace orvhost
