// orvhost's command line, run as the real program: what the options print, where, and the
// exit statuses of scripts with and without -e.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>
#include <unistd.h>
#include <vector>

#include "support/process.h"
#include "support/temp_dir.h"

namespace {

using testsupport::Env;
using testsupport::RunResult;

const std::string hint = "Try 'orvhost --help' for more information.\n";

RunResult run(const std::vector<std::string>& args, const std::string& input = "", const Env& env = {})
{
    std::vector<std::string> command = testsupport::orvhost_command();
    command.insert(command.end(), args.begin(), args.end());
    RunResult r = testsupport::run_program(command, input, env);
    r.out = testsupport::normalize_output(r.out);
    r.err = testsupport::normalize_output(r.err);
    return r;
}

// The session from its first prompt on; the banner and command summary come before it.
std::string session(const std::string& out)
{
    auto start = out.find("Command> ");
    return start == std::string::npos ? out : out.substr(start);
}

class CommandLine : public ::testing::Test {
protected:
    testsupport::TempDir temp_{"cli"};
    const std::string dir_ = temp_.path();
};

TEST_F(CommandLine, HelpAndVersionAnswerOnStandardOutputAndExitZeroWithoutAPrompt)
{
    for (const char* option : {"-h", "--help", "--he"}) {
        SCOPED_TRACE(option);
        RunResult r = run({option}, "exit\n");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out.rfind("Usage: orvhost [OPTION]...\n", 0), 0u) << r.out;
        for (const char* shown : {"-h, --help", "-V, --version", "--list-ports", "--trace FILE", "ORVHOST_TRACE",
                                  "-e, --exit-on-error", "--echo", "Exit status:"})
            EXPECT_NE(r.out.find(shown), std::string::npos) << shown;
        EXPECT_EQ(r.out.find("Command Summary"), std::string::npos);  // no session started
    }

    // The version is the one the banner shows, followed by how the binary was built.
    std::string banner = run({}, "").out;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(banner, m, std::regex("Utility Version ([0-9.]+) ")));
    for (const char* option : {"-V", "--version"}) {
        SCOPED_TRACE(option);
        RunResult r = run({option});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(std::regex_match(r.out, std::regex("orvhost " + std::regex_replace(m[1].str(), std::regex("\\."), "\\.") +
                                                       "\ncompiler: [^\n]+\nbuild type: [^\n]+\nplatform: [^\n]+\n"
                                                       "sanitizers: [^\n]+\n")))
            << r.out;
    }
}

TEST_F(CommandLine, AFaultyCommandLineExitsTwoWithOneLineAndTheHintOnStandardError)
{
    const struct {
        std::vector<std::string> args;
        std::string error;
    } cases[] = {
        {{"--bogus"}, "orvhost: unrecognized option '--bogus'\n"},
        {{"-e", "-q"}, "orvhost: invalid option -- 'q'\n"},
        {{"--trace"}, "orvhost: option '--trace' requires an argument\n"},
        {{"COM1"}, "orvhost: unexpected argument 'COM1' (orvhost takes options only)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        RunResult r = run(c.args, "exit\n");
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, c.error + hint);
        EXPECT_EQ(r.out, "");
    }
}

TEST_F(CommandLine, ListPortsExitsWithoutAPrompt)
{
    RunResult r = run({"--list-ports"}, "exit\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find("Command> "), std::string::npos);
}

TEST_F(CommandLine, ATraceFileLeavesTheSessionAsItIs)
{
    const std::string script = "angles\nconnect 99\nexit\n";
    RunResult plain = run({}, script);
    std::string by_option = dir_ + "/option.log", by_env = dir_ + "/env.log", unused = dir_ + "/unused.log";
    for (const auto& [args, env] : std::vector<std::pair<std::vector<std::string>, Env>>{
             {{"--trace", by_option}, {}},
             {{"--trace=" + by_option}, {{"ORVHOST_TRACE", unused}}},
             {{}, {{"ORVHOST_TRACE", by_env}}},
             {{}, {{"ORVHOST_TRACE", ""}}}}) {
        RunResult r = run(args, script, env);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, plain.out);
        EXPECT_EQ(r.err, "");
    }
    // --trace wins over the environment.
    EXPECT_FALSE(std::filesystem::exists(unused));
}

TEST_F(CommandLine, ATraceFileThatCannotBeOpenedEndsTheProgramBeforeItsPrompt)
{
    // Only a serial layer that writes traces opens the file; until then there is nothing
    // that could fail.
    std::string probe = dir_ + "/probe.log";
    run({"--trace", probe}, "exit\n");
    if (!std::filesystem::exists(probe)) GTEST_SKIP() << "this build writes no trace file";

    std::string missing = dir_ + "/no-such-folder/trace.log";
    for (const auto& [args, env] : std::vector<std::pair<std::vector<std::string>, Env>>{
             {{"--trace", missing}, {}}, {{}, {{"ORVHOST_TRACE", missing}}}}) {
        RunResult r = run(args, "exit\n", env);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind("orvhost: cannot open trace file " + missing + ": ", 0), 0u) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
}

