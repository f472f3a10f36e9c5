// The wire trace as the POSIX backend writes it, against a pseudo-terminal the test holds
// the master end of (COM7 is mapped to its slave): every event on the port gives one line,
// in order, with the bytes as they crossed the line.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "console/console.h"
#include "pty_port.h"
#include "serial/serial_port.h"
#include "serial/trace.h"
#include "support/temp_dir.h"

namespace orvhost {

namespace {


struct TraceLine {
    double ms;
    std::string text;
};

std::vector<TraceLine> read_trace(const std::string& path)
{
    std::vector<TraceLine> lines;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        // "%10.3f " and then the event.
        lines.push_back({std::stod(line.substr(0, 10)), line.size() > 11 ? line.substr(11) : ""});
    }
    return lines;
}

class Trace : public PtyPortTest {
protected:
    void TearDown() override
    {
        close_port();
        trace_stop();
        PtyPortTest::TearDown();
    }
    std::vector<std::string> events()
    {
        std::vector<std::string> texts;
        for (const TraceLine& l : read_trace(path_)) texts.push_back(l.text);
        return texts;
    }

    testsupport::TempDir dir_{"trace"};
    std::string path_ = dir_.file("trace");
};

TEST_F(Trace, EveryEventOnThePortGivesOneLineInOrder)
{
    ASSERT_EQ(trace_start(path_.c_str()), 0);
    CapturedOutput captured;
    ASSERT_EQ(open_port("COM7", 9600), 0);
    // The NUL reaches the trace though the caller never sees it.
    ASSERT_EQ(write(master_, "hi\0!", 4), 4);
    char buf[10];
    EXPECT_EQ(read_port("COM7", buf, sizeof buf, 0), 3);
    EXPECT_EQ(write_port("COM7", "abc\n", 4), 4);
    purge_port();
    close_port();
    EXPECT_EQ(captured.out(), "");  // the trace never shows on the console

    // The lines are on the disk before the trace ends: a crash loses none of them.
    std::vector<std::string> expected = {
        "trace orvhost",
        "open COM7 " + slave_ + " 9600",
        // A pseudo-terminal has no serial settings to ask for low latency in.
        "low latency: not offered: Inappropriate ioctl for device",
        "purge",
        "read 9600 3 of 10, deadline, 1 NUL dropped: 68 69 00 21 \"hi\\x00!\"",
        "write 9600 4: 61 62 63 0a \"abc\\n\"",
        "purge",
        "close",
    };
    EXPECT_EQ(events(), expected);

    trace_stop();
    std::vector<TraceLine> lines = read_trace(path_);
    ASSERT_EQ(lines.size(), expected.size() + 1);
    EXPECT_EQ(lines.back().text, "trace end");
    for (std::size_t i = 1; i < lines.size(); ++i) EXPECT_GE(lines[i].ms, lines[i - 1].ms) << lines[i].text;
}

TEST_F(Trace, FailedOpenAndRateOfAReopenAreShown)
{
    ASSERT_EQ(trace_start(path_.c_str()), 0);
    CapturedOutput quiet;
    setenv("ORVHOST_COM7", "/nonexistent/tty", 1);
    EXPECT_EQ(open_port("COM7", 9600), -2);
    setenv("ORVHOST_COM7", slave_.c_str(), 1);
    ASSERT_EQ(open_port("COM7", 9600), 0);
    ASSERT_EQ(open_port("COM7", 19200), 0);  // the one port is closed and opened again
    std::vector<std::string> expected = {
        "trace orvhost",
        "open COM7 /nonexistent/tty failed: No such file or directory",
        "open COM7 " + slave_ + " 9600",
        "low latency: not offered: Inappropriate ioctl for device",
        "purge",
        "close",
        "open COM7 " + slave_ + " 19200",
        "low latency: not offered: Inappropriate ioctl for device",
        "purge",
    };
    EXPECT_EQ(events(), expected);
}

TEST_F(Trace, FailureReasonsWithLineBreaksStayOnTheirLine)
{
    ASSERT_EQ(trace_start(path_.c_str()), 0);
    trace_open("COM7", "/dev/ttyS6", 9600);
    trace_write_failed(9600, 2, 8, "The semaphore timeout period\r\nhas expired.");
    trace_read_chunk("ok", 2);
    trace_read_failed(9600, "first\nsecond\x1b[2J");
    trace_read_failed(9600, nullptr);
    EXPECT_EQ(events(), (std::vector<std::string>{
                            "trace orvhost",
                            "open COM7 /dev/ttyS6 9600",
                            "write 9600 2 of 8 failed: The semaphore timeout period??has expired.",
                            "read 9600 failed: first?second?[2J; before it: 6f 6b \"ok\"",
                            "read 9600 failed: ?",
                        }));
}

TEST(TraceBytes, HexThenQuotedTextWithEscapes)
{
    struct Case {
        std::string bytes, shown;
    };
    const Case cases[] = {
        {"", " \"\""},
        {"Orvand> ", " 4f 72 76 61 6e 64 3e 20 \"Orvand> \""},
        {std::string("\x03\n\r\t\\\"", 6), " 03 0a 0d 09 5c 22 \"\\x03\\n\\r\\t\\\\\\\"\""},
        {std::string("\x00\x7f\x80\xff", 4), " 00 7f 80 ff \"\\x00\\x7f\\x80\\xff\""},
    };
    for (const Case& c : cases) {
        std::string out;
        trace_append_bytes(out, c.bytes.data(), c.bytes.size());
        EXPECT_EQ(out, c.shown);
    }
}

TEST(TraceStart, UnwritableFileIsRefusedWithTheReason)
{
    errno = 0;
    EXPECT_EQ(trace_start("/nonexistent/dir/trace"), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_FALSE(trace_active());
}

}  // namespace

}  // namespace orvhost
