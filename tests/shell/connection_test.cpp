// connect, baud and serialtest against a scripted port linked in place of the serial layer:
// the order of the port operations, every read's size and allowance, and what each failed
// write leaves behind (port closed or not, still connected or not, no "Disconnected").
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "console/console.h"
#include "serial/serial_port.h"
#include "shell/connection.h"
#include "shell/session.h"
#include "shell/serial_test.h"

namespace orvhost {

namespace {

struct ScriptedPort {
    std::vector<int> open_results;     // per open_port call; 0 once used up
    int failing_write = -1;            // the 0-based write_port call that fails
    std::deque<std::string> answers;   // one per read; nothing once used up
    bool echo = false;                 // a one-byte read with no answer left echoes the last write
    std::vector<std::string> calls;    // every port operation, in order
    int opens = 0;
    int writes = 0;
    std::string last_write;
};

ScriptedPort port;

std::string printable(const std::string& bytes)
{
    std::string out;
    for (char byte : bytes) {
        const auto c = static_cast<unsigned char>(byte);
        if (c >= 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        }
    }
    return out;
}

}  // namespace

int open_port(const char* name, std::int32_t baud)
{
    port.calls.push_back(std::string("open ") + name + " " + std::to_string(baud));
    std::size_t i = static_cast<std::size_t>(port.opens++);
    return i < port.open_results.size() ? port.open_results[i] : 0;
}

int write_port(const char*, const void* buf, std::int32_t len)
{
    std::string bytes(static_cast<const char*>(buf), static_cast<std::size_t>(len));
    bool fails = port.writes++ == port.failing_write;
    port.calls.push_back((fails ? "write-fails " : "write ") + printable(bytes));
    if (fails) return -3;
    port.last_write = bytes;
    return len;
}

int read_port(const char*, void* buf, std::uint32_t size, std::int32_t timeout_ms)
{
    port.calls.push_back("read " + std::to_string(size) + "/" + std::to_string(timeout_ms));
    std::string answer;
    if (!port.answers.empty()) {
        answer = port.answers.front();
        port.answers.pop_front();
    } else if (port.echo && size == 1) {
        answer = port.last_write;
    }
    std::size_t n = std::min<std::size_t>(size, answer.size());
    std::memcpy(buf, answer.data(), n);
    return static_cast<int>(n);
}

void purge_port()
{
    port.calls.push_back("purge");
}

void close_port()
{
    port.calls.push_back("close");
}

namespace {

const std::string identification = "\r\nOrvand> \r\nOrvandelle T-Span\r\nVersion 2.3\r\nOrvand> ";

void start(int connected)
{
    port = ScriptedPort{};
    session_reset();
    session_set_port("COM7");
    if (connected == 1) session_assume_connected("COM7");
}

using Calls = std::vector<std::string>;

struct ConnectCase {
    const char* label;
    int connected;                 // before the command
    const char* command;           // "connect" (9600) or a baud argument
    std::vector<int> open_results;
    int failing_write;
    std::vector<std::string> answers;
    Calls calls;
    std::string output;
    int connected_after;
};

TEST(ConnectionCommands, PortOperationsAndStateFollowEachOutcome)
{
    const std::string wrote_interrupt =
        "\n\a\aError: wrote interrupt character and version command, got error on port COM7\n";
    const ConnectCase cases[] = {
        {"fresh connect drains, purges, asks and reads 200 bytes",
         0, "connect", {}, -1, {"log line\r\n", "", identification},
         {"open COM7 9600", "read 40/100", "read 40/100", "purge", "write \\x03\\x0aversion\\x0a", "read 200/2000"},
         "Connecting at 9600...\n\aConnected at 9600\n", 1},
        {"interrupt and version not written",
         0, "connect", {}, 0, {},
         {"open COM7 9600", "read 40/100", "purge", "write-fails \\x03\\x0aversion\\x0a", "close"},
         "Connecting at 9600...\n" + wrote_interrupt, 0},
        {"baud: reopen at the new rate and wait for the prompt",
         1, "19200", {}, -1, {"\r\nOrvand> "},
         {"write host 19200\\x0a", "close", "open COM7 19200", "write \\x0a", "read 1024/2000"},
         "Connecting at 19200...\n\aConnected at 19200\n", 1},
        {"baud: host command not written",
         1, "38400", {}, 0, {},
         {"write-fails host 38400\\x0a", "close"},
         "\a\aError: wrote Host Baud command, got error on port COM7\n", 0},
        {"baud: the port does not open again",
         1, "4800", {-2}, -1, {},
         {"write host 4800\\x0a", "close", "open COM7 4800"},
         "Connecting at 4800...\n\a\aError: could not open COM port COM7\n", 0},
        {"baud: line feed not written",
         1, "57600", {}, 1, {},
         {"write host 57600\\x0a", "close", "open COM7 57600", "write-fails \\x0a", "close"},
         "Connecting at 57600...\n\a\aError: wrote CR character, got error on port COM7\n", 0},
        {"baud: no prompt",
         1, "9600", {}, -1, {"Orvand>"},
         {"write host 9600\\x0a", "close", "open COM7 9600", "write \\x0a", "read 1024/2000", "close"},
         "Connecting at 9600...\n\a\aError: did not receive the Orvandelle prompt!\n", 0},
    };
    for (const ConnectCase& c : cases) {
        start(c.connected);
        port.open_results = c.open_results;
        port.failing_write = c.failing_write;
        port.answers.assign(c.answers.begin(), c.answers.end());
        CapturedOutput captured;
        int result = std::string(c.command) == "connect" ? connect_device(9600, 0) : change_baud(c.command);
        EXPECT_EQ(captured.out(), c.output) << c.label;
        // A script stops at a command that fails: success only with the device connected.
        EXPECT_EQ(result == 0, c.connected_after == 1) << c.label;
        EXPECT_EQ(port.calls, c.calls) << c.label;
        EXPECT_EQ(session_connected() ? 1 : 0, c.connected_after) << c.label;
    }
}

// What the workbench's state line shows: the version stays through a rate change, which is a
// new session with the same device, and goes with a session that ends or fails.
TEST(ConnectionCommands, SessionKeepsTheVersionThroughARateChangeOnly)
{
    start(0);
    port.answers = {"", identification, "\r\nOrvand> "};  // nothing to drain first
    CapturedOutput captured;
    ASSERT_EQ(connect_device(9600, 0), 0);
    EXPECT_STREQ(session_version(), "2.3");
    ASSERT_EQ(change_baud("38400"), 0);
    EXPECT_STREQ(session_version(), "2.3");
    EXPECT_EQ(session_baud(), 38400);
    EXPECT_STREQ(session_port(), "COM7");

    session_end();
    EXPECT_FALSE(session_connected());
    EXPECT_STREQ(session_version(), "");
    EXPECT_EQ(port.calls.back(), "close");
    EXPECT_EQ(captured.out().substr(captured.out().size() - 13), "Disconnected\n");

    start(1);
    port.failing_write = 1;  // the line feed at the new rate
    EXPECT_NE(change_baud("4800"), 0);
    EXPECT_STREQ(session_version(), "");
    EXPECT_EQ(session_baud(), 4800);
}

// One iteration of the echo test: each pattern byte written, then its one-byte echo read.
void pattern_calls(Calls& calls)
{
    for (int value = 0x40; value <= 0x7E; ++value) {
        calls.push_back("write " + printable(std::string(1, static_cast<char>(value))));
        calls.push_back("read 1/1000");
    }
}

TEST(SerialTestCommand, PassesOneByteAtATimeAndEndsTheDeviceTest)
{
    start(1);
    port.answers = {"\r\nBegin serial test: end with <ctrl>-c\r\n"};
    port.echo = true;
    CapturedOutput captured;
    EXPECT_EQ(serial_test("2"), 0);
    EXPECT_EQ(captured.out(), "..\nSerial test passed: wrote 126 characters\n");
    Calls expected = {"write serialtest\\x0a", "read 1024/1000"};
    pattern_calls(expected);
    pattern_calls(expected);
    expected.push_back("write \\x03");
    EXPECT_EQ(port.calls, expected);
    EXPECT_TRUE(session_connected());
}

TEST(SerialTestCommand, FailedWritesCloseThePortWithoutDisconnectedLine)
{
    const struct {
        int failing_write;
        const char* count;
        std::string output;
    } cases[] = {
        {0, "1", "\n\a\aError: wrote serialtest command, got error on port COM7\n"},
        // Write 70 is the seventh byte (0x46) of the second iteration.
        {70, "2", ".\n\a\aError: wrote serialtest count 2 value 0x46, got error on port COM7\n"},
        {64, "1",
         ".\nSerial test passed: wrote 63 characters\n"
         "\n\a\aError: wrote serialtest termination command, got error on port COM7\n"},
    };
    for (const auto& c : cases) {
        start(1);
        port.answers = {"Begin serial test: end with <ctrl>-c"};
        port.echo = true;
        port.failing_write = c.failing_write;
        CapturedOutput captured;
        EXPECT_NE(serial_test(c.count), 0) << c.failing_write;
        EXPECT_EQ(captured.out(), c.output) << c.failing_write;
        ASSERT_FALSE(port.calls.empty());
        EXPECT_EQ(port.calls.back(), "close") << c.failing_write;
        EXPECT_EQ(std::count(port.calls.begin(), port.calls.end(), "close"), 1) << c.failing_write;
        EXPECT_FALSE(session_connected()) << c.failing_write;
    }
}

}  // namespace

}  // namespace orvhost