// One command as a whole script, with and without -e: the output is the same up to the
// failure, -e ends there with status 2, and a script that succeeds ends with 0 at the end
// of input instead of 1.
TEST_F(CommandLine, ExitOnErrorStopsAtTheFirstFailingCommandAndChangesNothingPrinted)
{
    std::string hex = dir_ + "/fw.hex";
    FILE* f = std::fopen(hex.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(":00000001FF\n", f);
    std::fclose(f);
    std::string bad_hex = dir_ + "/bad.hex";
    f = std::fopen(bad_hex.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("  :00000001FF\n", f);
    std::fclose(f);
    const std::string cfg = ORVHOST_SOURCE_DIR "/examples/site.cfg";
    const std::string rul = ORVHOST_SOURCE_DIR "/examples/site.rul";
    const struct {
        std::string script;
        bool fails;
    } cases[] = {
        {"help\n", false},
        {"angles\n", false},
        {"dconfigure\ndrules\n", false},
        {"\n \n .\n", false},
        {"configure " + cfg + "\nrules " + rul + "\n", false},
        {"bogus\n", true},
        {"d\n", true},  // ambiguous
        {"configure\n", true},
        {"configure " + dir_ + "/none.cfg\n", true},
        {"configure " + rul + "\n", true},  // a file that fails to process
        {"rules " + cfg + "\n", true},
        {"connect\n", true},
        {"connect 51\n", true},
        {"connect 1 1234\n", true},
        {"connect 1\n", true},  // COM1 leads nowhere
        {"disconnect\n", true},
        {"baud 9600\n", true},
        {"serialtest 2\n", true},
        {"download\n", true},
        {"firmware 1\n", true},
        {"firmware 1 " + hex + "\nn\n", true},  // the question answered no
        {"firmware 1 " + hex + "\n", true},     // no answer at all
        {"firmware 1 " + bad_hex + "\ny\n", true},
        {"exit\n", false},
    };
    const Env nowhere = {{"ORVHOST_COM1", dir_ + "/no-such-device"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        RunResult plain = run({}, c.script, nowhere);
        RunResult stop = run({"-e"}, c.script, nowhere);
        bool exits = c.script == "exit\n";
        EXPECT_EQ(plain.status, exits ? 0 : 1);
        if (c.fails) {
            EXPECT_EQ(stop.status, 2);
            // Without -e the next prompt and the end of input would follow.
            EXPECT_EQ(stop.out + "Command> \n", plain.out);
        } else {
            EXPECT_EQ(stop.status, 0);
            EXPECT_EQ(stop.out, plain.out);
        }
    }
}

TEST_F(CommandLine, ExitOnErrorRunsNothingAfterTheFailure)
{
    RunResult r = run({"--exit-on-error"}, "angles\nconfigure " + dir_ + "/none.cfg\nhelp\nexit\n");
    EXPECT_EQ(r.status, 2);
    std::string tail = "Command> \a\aError: cannot open " + dir_ + "/none.cfg\n\a\aError: Configuration processing failed\n";
    ASSERT_GE(r.out.size(), tail.size());
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
}

TEST_F(CommandLine, EchoShowsEachLineReadAfterItsPrompt)
{
    std::string hex = dir_ + "/fw.hex";
    const std::string script = "angles\n\n ,\nbogus\n.\nfirmware 1 " + hex + "\nno thanks\n";
    RunResult plain = run({}, script);
    RunResult echoed = run({"--echo"}, script + "help");  // the last line has no line end

    std::string expected = session(plain.out);
    // Each line typed follows its prompt, and the answer follows its question.
    std::size_t at = 0;
    for (const std::string& line : {std::string("angles"), std::string(), std::string(" ,"), std::string("bogus"),
                                    std::string("."), "firmware 1 " + hex}) {
        at = expected.find("Command> ", at) + 9;
        expected.insert(at, line + "\n");
    }
    at = expected.find("[n]: ", at) + 5;
    expected.insert(at, "no thanks\n");
    std::string help_output = session(run({}, "help\n").out);
    help_output = help_output.substr(9, help_output.size() - 9 - 10);  // between the prompts
    at = expected.rfind("Command> ") + 9;
    expected.insert(at, "help\n" + help_output + "Command> ");

    EXPECT_EQ(session(echoed.out), expected);
    EXPECT_EQ(echoed.status, 1);

    // Combined with -e: the failing line shows, then its messages, then the end.
    RunResult stop = run({"-e", "--echo"}, "angles\nbogus\nhelp\n");
    std::string tail = "Command> bogus\n\a\aError: unknown command: bogus\n";
    ASSERT_GE(stop.out.size(), tail.size());
    EXPECT_EQ(stop.out.substr(stop.out.size() - tail.size()), tail);
    EXPECT_EQ(stop.status, 2);
}

}  // namespace
