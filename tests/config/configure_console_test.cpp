// The configure and dconfigure commands, run through the real orvhost.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/process.h"
#include "support/temp_dir.h"

namespace {

// Everything from the first prompt on: the banner and the command summary belong to the
// shell and are checked there.
std::string after_banner(const std::string& out)
{
    // The first "Command> " marks the start of the session; with no prompt at all the whole output
    // is returned, so a host that fails to start still shows everything in the failed comparison.
    std::size_t at = out.find("Command> ");
    return at == std::string::npos ? out : out.substr(at);
}

// Output goes through normalize_output before any test sees it, so every expectation in this file
// is written against the normalized text, not the raw bytes.
testsupport::RunResult run_orvhost(const std::string& input)
{
    testsupport::RunResult r = testsupport::run_program(testsupport::orvhost_command(), input);
    r.out = testsupport::normalize_output(r.out);
    return r;
}

}  // namespace

TEST(ConfigureCommand, ReportsFailedFilesThenLoadsAndDisplaysAGoodOne)
{
    const testsupport::TempDir folder("configure");
    const std::string dir = folder.path();
    // bad.cfg fails at its second line, since SSID 16 is outside [0..15] as the expected error
    // shows; good.cfg has three lines, which matches "Configuration items processed 3".
    folder.write("bad.cfg", "call ab1\nssid 16\n");
    folder.write("good.cfg", "call ab1\nnsr yes\ndigipath wide1-1\n");

    // One session runs the bad file, a missing file, the good file and then dconfigure, so the
    // display can be checked after two failed loads.
    testsupport::RunResult r = run_orvhost("configure " + dir + "/bad.cfg\nconfigure " + dir +
                                           "/none.cfg\nconfigure " + dir + "/good.cfg\ndconfigure\nexit\n");

    // Status 0 even though two configure commands failed: each failure prints its own error and
    // then the generic failure line, and the session goes on to the next prompt.
    EXPECT_EQ(r.status, 0);
    // Fields that good.cfg does not set (position, the three baud rates, dupe window, beacon,
    // icon) still appear with values; the call is shown in upper case with SSID 0, and the digi
    // path shows its entry count in brackets.
    EXPECT_EQ(after_banner(r.out),
              "Command> \a\aError: line 2: invalid SSID argument range [0..15]: 16: ssid 16\n"
              "\a\aError: Configuration processing failed\n"
              "Command> \a\aError: cannot open " + dir + "/none.cfg\n"
              "\a\aError: Configuration processing failed\n"
              "Command> Configuration items processed 3\n"
              "Command> Configuration Version 2.3\n"
              "Station Call\t   AB1\tSSID 0\n"
              "Base Lat  51.477928\tLon    -0.00155    Altitude 0 meters\n"
              "Host  baud\t19200\n"
              "DSTAR baud\t9600\n"
              "TNC   baud\t19200\n"
              "Dupe Window 28 sec.\tCall Rate Limit 0 sec.\n"
              "Beacon 600 sec.\tIcon /#\n"
              "Beacon Comment: \n"
              "NSR: Enabled\n"
              "Digi Path[1]: WIDE1-1\n"
              "Log Port: Yes\n"
              "Fix Valid: Yes\tPass packets without valid position: No\n"
              "Halt On Error: No\tDrop Mangled Packet: Yes\n"
              "Rule count 0\tImplicit Rule Action: Pass\n"
              "Command> ");
    // The display keeps its own copy of the version text: it must match the banner's.
    EXPECT_NE(r.out.find("Utility Version 2.3 - "), std::string::npos) << r.out.substr(0, 200);
}

TEST(ConfigureCommand, TheSampleFileShowsEveryValueAndTheBannerVersion)
{
    // ORVHOST_SOURCE_DIR must expand to a string literal, because it is joined to the neighbouring
    // literals at compile time.
    testsupport::RunResult r =
        run_orvhost("configure " ORVHOST_SOURCE_DIR "/examples/site.cfg\ndconfigure\nexit\n");
    EXPECT_EQ(r.status, 0);
    // Every shown field differs from the first test's display except NSR, Log Port, Fix Valid,
    // Pass packets and the rule lines, so a value taken from the wrong configuration would fail
    // here.
    EXPECT_EQ(after_banner(r.out),
              "Command> Configuration items processed 21\n"
              "Command> Configuration Version 2.3\n"
              "Station Call\t AB1CD\tSSID 9\n"
              "Base Lat  45.375832\tLon  -103.50000    Altitude 304 meters\n"
              "Host  baud\t57600\n"
              "DSTAR baud\t38400\n"
              "TNC   baud\t4800\n"
              "Dupe Window 30 sec.\tCall Rate Limit 120 sec.\n"
              "Beacon 900 sec.\tIcon />\n"
              "Beacon Comment: Orvandelle test site, 12 km N of town\n"
              "NSR: Enabled\n"
              "Digi Path[2]: WIDE1-1,WIDE2-2\n"
              "Log Port: Yes\n"
              "Fix Valid: Yes\tPass packets without valid position: No\n"
              "Halt On Error: Yes\tDrop Mangled Packet: No\n"
              "Rule count 0\tImplicit Rule Action: Pass\n"
              "Command> ");
}
