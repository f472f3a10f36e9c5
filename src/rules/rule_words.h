// The words of the Rules file and the names the display gives to what they compiled into.
#pragma once

#include <cstdint>

#include "rules/rule_record.h"

namespace orvhost {

struct RuleAction {
    const char* name;
    std::uint8_t value;  // stored in the flags byte as it stands
};

// The first word of a line. No two names share a first letter.
inline constexpr RuleAction rule_actions[] = {
    {"drop", ACTION_DROP},
    {"pass", ACTION_PASS},
    {"implicit", ACTION_IMPLICIT},
};

// Codes of the command words that set the implicit action instead of adding a rule.
constexpr char CMD_SET_IMPLICIT = '/';  // drop when the action word is drop, else pass
constexpr char CMD_IMPLICIT_PASS = '0';
constexpr char CMD_IMPLICIT_DROP = '1';

struct RuleKeyword {
    const char* name;
    char code;
};

// The second word of a line. The order matters: a kind is named by its first keyword, so
// rules written with dst or src show as destin and source.
inline constexpr RuleKeyword rule_keywords[] = {
    {"implicit", CMD_SET_IMPLICIT},
    {"pass", CMD_IMPLICIT_PASS},
    {"drop", CMD_IMPLICIT_DROP},
    {"destin", RULE_DESTIN},
    {"dst", RULE_DESTIN},
    {"source", RULE_SOURCE},
    {"src", RULE_SOURCE},
    {"circle", RULE_CIRCLE},
    {"compass", RULE_COMPASS},
    {"rectangle", RULE_RECTANGLE},
    {"sector", RULE_SECTOR},
};

// Indexed by direction code; code 0 never comes from a file and shows as "Error".
inline constexpr const char* direction_names[DIRECTION_COUNT + 1] = {
    "Error", "N", "NE", "E", "SE", "S", "SW", "W", "NW",
};

// The characters that start a comment anywhere on a line.
inline constexpr char rule_comment_chars[] = "#/;";

// Separator sets, one per kind of word. The coordinate and angle words keep their spaces
// (the angle parser passes over them), so only commas and tabs end them.
inline constexpr char rule_word_separators[] = " \t,";
inline constexpr char rule_call_separators[] = "#/; \t,";
inline constexpr char rule_coordinate_separators[] = "\t,";
inline constexpr char rule_last_coordinate_separators[] = "#/;\t,";
inline constexpr char rule_range_separators[] = "#/; \t,";

// How the arguments of each kind of rule are cut, in order: the separator set of each. Only
// a sector's last argument (its outer range) may be left out.
struct RuleArguments {
    char kind;
    int count;
    const char* separators[4];
    bool last_optional;
};

inline constexpr RuleArguments rule_arguments[] = {
    {RULE_DESTIN, 1, {rule_call_separators}, false},
    {RULE_SOURCE, 1, {rule_call_separators}, false},
    {RULE_CIRCLE, 3, {rule_word_separators, rule_coordinate_separators, rule_last_coordinate_separators}, false},
    {RULE_COMPASS, 3, {rule_word_separators, rule_coordinate_separators, rule_last_coordinate_separators}, false},
    {RULE_RECTANGLE, 4,
     {rule_coordinate_separators, rule_coordinate_separators, rule_coordinate_separators,
      rule_last_coordinate_separators},
     false},
    {RULE_SECTOR, 4, {rule_coordinate_separators, rule_coordinate_separators, rule_range_separators, rule_range_separators},
     true},
};

// The first keyword whose code is kind, or "?".
const char* rule_name_for_kind(char kind);

}  // namespace orvhost
