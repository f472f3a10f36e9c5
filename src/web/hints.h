// Hints for the workbench's editor: what the Configuration and Rules parsers accept but an
// operator rarely means. They read the text the way the parsers cut it, and never change
// what the parsers store.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvhost::web {

struct Hint {
    int line = 0;
    std::string text;
};

// A number followed by other text ("beacon 10m", "host 19200baud"), a leading zero that
// makes a number octal ("ssid 09"), blanks kept at the start of a bcomment. When the file
// failed at failed_line, nothing is said of that line or the lines behind it, which the
// parser never read.
std::vector<Hint> config_hints(std::string_view text, int failed_line);

// A rule or implicit line with words after its last argument; and, when the file failed at
// failed_line while an earlier line had set the implicit action, that this action stays.
std::vector<Hint> rules_hints(std::string_view text, int failed_line);

}  // namespace orvhost::web
