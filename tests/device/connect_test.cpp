// connect, disconnect and baud against orvsim over a pseudo-terminal: what the console
// shows and what the device received.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/device.h"

namespace {

using testsupport::DeviceRun;
using testsupport::run_device;

// The console from the first prompt on: the banner and the summary belong to others.
std::string session(const DeviceRun& run)
{
    // Same as the other device tests: from the first prompt on, or the whole output when there is
    // none.
    auto start = run.host.out.find("Command> ");
    return start == std::string::npos ? run.host.out : run.host.out.substr(start);
}

// The bytes the host sends to identify the device on connect; most tests compare what the device
// received against this.
const std::string identify_request = std::string("\x03") + "\nversion\n";

struct VersionCase {
    const char* label;
    std::vector<std::string> sim;
    std::string expected;  // the console after "connect 1", up to the next prompt
};

// Makes gtest print only the label for a failing parameter instead of the struct's raw bytes.
void PrintTo(const VersionCase& c, std::ostream* os) { *os << c.label; }

class ConnectVersion : public ::testing::TestWithParam<VersionCase> {};

TEST_P(ConnectVersion, AcceptsOrRefusesTheDevice)
{
    const VersionCase& c = GetParam();
    // "disconnect" shows whether the connection is open afterwards.
    DeviceRun run = run_device(c.sim, "connect 1\ndisconnect\n");
    std::string shown = session(run);
    // Searching from 9 skips the first "Command> ", which is nine characters long, so the cut
    // keeps only what connect printed before the next prompt.
    EXPECT_EQ(shown.substr(0, shown.find("Command> ", 9)), "Command> Connecting at 9600...\n" + c.expected);
    // Whether the device was accepted is read from the expected text, so each case needs no
    // separate flag.
    bool accepted = c.expected == "\aConnected at 9600\n";
    EXPECT_NE(shown.find(accepted ? "Command> Disconnected\n" : "Command> \a\aError: not Connected!\n"),
              std::string::npos)
        << shown;
    // In every case, accepted or refused, the device received exactly the identification request
    // and nothing more.
    EXPECT_EQ(run.log.received("interpreter"), identify_request);
    EXPECT_EQ(run.host.status, 1);
}

// The version in the message is as the host reads it, not as the device sent it: "2" is reported
// as "2.0".
const std::string too_old(const char* version)
{
    return std::string("\n\a\aError: received Orvandelle version ") + version + " but minimal is 2.3!\n";
}
const std::string no_version = "\n\a\aError: did not receive the Orvandelle version (minimum 2.3)!\n";

// The minor number is compared as a number: "2.10" passes because 10 is above 3, and "3" with no
// minor passes on its major alone. The last lambda gives each instance its label as the test name.
INSTANTIATE_TEST_SUITE_P(
    Versions, ConnectVersion,
    ::testing::Values(VersionCase{"v2_3", {}, "\aConnected at 9600\n"},
                      VersionCase{"v2_10", {"--version", "2.10"}, "\aConnected at 9600\n"},
                      VersionCase{"v3_0", {"--version", "3.0"}, "\aConnected at 9600\n"},
                      VersionCase{"v3_without_minor", {"--version", "3"}, "\aConnected at 9600\n"},
                      VersionCase{"v2_without_minor", {"--version", "2"}, too_old("2.0")},
                      VersionCase{"v2_2", {"--version", "2.2"}, too_old("2.2")},
                      // Only a dot right behind the major number starts the minor one.
                      VersionCase{"v2_then_text_with_a_dot", {"--version", "2 (log 1.5)"}, too_old("2.0")},
                      VersionCase{"v2_then_space_dot", {"--version", "2 .5"}, too_old("2.0")},
                      VersionCase{"v1_9", {"--version", "1.9"}, too_old("1.9")},
                      VersionCase{"version_before_name", {"--version-first"}, no_version},
                      VersionCase{"nul_bytes_in_answer", {"--nul"}, "\aConnected at 9600\n"}),
    [](const auto& test) { return std::string(test.param.label); });

TEST(Connect, AnswerWithoutTheNameIsDumpedExactly)
{
    DeviceRun run = run_device({"--no-name"}, "connect 1\ndisconnect\n");
    std::string shown = session(run);
    std::string sent = run.log.sent("interpreter");
    // The expected text embeds the length of what the simulator sent, taken from its log rather
    // than fixed in the test; an empty log would make that meaningless.
    ASSERT_FALSE(sent.empty());
    std::string expected = "Command> Connecting at 9600...\n\n\a\aError: did not receive the Orvandelle prompt!\n"
                           "Expected: Orvandelle\nGot: length " +
                           std::to_string(sent.size()) + " (0x";
    // Only the prefix up to "(0x" is compared; the hex length and the dump follow and are checked
    // separately below.
    EXPECT_EQ(shown.substr(0, expected.size()), expected) << shown;
    // The dump shows the bytes as they arrived: the start of the device's answer.
    EXPECT_NE(shown.find("   0 0000| 0d 0a 4f 72 76 61 6e 64   3e 20 0d 0a 54 2d 53 70 | ..Orvand> ..T-Sp\n"),
              std::string::npos)
        << shown;
    // A refused device leaves no connection open.
    EXPECT_NE(shown.find("Command> \a\aError: not Connected!\n"), std::string::npos);
}

TEST(Connect, SilentDeviceGivesAnEmptyDump)
{
    DeviceRun run = run_device({"--silent"}, "connect 1\n");
    // A device that says nothing still produces the full error, with a dump of length 0.
    EXPECT_EQ(session(run), "Command> Connecting at 9600...\n\n\a\aError: did not receive the Orvandelle prompt!\n"
                            "Expected: Orvandelle\nGot: length 0 (0x0):\nCommand> \n");
    EXPECT_EQ(run.log.received(), identify_request);
}

TEST(Connect, DeviceAtAnotherRateHearsNothing)
{
    // The simulator runs at 19200 while the host connects at 9600: the device receives nothing,
    // and the request shows up in its rx-lost bytes instead.
    DeviceRun run = run_device({"--baud", "19200"}, "connect 1 9600\n");
    EXPECT_NE(session(run).find("Expected: Orvandelle\nGot: length 0 (0x0):\n"), std::string::npos) << session(run);
    EXPECT_EQ(run.log.received(), "");
    EXPECT_EQ(run.log.bytes("rx-lost"), identify_request);
}

TEST(Connect, DeviceThatNeverStopsTalkingIsInterrupted)
{
    // The drain before the interrupt gives up after a bounded number of reads.
    DeviceRun run = run_device({"--chatter"}, "connect 1\n");
    EXPECT_EQ(session(run), "Command> Connecting at 9600...\n\aConnected at 9600\nCommand> \n");
    EXPECT_EQ(run.log.received(), identify_request);
    // The interruption is shown by the simulator's report, which counts the chatter lines it sent.
    EXPECT_FALSE(run.report.value("interpreter", "chatter lines").empty()) << run.report.text;
}

TEST(Connect, SecondConnectIsRefusedWhileConnected)
{
    // "com1" is accepted the same as "1". The second connect is refused without touching the
    // device, so only one rate is ever set.
    DeviceRun run = run_device({}, "connect com1 19200\nconnect 1\n");
    EXPECT_EQ(session(run), "Command> Connecting at 19200...\n\aConnected at 19200\n"
                            "Command> \a\aError: already Connected!\nCommand> \n");
    EXPECT_EQ(run.log.received_rates(), std::vector<std::uint32_t>{19200});
}

TEST(Connect, PortThatDoesNotOpenIsReported)
{
    // COM50 leads nowhere: the host's own open fails with the system's reason.
    auto run = testsupport::run_program(testsupport::orvhost_command(), "connect 50\n",
                                        {{"ORVHOST_COM50", "/nonexistent/orvsim-port"}});
    std::string out = testsupport::normalize_output(run.out);
    // Only the start of the error is fixed; the system's reason follows it and is not compared.
    std::string opening = "Command> Connecting at 9600...\n\a\aError: cannot open COM port COM50: ";
    auto at = out.find(opening);
    ASSERT_NE(at, std::string::npos) << out;
    EXPECT_NE(out.find("\n\a\aError: could not open COM port COM50\nCommand> \n", at), std::string::npos) << out;
}

TEST(Baud, ChangesTheRateOfBothEnds)
{
    // baud while connected reconnects at the new rate, and the later connect is refused as already
    // connected. serialtest then runs at 19200, which the simulator reports as its rate.
    DeviceRun run = run_device({"--baud", "9600"}, "connect 1\nbaud 19200\nconnect 1\nserialtest 1\n");
    EXPECT_EQ(session(run), "Command> Connecting at 9600...\n\aConnected at 9600\n"
                            "Command> Connecting at 19200...\n\aConnected at 19200\n"
                            "Command> \a\aError: already Connected!\n"
                            "Command> .\nSerial test passed: wrote 63 characters\nCommand> \n");
    EXPECT_EQ(run.log.received_rates(), (std::vector<std::uint32_t>{9600, 19200}));
    // After the identification the device received "host 19200" for the rate change, then the
    // serial test.
    EXPECT_NE(run.log.received().find(identify_request + "host 19200\n\nserialtest\n@A"), std::string::npos);
    EXPECT_EQ(run.report.value("orvsim", "rate"), "19200");
}

TEST(Baud, NoPromptAfterTheChangeEndsTheConnection)
{
    DeviceRun run = run_device({"--baud", "9600", "--no-prompt-after-rate"}, "connect 1\nbaud 38400\ndisconnect\n");
    // If the device does not prompt after the rate change, the connection is gone, so the
    // following disconnect reports that nothing is connected.
    EXPECT_EQ(session(run), "Command> Connecting at 9600...\n\aConnected at 9600\n"
                            "Command> Connecting at 38400...\n\a\aError: did not receive the Orvandelle prompt!\n"
                            "Command> \a\aError: not Connected!\nCommand> \n");
    EXPECT_EQ(run.log.received_rates(), (std::vector<std::uint32_t>{9600, 38400}));
}

TEST(Baud, RateOutsideTheValidFiveLeavesTheConnection)
{
    DeviceRun run = run_device({"--baud", "9600"}, "connect 1\nbaud 14400\nbaud abc\ndisconnect\n");
    // 14400 is not one of the accepted rates. "abc" is reported as 0, which is the value it was
    // read as. Neither error affects the open connection.
    EXPECT_EQ(session(run), "Command> Connecting at 9600...\n\aConnected at 9600\n"
                            "Command> \a\aError: invalid baud rate: 14400\n"
                            "Command> \a\aError: invalid baud rate: 0\n"
                            "Command> Disconnected\nCommand> \n");
    // An invalid rate sends nothing to the device: only the identification request arrived.
    EXPECT_EQ(run.log.received(), identify_request);
}

}  // namespace

