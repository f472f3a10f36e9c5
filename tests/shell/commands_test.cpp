#include "shell/commands.h"

#include <gtest/gtest.h>
#include <string>

#include "text/tokenizer.h"

namespace {

std::string matched(const char* word)
{
    int row = find_command(word);
    if (row == MATCH_NONE) return "(unknown)";
    if (row == MATCH_AMBIGUOUS) return "(ambiguous)";
    return command_table[row].name;
}

TEST(CommandTable, WordsSelectByCaseInsensitiveUniquePrefix)
{
    const struct {
        const char* word;
        const char* row;
    } cases[] = {
        {"h", "help"},          {"HELP", "help"},           {"Help", "help"},
        {"?", "?"},             {".", "."},                 {"a", "angles"},
        {"b", "baud"},          {"c", "(ambiguous)"},       {"co", "(ambiguous)"},
        {"con", "(ambiguous)"}, {"conf", "configure"},      {"conn", "connect"},
        {"d", "(ambiguous)"},   {"dc", "dconfigure"},       {"dr", "drules"},
        {"di", "disconnect"},   {"DO", "download"},         {"f", "firmware"},
        {"r", "rules"},         {"s", "serialtest"},        {"e", "exit"},
        {"q", "quit"},          {"x", "x"},                 {"X", "x"},
        {"xyz", "(unknown)"},   {"helpme", "(unknown)"},    {"configures", "(unknown)"},
        {"serialtests", "(unknown)"},
        {"a-word-much-longer-than-forty-characters-and-any-name", "(unknown)"},
    };
    for (const auto& c : cases) EXPECT_EQ(matched(c.word), c.row) << c.word;
}

TEST(CommandTable, EveryFullNameSelectsItsOwnRow)
{
    for (const CommandEntry& row : command_table) EXPECT_EQ(matched(row.name), row.name);
}

}  // namespace
