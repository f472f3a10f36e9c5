// orvhost --session-child against orvsim: the console on standard output and standard
// error, and the events the workbench's server drives it by on file descriptor 3.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include "support/device.h"
#include "support/download_texts.h"

namespace {

using namespace std::chrono_literals;
using testsupport::Orvsim;
using testsupport::Process;

struct Events {
    std::vector<std::string> control;  // every event but the trace lines
    std::vector<std::string> trace;    // the trace lines' text
};

Events split(const std::vector<std::string>& lines)
{
    Events e;
    for (const std::string& line : lines) {
        if (line.rfind("trace ", 0) == 0)
            e.trace.push_back(line.substr(6));
        else
            e.control.push_back(line);
    }
    return e;
}

// A child started as the server starts it, on COM1 mapped to orvsim.
class SessionChild {
public:
    explicit SessionChild(const std::vector<std::string>& sim_options = {}) : sim_(sim_options)
    {
        testsupport::Env env;
        sim_.map_port(1, env);
        std::vector<std::string> argv = testsupport::orvhost_command();
        argv.push_back("--session-child");
        child_ = std::make_unique<Process>(argv, env, testsupport::Streams::session_child);
    }

    // Types a line and returns the events up to the first that begins with last.
    Events run(const std::string& line, const std::string& last)
    {
        child_->write_stdin(line);
        return until(last);
    }
    Events until(const std::string& last)
    {
        std::vector<std::string> got;
        for (;;) {
            std::string event = child_->read_event(30s);
            if (event.empty()) break;
            got.push_back(event);
            if (event.rfind(last, 0) == 0) break;
        }
        return split(got);
    }
    Process& process() { return *child_; }
    Orvsim& sim() { return sim_; }

private:
    Orvsim sim_;
    std::unique_ptr<Process> child_;
};

// Events a command line ends with: its state and its result, then the next prompt.
std::vector<std::string> ending(const std::string& state, const std::string& result)
{
    return {"state " + state, "result " + result, "ready"};
}

// The loaded event with nothing loaded, its values the defaults'.
const std::string nothing_loaded =
    "loaded config\t\trules\t\tstation\tNOTSET-0\thost\t19200\trule_count\t0\timplicit\tpass";

// The progress events of an operation, in order, and the rest.
std::vector<std::string> progress_of(std::vector<std::string>& control)
{
    std::vector<std::string> progress, rest;
    for (std::string& e : control) (e.rfind("progress ", 0) == 0 ? progress : rest).push_back(std::move(e));
    control = std::move(rest);
    return progress;
}

TEST(SessionChild, ConnectSerialTestAndDisconnectAreToldAsEvents)
{
    SessionChild s;
    Events start = s.until("ready");
    EXPECT_EQ(start.control, (std::vector<std::string>{"state 0 19200 - -", nothing_loaded, "ready"}));
    ASSERT_EQ(start.trace.size(), 1u);
    EXPECT_TRUE(std::regex_match(start.trace[0], std::regex(" +0\\.[0-9]{3} trace orvhost")));

    Events connect = s.run("connect 1\n", "ready");
    EXPECT_EQ(connect.control, ending("1 9600 2.3 COM1", "connect 0"));
    // The wire trace of the handshake, line by line as a trace file shows it.
    ASSERT_FALSE(connect.trace.empty());
    EXPECT_TRUE(std::regex_match(connect.trace.front(),
                                 std::regex(" +[0-9]+\\.[0-9]{3} open COM1 " + s.sim().slave_path() + " 9600")))
        << connect.trace.front();
    bool request_traced = false;
    for (const std::string& line : connect.trace)
        request_traced = request_traced || line.find(" write 9600 10: 03 0a 76 65 72 73 69 6f 6e 0a") != std::string::npos;
    EXPECT_TRUE(request_traced);

    EXPECT_EQ(s.run("serialtest 1\n", "ready").control, ending("1 9600 2.3 COM1", "serialtest 0"));
    EXPECT_EQ(s.run("serialtest 0\n", "ready").control, ending("1 9600 2.3 COM1", "serialtest -1"));
    EXPECT_EQ(s.run("disconnect\n", "ready").control, ending("0 9600 - COM1", "disconnect 0"));
    // A blank line ends as a line too, so that a parent waiting for its result never hangs.
    EXPECT_EQ(s.run("\n", "ready").control, ending("0 9600 - COM1", "- 0"));
    EXPECT_EQ(s.run("bogus\n", "ready").control, ending("0 9600 - COM1", "- 1"));
    EXPECT_EQ(s.run("exit\n", "result exit 0").control,
              (std::vector<std::string>{"state 0 9600 - COM1", "result exit 0"}));

    testsupport::RunResult end = s.process().finish(30s);
    EXPECT_EQ(end.status, 0);
    // The console as --echo shows it, carried on the channel: every line after its prompt.
    EXPECT_NE(end.out.find("Command> connect 1\nConnecting at 9600...\n\aConnected at 9600\n"
                           "Command> serialtest 1\n.\nSerial test passed: wrote 63 characters\n"
                           "Command> serialtest 0\n\a\aError: Invalid iteration count: 0\n"
                           "Command> disconnect\nDisconnected\nCommand> \nCommand> bogus\n"),
              std::string::npos)
        << end.out;
}

// What the records hold is told by name in the order the files were loaded, with the values
// the workbench shows; a file that fails leaves nothing of its kind, one that cannot be
// opened changes nothing.
TEST(SessionChild, LoadedFilesAreToldInTheOrderTheyWereLoaded)
{
    SessionChild s;
    s.until("ready");
    const std::string dir = ORVHOST_SOURCE_DIR "/examples/";
    const std::string cfg = dir + "site.cfg", rul = dir + "site.rul";
    std::vector<std::string> rules = s.run("rules " + rul + "\n", "ready").control;
    ASSERT_EQ(rules.size(), 4u);
    EXPECT_EQ(rules[1].rfind("loaded rules\t" + rul + "\tconfig\t\tstation\tNOTSET-0\thost\t19200\trule_count\t", 0),
              0u)
        << rules[1];
    EXPECT_EQ(rules[2], "result rules 0");
    std::vector<std::string> both = s.run("configure " + cfg + "\n", "ready").control;
    ASSERT_EQ(both.size(), 4u);
    EXPECT_EQ(both[1].rfind("loaded rules\t" + rul + "\tconfig\t" + cfg + "\tstation\t", 0), 0u) << both[1];
    // Cannot be opened: nothing changed, so no loaded event.
    EXPECT_EQ(s.run("configure /nonexistent.cfg\n", "ready").control, ending("0 19200 - -", "configure -2"));
    // Read part-way and refused: no configuration is loaded any more.
    std::vector<std::string> failed = s.run("configure " + rul + "\n", "ready").control;
    ASSERT_EQ(failed.size(), 4u);
    EXPECT_EQ(failed[1].rfind("loaded rules\t" + rul + "\tconfig\t\tstation\t", 0), 0u) << failed[1];
    EXPECT_EQ(failed[2], "result configure -7");
    s.run("exit\n", "result exit 0");
}

// The firmware update opens the port itself: the state line shows the port and the
// loader's rate it used once it has touched the device, and nothing before that.
TEST(SessionChild, FirmwareUpdateRecordsThePortAndRateItUsed)
{
    SessionChild s;
    s.until("ready");
    s.run("connect 1\n", "ready");
    EXPECT_EQ(s.run("disconnect\n", "ready").control, ending("0 9600 - COM1", "disconnect 0"));

    const std::string path = s.sim().slave_path();
    std::vector<std::string> refused = s.run("firmware " + path + " /nonexistent/fw.hex\ny\n", "ready").control;
    ASSERT_GE(refused.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(refused.end() - 3, refused.end()), ending("0 9600 - COM1", "firmware -2"));

    std::vector<std::string> updated =
        s.run("firmware " + path + " " ORVHOST_SOURCE_DIR "/examples/firmware.hex\ny\n\n", "ready").control;
    progress_of(updated);
    ASSERT_GE(updated.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(updated.end() - 3, updated.end()), ending("0 19200 - " + path, "firmware 0"));
    s.run("exit\n", "result exit 0");
}

TEST(SessionChild, QuestionsAndProgressAreToldWithTheirWholeTextAndCounts)
{
    SessionChild s;
    s.until("ready");
    s.run("connect 1\n", "ready");

    // No answer: the download asks and waits, the question's whole text in the event.
    std::vector<std::string> asked = s.run("download\n", "ask yesno " + testsupport::config_question).control;
    EXPECT_EQ(asked, std::vector<std::string>{"ask yesno " + testsupport::config_question});
    EXPECT_EQ(s.run("n\n", "ready").control, ending("1 9600 2.3 COM1", "download 1"));

    // Answers typed behind the command line are taken as answers, never run as commands.
    // The progress counts every acknowledged packet out of the total the download knows:
    // three command packets and three for the record.
    std::vector<std::string> yes = s.run("download\ny\ny\n", "ready").control;
    std::vector<std::string> progress = progress_of(yes);
    EXPECT_EQ(yes, (std::vector<std::string>{"ask yesno " + testsupport::config_question,
                                             "ask yesno " + testsupport::rules_question, "state 0 9600 - COM1",
                                             "result download 0", "ready"}));
    std::vector<std::string> counted;
    for (int i = 1; i <= 6; ++i) counted.push_back("progress download " + std::to_string(i) + " 6");
    EXPECT_EQ(progress, counted);

    // The firmware asks twice: its confirmation, then its Enter request; its progress is
    // the records the loader acknowledged, out of those the file holds.
    std::vector<std::string> confirm =
        s.run("firmware 1 " ORVHOST_SOURCE_DIR "/examples/firmware.hex\n", "ask ").control;
    ASSERT_EQ(confirm.size(), 1u);
    EXPECT_EQ(confirm[0], "ask yesno \a\aWARNING! This will alter the Orvandelle firmware!\n"
                          "Do you want to continue (n or y)? [n]: ");
    std::vector<std::string> enter = s.run("y\n", "ask ").control;
    ASSERT_EQ(enter.size(), 1u);
    EXPECT_EQ(enter[0].rfind("ask enter \n\a\aWARNING! The Orvandelle Firmware is about to be updated!\n", 0), 0u);
    EXPECT_NE(enter[0].find("\n\nType the Enter key when you are ready to continue..."), std::string::npos);
    std::vector<std::string> updated = s.run("\n", "ready").control;
    progress = progress_of(updated);
    EXPECT_EQ(updated, ending("0 19200 - COM1", "firmware 0"));
    ASSERT_FALSE(progress.empty());
    const std::string total = progress.back().substr(progress.back().rfind(' ') + 1);
    for (std::size_t i = 0; i < progress.size(); ++i)
        EXPECT_EQ(progress[i], "progress firmware " + std::to_string(i + 1) + " " + total);
    EXPECT_EQ(progress.back(), "progress firmware " + total + " " + total);

    testsupport::RunResult end = s.process().finish(30s);
    EXPECT_EQ(end.status, 1);
    EXPECT_NE(end.out.find("(yes|no) [no]: y\nDownloading Configuration succeeded\nDownloading Rules succeeded\n"
                           "Disconnected\nCommand> firmware 1 "),
              std::string::npos)
        << end.out;
    EXPECT_NE(end.out.find("\a\aFirmware update succeeded!\n"), std::string::npos) << end.out;
    EXPECT_EQ(s.sim().stop().value("download 1", "result"), "complete");
}

TEST(SessionChild, FatalPortFaultEndsAtOnceWithStatusThree)
{
    SessionChild s({"--download-hangup", "2"});
    s.until("ready");
    s.run("connect 1\n", "ready");
    auto start = std::chrono::steady_clock::now();
    s.run("download\ny\ny\n", "never");
    testsupport::RunResult end = s.process().finish(30s);
    EXPECT_EQ(end.status, 3);
    // Without the console's 5-second pause; standard error shares the pipe of the output.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
    EXPECT_NE(end.out.find("\a\aError: could not read on COM port COM1: "), std::string::npos) << end.out;
    EXPECT_NE(end.out.find("Return code 26, system error code "), std::string::npos) << end.out;
}

TEST(SessionChild, ChannelThatIsNotOpenIsRefused)
{
    for (const char* channel : {"999", "abc", "-1"}) {
        auto run = testsupport::run_program({ORVHOST_BIN, std::string("--session-child=") + channel}, "");
        EXPECT_EQ(run.status, 2) << channel;
        EXPECT_EQ(run.err, std::string("orvhost: no event channel ") + channel + "\n");
        EXPECT_EQ(run.out, "");
    }
}

}  // namespace
