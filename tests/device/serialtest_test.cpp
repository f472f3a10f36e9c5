// The serialtest command against orvsim's echo test.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/device.h"

namespace {

using testsupport::DeviceRun;
using testsupport::run_device;

// Every case begins with this connect at 9600; after_connect keeps only the console after it.
const std::string connected = "Command> Connecting at 9600...\n\aConnected at 9600\n";

// The console after the connect, which every case here begins with.
std::string after_connect(const DeviceRun& run)
{
    auto start = run.host.out.find(connected);
    // If the connect text is missing, the whole output is returned, so the comparison shows it.
    return start == std::string::npos ? run.host.out : run.host.out.substr(start + connected.size());
}

// The 63 bytes from 0x40 to 0x7E that one iteration sends; three iterations make 189.
std::string pattern()
{
    std::string bytes;
    for (int c = 0x40; c <= 0x7E; ++c) bytes += static_cast<char>(c);
    return bytes;
}

TEST(SerialTest, EchoesThePatternForEachIteration)
{
    DeviceRun run = run_device({}, "connect 1\nserialtest 3\ndisconnect\n");
    // One dot per completed iteration.
    EXPECT_EQ(after_connect(run), "Command> ...\nSerial test passed: wrote 189 characters\n"
                                  "Command> Disconnected\nCommand> \n");
    std::string received = run.log.received();
    // The three patterns sit between the command and a single termination byte; only the tail is
    // compared because the connect's own request comes first.
    std::string expected_tail = "serialtest\n" + pattern() + pattern() + pattern() + "\x03";
    // Guards the substr below against a log shorter than the tail.
    ASSERT_GE(received.size(), expected_tail.size());
    EXPECT_EQ(received.substr(received.size() - expected_tail.size()), expected_tail);
    EXPECT_TRUE(run.report.has_line("interpreter", "serialtest echoed: 189"));
    EXPECT_TRUE(run.report.has_line("interpreter", "serialtest ended"));
}

TEST(SerialTest, InvalidCountsLeaveTheConnectionOpen)
{
    DeviceRun run = run_device({}, "connect 1\nserialtest 0\nserialtest -5\nserialtest abc\ndisconnect\n");
    // "abc" is reported as a count of 0.
    EXPECT_EQ(after_connect(run), "Command> \a\aError: Invalid iteration count: 0\n"
                                  "Command> \a\aError: Invalid iteration count: -5\n"
                                  "Command> \a\aError: Invalid iteration count: 0\n"
                                  "Command> Disconnected\nCommand> \n");
    // No invalid count sends the command, so the connection is still open for the disconnect.
    EXPECT_EQ(run.log.received().find("serialtest"), std::string::npos);
}

// One echo fault: the orvsim options and the message expected after the prompt.
struct EchoFault {
    const char* label;
    std::vector<std::string> sim;
    std::string message;
};

void PrintTo(const EchoFault& c, std::ostream* os) { *os << c.label; }

class SerialTestFault : public ::testing::TestWithParam<EchoFault> {};

// Every failure after the command went out ends the connection, and no termination byte
// follows it.
TEST_P(SerialTestFault, EndsTheConnection)
{
    DeviceRun run = run_device(GetParam().sim, "connect 1\nserialtest 2\nserialtest 1\n");
    // After the failure the second serialtest finds no connection.
    EXPECT_EQ(after_connect(run), "Command> " + GetParam().message + "Command> \a\aError: not Connected!\nCommand> \n");
    std::string received = run.log.received();
    // The search starts at 1 because the log's first byte is the connect's own interrupt; any
    // later one would be a termination byte after the failure.
    EXPECT_EQ(received.find('\x03', 1), std::string::npos);
}

// In echo_stops_in_second_iteration, 70 is past the first iteration's 63 bytes, so one dot is
// shown before the timeout message.
INSTANTIATE_TEST_SUITE_P(
    Faults, SerialTestFault,
    ::testing::Values(
        EchoFault{"first_byte_changed", {"--echo-change", "0x40:0x41"},
                  "\n\a\aError: serialtest mismatch character 0x40, got 0x41\n"},
        EchoFault{"byte_above_0x7f", {"--echo-change", "0x41:0xc1"},
                  "\n\a\aError: serialtest mismatch character 0x41, got 0xc1\n"},
        EchoFault{"echo_stops_in_second_iteration", {"--echo-stop", "70"},
                  ".\n\a\aError: did not receive the serialtest response on port COM1!\n"}),
    [](const auto& test) { return std::string(test.param.label); });

TEST(SerialTest, MissingOpeningAnswerIsDumped)
{
    DeviceRun run = run_device({"--no-serialtest"}, "connect 1\nserialtest 1\nserialtest 1\n");
    std::string answer = "\r\nUnknown command: serialtest\r\nOrvand> ";
    // The dump shows 16 bytes per row, split eight and eight, so the 39 bytes fill the rows at 0
    // and 16 and seven bytes of the row at 32.
    EXPECT_EQ(after_connect(run),
              "Command> \n\a\aError: did not receive the serialtest response!\n"
              "Got: length 39 (0x27):\n"
              "Dec  Hex |  0  1  2  3  4  5  6  7    8  9  a  b  c  d  e  f | 0123456789abcdef\n"
              "   0 0000| 0d 0a 55 6e 6b 6e 6f 77   6e 20 63 6f 6d 6d 61 6e | ..Unknown comman\n"
              "  16 0010| 64 3a 20 73 65 72 69 61   6c 74 65 73 74 0d 0a 4f | d: serialtest..O\n"
              "  32 0020| 72 76 61 6e 64 3e 20                              | rvand> \n"
              "Command> \a\aError: not Connected!\nCommand> \n");
    ASSERT_EQ(answer.size(), 39u);
    // The dumped bytes are exactly the last ones orvsim sent.
    EXPECT_EQ(run.log.sent().substr(run.log.sent().size() - answer.size()), answer);
}

TEST(SerialTest, NulBytesInTheEchoAreNotCounted)
{
    DeviceRun run = run_device({"--nul"}, "connect 1\nserialtest 1\n");
    // With --nul the count is still 63, one iteration's pattern.
    EXPECT_EQ(after_connect(run), "Command> .\nSerial test passed: wrote 63 characters\nCommand> \n");
}

}  // namespace
