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

    // Types a line and returns the events up to the one that ends it.
    Events run(const std::string& line, const std::string& last = "")
    {
        child_->write_stdin(line);
        std::vector<std::string> got = child_->read_events_until(last, 30s);
        return split(got);
    }
    Events until(const std::string& last) { return split(child_->read_events_until(last, 30s)); }
    Process& process() { return *child_; }
    Orvsim& sim() { return sim_; }

private:
    Orvsim sim_;
    std::unique_ptr<Process> child_;
};

// Events a command line ends with: its state and its verdict, then the next prompt.
std::vector<std::string> ending(const std::string& state, bool failed)
{
    return {"state " + state, failed ? "done 1" : "done 0", "ready"};
}

TEST(SessionChild, ConnectSerialTestAndDisconnectAreToldAsEvents)
{
    SessionChild s;
    Events start = s.until("ready");
    EXPECT_EQ(start.control, (std::vector<std::string>{"state 0 19200 - -", "ready"}));
    ASSERT_EQ(start.trace.size(), 1u);
    EXPECT_TRUE(std::regex_match(start.trace[0], std::regex(" +0\\.[0-9]{3} trace orvhost")));

    Events connect = s.run("connect 1\n", "ready");
    EXPECT_EQ(connect.control, ending("1 9600 2.3 COM1", false));
    // The wire trace of the handshake, line by line as a trace file shows it.
    ASSERT_FALSE(connect.trace.empty());
    EXPECT_TRUE(std::regex_match(connect.trace.front(),
                                 std::regex(" +[0-9]+\\.[0-9]{3} open COM1 " + s.sim().slave_path() + " 9600")))
        << connect.trace.front();
    bool request_traced = false;
    for (const std::string& line : connect.trace)
        request_traced = request_traced || line.find(" write 9600 10: 03 0a 76 65 72 73 69 6f 6e 0a") != std::string::npos;
    EXPECT_TRUE(request_traced);

    EXPECT_EQ(s.run("serialtest 1\n", "ready").control, ending("1 9600 2.3 COM1", false));
    EXPECT_EQ(s.run("serialtest 0\n", "ready").control, ending("1 9600 2.3 COM1", true));
    EXPECT_EQ(s.run("disconnect\n", "ready").control, ending("0 9600 - COM1", false));
    // A blank line ends as a line too, so that a parent waiting for "done" never hangs.
    EXPECT_EQ(s.run("\n", "ready").control, ending("0 9600 - COM1", false));
    EXPECT_EQ(s.run("exit\n", "done 0").control, (std::vector<std::string>{"state 0 9600 - COM1", "done 0"}));

    testsupport::RunResult end = s.process().finish(30s);
    EXPECT_EQ(end.status, 0);
    // The console as --echo shows it: every line after its prompt.
    EXPECT_NE(end.out.find("Command> connect 1\nConnecting at 9600...\n\aConnected at 9600\n"
                           "Command> serialtest 1\n.\nSerial test passed: wrote 63 characters\n"
                           "Command> serialtest 0\n\a\aError: Invalid iteration count: 0\n"
                           "Command> disconnect\nDisconnected\nCommand> \nCommand> exit\n"),
              std::string::npos)
        << end.out;
}

// The firmware update opens the port itself: the state line shows the port and the
// loader's rate it used once it has touched the device, and nothing before that.
TEST(SessionChild, FirmwareUpdateRecordsThePortAndRateItUsed)
{
    SessionChild s;
    s.until("ready");
    s.run("connect 1\n", "ready");
    EXPECT_EQ(s.run("disconnect\n", "ready").control, ending("0 9600 - COM1", false));

    const std::string path = s.sim().slave_path();
    std::vector<std::string> refused = s.run("firmware " + path + " /nonexistent/fw.hex\ny\n", "ready").control;
    ASSERT_GE(refused.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(refused.end() - 3, refused.end()), ending("0 9600 - COM1", true));

    std::vector<std::string> updated =
        s.run("firmware " + path + " " ORVHOST_SOURCE_DIR "/examples/firmware.hex\ny\n\n", "ready").control;
    ASSERT_GE(updated.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(updated.end() - 3, updated.end()), ending("0 19200 - " + path, false));
    s.run("exit\n", "done 0");
}

TEST(SessionChild, QuestionsAreAskedAndAnsweredOnTheSameStream)
{
    SessionChild s;
    s.until("ready");
    s.run("connect 1\n", "ready");

    // No answer: the download asks and waits, with the question written last.
    EXPECT_EQ(s.run("download\n", "ask").control, std::vector<std::string>{"ask"});
    EXPECT_EQ(s.process().read_until(testsupport::config_question, 10s).substr(s.process().out().size() -
                                                                                testsupport::config_question.size()),
              testsupport::config_question);
    EXPECT_EQ(s.run("n\n", "ready").control, ending("1 9600 2.3 COM1", true));

    // Answers typed behind the command line are taken as answers, never run as commands.
    Events yes = s.run("download\ny\ny\n", "ready");
    EXPECT_EQ(yes.control, (std::vector<std::string>{"ask", "ask", "state 0 9600 - COM1", "done 0", "ready"}));

    // The firmware asks twice: its confirmation, then its Enter request. The rate it last
    // asked of the port is the loader's.
    EXPECT_EQ(s.run("firmware 1 " ORVHOST_SOURCE_DIR "/examples/firmware.hex\n", "ask").control,
              std::vector<std::string>{"ask"});
    EXPECT_EQ(s.run("y\n", "ask").control, std::vector<std::string>{"ask"});
    EXPECT_EQ(s.run("\n", "ready").control, ending("0 19200 - COM1", false));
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
