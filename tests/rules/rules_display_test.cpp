/*
 * Checks the table that rules_display prints, using rule records placed in the shared rule state
 * directly instead of going through the parser. display captures what one call prints. set_rules
 * fills rule_table from index 0 and sets rules_count and the implicit action. The expected strings
 * fix the column widths, the trailing spaces, the number formats, and how each modifier byte turns
 * into an action, a Mods value and argument text.
 */
#include <cfloat>
#include <string>

#include "console/console.h"
#include "rules_fixture.h"

namespace orvhost {

using namespace rules_test;

namespace {

// The capture lasts until out() is read, so everything rules_display prints is included.
std::string display()
{
    CapturedOutput captured;
    rules_display();
    return captured.out();
}

// Writes the records from index 0 onward and sets the count to how many were given. Entries past
// that count keep whatever the fixture left in them.
void set_rules(std::initializer_list<RuleRecord> rules, std::uint16_t implicit_action)
{
    int i = 0;
    for (const RuleRecord& rule : rules) rule_table[i++] = rule;
    rules_count = (i);
    rules_implicit_action = implicit_action;
}

// The heading ends with the implicit action line, so it differs only in Drop or Pass.
const std::string heading_drop = "\nAction Command   Mods Arguments\nDrop   Implicit \n";
const std::string heading_pass = "\nAction Command   Mods Arguments\nPass   Implicit \n";

// The fixture starts with rules_count at 0, so only the one-line summary appears. Records in the
// table are not looked at while the count is 0.
TEST_F(RulesTest, WithoutRulesOnlyTheImplicitActionShows)
{
    EXPECT_EQ(display(), "No Rules are configured!  Implicit Rule Action is Pass\n");
    rules_implicit_action = 'd';
    // Rules left in the table by a failed run are not shown.
    rule_table[0] = call_rule(RULE_SOURCE, 0x08, "TEST");
    EXPECT_EQ(display(), "No Rules are configured!  Implicit Rule Action is Drop\n");
}

TEST_F(RulesTest, DisplayShowsEachRuleWithItsTrailingSpaces)
{
    // The modifier byte's low bits choose the action, and only the rest shows under Mods. For
    // example, 0x48 prints Pass with Mods 40 and an SSID suffix "-7", and 0x34 prints Drop with
    // Mods 30 and "*" for the empty call.
    set_rules({call_rule(RULE_SOURCE, 0x48, "TEST", 7), call_rule(RULE_DESTIN, 0x34, ""),
               circle_rule(0x08, 25, 45.4f, -10.7f), sector_rule(0x04, 10, 80, 0, 5)},
              'd');
    EXPECT_EQ(display(), "Rule count 4 plus Implicit\n" + heading_drop +
                             "Pass   source    40   TEST-7   \n"
                             "Drop   destin    30   *   \n"
                             "Pass   circle    00   25.000 mi R, 45.400002  D Lat, -10.70000   D Lon \n"
                             "Drop   sector    00   10.000 D Ang1, 80.000 D Ang2, 0.000 In R, 5.000 Out R\n");
}

TEST_F(RulesTest, DisplayNamesCallsDirectionsAndCornersByTheirFormats)
{
    // TEST12 fills all six call bytes, so the display has to stop at six characters instead of
    // looking for a terminator.
    RuleRecord six = call_rule(RULE_DESTIN, 0x08, "TEST12");
    six.call_rule.ssid = 'X';  // no SSID modifier: the byte after the call must not show
    RuleRecord lower_wildcard = call_rule(RULE_SOURCE, 0x14, "ab");
    // 0x10 has neither the 0x08 nor the 0x04 action bit, so the action prints as "?". The same bit
    // prints a "*" after the call.
    RuleRecord implicit_word = call_rule(RULE_SOURCE, 0x10, "TEST");
    RuleRecord unknown = blank_rule('9', 0x08);
    set_rules({six, lower_wildcard, implicit_word, compass_rule(0x08, 2, 45, -10), compass_rule(0x04, 1, -0.5f, 0),
               rectangle_rule(0x04, -90, -180, 90, 180), unknown},
              'p');
    EXPECT_EQ(display(), "Rule count 7 plus Implicit\n" + heading_pass +
                             "Pass   destin    00   TEST12   \n"
                             "Drop   source    10   ab*   \n"
                             "?      source    10   TEST*   \n"
                             "Pass   compass   00   NE Dir, 45.000000  D Lat, -10.00000   D Lon \n"
                             "Drop   compass   00   N  Dir, -0.500000  D Lat, 0.00000     D Lon \n"
                             "Drop   rectangle 00   -90.000000 D Lat1, -180.00000  D Lon1, 90.000000  D Lat2, "
                             "180.00000   D Lon2\n"
                             "Pass   ?         00      \n");
}

TEST_F(RulesTest, LargeRadiiAndRangesShowInFull)
{
    // Large values print in full fixed-point form with no exponent. FLT_MAX gives all 39 integer
    // digits.
    set_rules({circle_rule(0x08, 1e9f, 0, 0), sector_rule(0x04, 0, 360, FLT_MAX, 0)}, 'p');
    EXPECT_EQ(display(), "Rule count 2 plus Implicit\n" + heading_pass +
                             "Pass   circle    00   1000000000.000 mi R, 0.000000   D Lat, 0.00000     D Lon \n"
                             "Drop   sector    00   0.000 D Ang1, 360.000 D Ang2, "
                             "340282346638528859811704183484516925440.000 In R, 0.000 Out R\n");
}

}  // namespace

}  // namespace orvhost
