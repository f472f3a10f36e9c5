/*
 * Checks that conf_display prints current_config and digipath_count as fifteen fixed lines, each
 * ended by a line feed. Every case starts from reset_config, applies one change to the globals,
 * and expects the default lines with only the listed indices replaced. A change that moves or
 * alters any other line therefore also fails. Output is caught by a CapturedOutput that lives
 * across the conf_display call.
 */
#include "config/config_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "config/config_record.h"
#include "console/console.h"

namespace orvhost {

namespace {

// The fifteen lines for the defaults, as the console shows them after start-up.
const std::vector<std::string> default_lines = {
    "Configuration Version 2.3",
    "Station Call\tNOTSET\tSSID 0",
    "Base Lat  51.477928\tLon    -0.00155    Altitude 0 meters",
    "Host  baud\t19200",
    "DSTAR baud\t9600",
    "TNC   baud\t19200",
    "Dupe Window 28 sec.\tCall Rate Limit 0 sec.",
    "Beacon 600 sec.\tIcon /#",
    "Beacon Comment: ",
    "NSR: Disabled",
    "Digi Path[0]: ",
    "Log Port: Yes",
    "Fix Valid: Yes\tPass packets without valid position: No",
    "Halt On Error: No\tDrop Mangled Packet: Yes",
    "Rule count 0\tImplicit Rule Action: Pass",
};

// The CapturedOutput must exist before conf_display runs, and its text is read before it is
// destroyed.
std::string displayed()
{
    CapturedOutput captured;
    conf_display(current_config);
    return captured.out();
}

// Every line, the last included, ends with a line feed, as the display prints it; an empty list
// gives an empty string.
std::string joined(const std::vector<std::string>& lines)
{
    std::string out;
    for (const std::string& line : lines) out += line + "\n";
    return out;
}

// One display case: a label for SCOPED_TRACE, a function that changes the globals after
// reset_config, and pairs of an index into default_lines (0..14) with the text expected at that
// index.
struct DisplayCase {
    const char* what;
    void (*change)();
    std::vector<std::pair<int, std::string>> lines;  // the lines that differ from the defaults
};

}  // namespace

TEST(ConfDisplay, ShowsTheDefaultsInFifteenLines)
{
    // Earlier tests may leave the globals changed, so the defaults are restored before comparing.
    reset_config();
    EXPECT_EQ(displayed(), joined(default_lines));
}

TEST(ConfDisplay, ShowsEachFieldInItsFormat)
{
    const std::vector<DisplayCase> cases = {
        {"a three-letter call is right-aligned; bytes behind its terminator are not shown",
         [] { std::memcpy(current_config.call, "AB1\0ET\0", 8); },
         {{1, "Station Call\t   AB1\tSSID 0"}}},
        {"digi path of one element",
         [] {
             // Only seven bytes are copied; the shown text stops after them because the slot's
             // eighth byte is still zero from reset_config.
             std::memcpy(current_config.digipath[0], "WIDE1-1", 7);
             // The count, not the slot contents, decides how many elements are shown and the
             // number in brackets: a count of 1 gives Digi Path[1].
             digipath_count = 1;
         },
         {{10, "Digi Path[1]: WIDE1-1"}}},
        {"digi path of two elements",
         [] {
             std::memcpy(current_config.digipath[0], "WIDE1-1", 7);
             std::memcpy(current_config.digipath[1], "WIDE2-1", 7);
             digipath_count = 2;
         },
         {{10, "Digi Path[2]: WIDE1-1,WIDE2-1"}}},
        // Full slots have no terminator: each must stop at its eighth byte.
        {"eight full slots",
         [] {
             // Each slot gets seven letters and a digit '0'..'7' in its eighth byte, so no slot
             // holds a terminator, and the digits show which slot each printed element came from.
             for (int i = 0; i < 8; ++i) {
                 std::memcpy(current_config.digipath[i], "ABCDEFG", 7);
                 current_config.digipath[i][7] = static_cast<char>('0' + i);
             }
             std::memset(current_config.bcomment, 'z', 43);
             digipath_count = 8;
         },
         {{8, "Beacon Comment: " + std::string(43, 'z')},
          {10, "Digi Path[8]: ABCDEFG0,ABCDEFG1,ABCDEFG2,ABCDEFG3,ABCDEFG4,ABCDEFG5,ABCDEFG6,ABCDEFG7"}}},
        {"NSR enabled", [] { current_config.nsr = 1; }, {{9, "NSR: Enabled"}}},
        {"the single-precision position",
         [] {
             // A float cannot hold 45.375833, so six decimals show 45.375832; the longitude prints
             // with five decimals, padded so -103.50000 ends in the same column as the default
             // -0.00155.
             current_config.latitude = static_cast<float>(45.375833);
             current_config.longitude = -103.5f;
         },
         {{2, "Base Lat  45.375832\tLon  -103.50000    Altitude 0 meters"}}},
        {"numbers at their limits, and an icon code with its top bit set",
         [] {
             current_config.ssid = 15;
             current_config.altitude = -15;
             current_config.host_baud = 115200;
             current_config.dstar_baud = 110;
             current_config.tnc_baud = 56000;
             current_config.dupewin = 500;
             current_config.ratelimcall = 65535;
             current_config.beacon = 0;
             // 0x5CA3 prints as a backslash followed by '#': the low byte 0xA3 is shown with its
             // top bit cleared, as 0x23.
             current_config.icon = 0x5CA3;
         },
         {{1, "Station Call\tNOTSET\tSSID 15"},
          {2, "Base Lat  51.477928\tLon    -0.00155    Altitude -15 meters"},
          {3, "Host  baud\t115200"},
          {4, "DSTAR baud\t110"},
          {5, "TNC   baud\t56000"},
          {6, "Dupe Window 500 sec.\tCall Rate Limit 65535 sec."},
          {7, "Beacon 0 sec.\tIcon \\#"}}},
        {"flags and the rule fields",
         [] {
             current_config.log = 0;
             current_config.fixvalid = 0;
             current_config.pass_no_position = 1;
             current_config.haltonerr = 1;
             current_config.dropmangld = 0;
             current_config.rule_count = 12;
             current_config.implicit_action = IMPLICIT_DROP;
         },
         {{11, "Log Port: No"},
          {12, "Fix Valid: No\tPass packets without valid position: Yes"},
          {13, "Halt On Error: Yes\tDrop Mangled Packet: No"},
          {14, "Rule count 12\tImplicit Rule Action: Drop"}}},
        {"an implicit action that is neither drop nor pass", [] { current_config.implicit_action = 'x'; },
         {{14, "Rule count 0\tImplicit Rule Action: ?"}}},
    };
    for (const DisplayCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from the defaults, so no change carries over into the next case.
        reset_config();
        c.change();
        std::vector<std::string> expected = default_lines;
        for (const auto& [index, text] : c.lines) expected[static_cast<std::size_t>(index)] = text;
        EXPECT_EQ(displayed(), joined(expected));
    }
    // The defaults are restored so later tests do not see the last case's changes.
    reset_config();
}

}  // namespace orvhost
