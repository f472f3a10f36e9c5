// Hints for the workbench's editor: what the Configuration and Rules parsers accept but an
// operator rarely means. They read the text the way the parsers cut it, and never change
// what the parsers store.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "console/findings.h"

namespace orvhost::web {

struct Hint {
    int line = 0;
    std::string text;
};

// A number followed by other text ("beacon 10m", "host 19200baud"), a leading zero that
// makes a number octal ("ssid 09"), a word with no number where one is read ("beacon abc"
// is 0), blanks kept at the start of a bcomment. When the file failed at failed_line,
// nothing of that kind is said of that line or the lines behind it, which the parser never
// read; the parser's findings on the failed line may bring hints of their own: a decimal
// latitude or longitude without its unit ("lat 39.7392", which the angle reader takes for a
// Dotted angle), and an angle beyond the angle reader's bound of 360 degrees, which its
// message calls [-180..180].
std::vector<Hint> config_hints(std::string_view text, int failed_line, const std::vector<Finding>& findings = {});

// A rule or implicit line with words after its last argument; a radius or range followed
// by other text ("25x" is 25, "50km" is 50 miles); and, when the file failed at failed_line
// while an earlier line had set the implicit action, that this action stays. From the
// findings on the failed line: blanks after a rule's last angle, which make it unreadable
// (end it with a comma before a comment), and an angle beyond 360 degrees.
std::vector<Hint> rules_hints(std::string_view text, int failed_line, const std::vector<Finding>& findings = {});

}  // namespace orvhost::web
