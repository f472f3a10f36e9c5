/*
 * Runs orvhost as a child process with a console script that loads the sample rules file, shows
 * it, tries to load a file that does not exist, and shows the rules again. The expected output
 * shows the failed load reported twice, each time behind two bell characters, and the second
 * display still listing the rules from the first load.
 */
#include <gtest/gtest.h>
#include <string>

#include "support/process.h"

namespace {

// What drules prints for the sample file: eight rules plus the implicit drop, one line each in
// load order. It is expected twice because the failed load leaves the table as it was.
const char listing[] =
    "Rule count 8 plus Implicit\n"
    "\n"
    "Action Command   Mods Arguments\n"
    "Drop   Implicit \n"
    "Pass   destin    00   APRS   \n"
    "Pass   source    10   N0CALL*   \n"
    "Drop   source    40   N0CALL-9   \n"
    "Drop   destin    30   *   \n"
    "Pass   circle    00   25.000 mi R, 45.400002  D Lat, -10.70000   D Lon \n"
    "Pass   compass   00   NE Dir, 45.500000  D Lat, -10.70000   D Lon \n"
    "Drop   rectangle 00   46.000000  D Lat1, -12.00000   D Lon1, 44.500000  D Lat2, -9.50000    D Lon2\n"
    "Drop   sector    00   10.000 D Ang1, 80.000 D Ang2, 0.000 In R, 5.000 Out R\n";

TEST(RulesProgram, TheSampleRulesFileLoadsAndDisplaysAndSurvivesAFailedLoad)
{
    const std::string sample = std::string(ORVHOST_SOURCE_DIR) + "/examples/site.rul";
    const std::string missing = std::string(ORVHOST_SOURCE_DIR) + "/examples/no-such-file.rul";
    auto result = testsupport::run_program(testsupport::orvhost_command(),
                                           "rules " + sample + "\ndrules\nrules " + missing + "\ndrules\nexit\n");
    ASSERT_FALSE(result.timed_out);
    EXPECT_EQ(result.status, 0);
    const std::string out = testsupport::normalize_output(result.out);
    const std::string expected = std::string("Command> Rules processed 8, implicit 1\n") + "Command> " + listing +
                                 "Command> \a\aError: cannot open " + missing + "\n" +
                                 "\a\aError: Rule processing failed\n" + "Command> " + listing + "Command> ";
    // The expected text is searched for in the output rather than compared to all of it, so
    // anything printed before the first prompt does not matter.
    EXPECT_NE(out.find(expected), std::string::npos) << out;
}

}  // namespace