namespace {

// The name carries "already_open": Wine does not enforce exclusive access to serial
// devices, so the Windows leg leaves this case out.
TEST(ExclusiveOpen, already_open_port_refuses_a_second_orvhost)
{
    // The first orvhost stays connected while a second one is started against the same device.
    testsupport::DeviceSession first;
    first.type("connect 1\n");
    ASSERT_NE(first.wait_for("\aConnected at 9600\n").find("\aConnected at 9600\n"), std::string::npos);

    testsupport::Env env;
    // map_port sets COM1 in env to the first session's device, so the second host opens the very
    // same port.
    first.sim().map_port(1, env);
    auto second = testsupport::run_program(testsupport::orvhost_command(), "connect 1\n", env);
    std::string out = testsupport::normalize_output(second.out);
    // The busy refusal names the device COM1 maps to and the variable that set it.
    EXPECT_NE(out.find("Command> Connecting at 9600...\n\a\aError: cannot open COM port COM1: Device or resource "
                       "busy\nCOM1 maps to " +
                       first.sim().slave_path() +
                       " (ORVHOST_COM1); to use another device, set ORVHOST_COM1 to its path or give the path in "
                       "place of the port\n\a\aError: could not open COM port COM1\nCommand> \n"),
              std::string::npos)
        << out;

    // The first connection goes on undisturbed.
    first.type("serialtest 1\n");
    DeviceRun run = first.finish();
    EXPECT_NE(run.host.out.find("Command> .\nSerial test passed: wrote 63 characters\nCommand> \n"),
              std::string::npos)
        << run.host.out;
    // The 11 extra bytes are "serialtest\n": the device received the identification and then the
    // serial test, so the refused second host sent it nothing.
    EXPECT_EQ(run.log.received().substr(0, identify_request.size() + 11), identify_request + "serialtest\n");
}

}  // namespace
