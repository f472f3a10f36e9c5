#include "shell/commands.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <string>

#include "console/console.h"
#include "text/tokenizer.h"

namespace orvhost {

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

// The loop refuses a command whose link is not met by printing the row's refusal: a row
// that asks for a link must say why it refuses, and the rows of one command must agree.
TEST(CommandTable, RowsThatAskForALinkSayWhyTheyRefuse)
{
    for (const CommandEntry& row : command_table) {
        if (row.link == Link::any) continue;
        ASSERT_NE(row.refusal, nullptr) << row.name;
        EXPECT_EQ(std::string(row.refusal).back(), '\n') << row.name;
        for (const CommandEntry& other : command_table) {
            if (other.code != row.code) continue;
            EXPECT_EQ(other.link, row.link) << row.name << " and " << other.name;
        }
    }
}

// A script given to the loop holds the answers to the questions its commands ask: they are
// read from the loop's stream, never from standard input, and never run as commands.
TEST(CommandLoop, QuestionsReadTheirAnswersFromTheLoopsStream)
{
    std::FILE* script = std::tmpfile();
    ASSERT_NE(script, nullptr);
    std::fputs("firmware 1 no-such-file.hex\nn\nexit\n", script);
    std::rewind(script);
    CapturedOutput shown;
    int status = run_command_loop(script);
    std::fclose(script);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(shown.text(), "Command> \a\aWARNING! This will alter the Orvandelle firmware!\n"
                     "Do you want to continue (n or y)? [n]: Orvandelle Firmware will NOT be updated!\n"
                     "Command> ");
}

std::string run_script(const std::string& text, const SessionMode& mode)
{
    std::FILE* script = std::tmpfile();
    EXPECT_NE(script, nullptr);
    if (script == nullptr) return "";
    std::fputs(text.c_str(), script);
    std::rewind(script);
    CapturedOutput shown;
    run_command_loop(script, mode);
    std::fclose(script);
    return shown.text();
}

// A line longer than the buffer: the console runs it in pieces, as it always has; the session
// a program drives refuses it whole, so its tail never runs as a command of its own. A line
// that fills the buffer exactly is still one line there.
TEST(CommandLoop, AnOverlongLineRunsInPiecesOnlyAtTheConsole)
{
    const std::string filler(255, 'z');
    const std::string script = filler + "angles\n" + filler + "\r\nexit\n";
    std::string console = run_script(script, {});
    EXPECT_NE(console.find("Error: unknown command: zzz"), std::string::npos);
    EXPECT_NE(console.find("Command> Colon, Dotted"), std::string::npos) << "the tail ran as a command";

    SessionMode whole;
    whole.whole_lines_only = true;
    std::string session = run_script(script, whole);
    EXPECT_EQ(session.rfind("Command> \a\aError: command line longer than 255 characters: not run\n"
                            "Command> \a\aError: unknown command: zzz", 0), 0u) << session;
    EXPECT_EQ(session.find("Colon, Dotted"), std::string::npos) << session;
}

}  // namespace

}  // namespace orvhost
