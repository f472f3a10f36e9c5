// The POSIX serial layer on its own, against a pseudo-terminal the test holds the master
// end of: COM7 is mapped to its slave through ORVHOST_COM7.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

#include "console/console.h"
#include "pty_port.h"
#include "serial/serial_port.h"

namespace orvhost {

namespace {

using Clock = std::chrono::steady_clock;

constexpr char PORT[] = "COM7";

long long ms_since(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

class SerialPort : public PtyPortTest {
protected:
    int open_quietly(std::int32_t baud)
    {
        CapturedOutput captured;
        int rc = open_port(PORT, baud);
        output_ = captured.out();
        return rc;
    }
    void send(const std::string& bytes) { ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size())); }
    std::string drain_master()
    {
        std::string got;
        char chunk[4096];
        for (;;) {
            pollfd pfd{master_, POLLIN, 0};
            if (poll(&pfd, 1, 200) <= 0) break;
            ssize_t n = read(master_, chunk, sizeof chunk);
            if (n <= 0) break;
            got.append(chunk, static_cast<std::size_t>(n));
        }
        return got;
    }

    std::string output_;
};

TEST_F(SerialPort, OpenSetsRaw8N1WithoutFlowControl)
{
    ASSERT_EQ(open_quietly(19200), 0) << output_;
    EXPECT_EQ(output_, "");
    termios t{};
    ASSERT_EQ(tcgetattr(master_, &t), 0);  // the master shows the slave's settings
    EXPECT_EQ(cfgetospeed(&t), B19200);
    EXPECT_EQ(cfgetispeed(&t), B19200);
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_NE(t.c_cflag & CLOCAL, 0u);
    EXPECT_NE(t.c_cflag & CREAD, 0u);
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_TRUE(port_open());
}

TEST_F(SerialPort, ReadWaitsItsWholeDeadlineWhenNothingComes)
{
    // size * (10000 / baud) + timeout_ms + 10: at 4800 two milliseconds per byte count.
    struct Case {
        std::int32_t baud;
        std::uint32_t size;
        std::int32_t timeout_ms;
        long long deadline_ms;
    };
    for (const Case& c : {Case{19200, 1024, 100, 110}, Case{4800, 100, 100, 310}, Case{57600, 50, 20, 30}}) {
        ASSERT_EQ(open_quietly(c.baud), 0) << output_;
        char buf[1024];
        auto start = Clock::now();
        EXPECT_EQ(read_port(PORT, buf, c.size, c.timeout_ms), 0);
        long long took = ms_since(start);
        EXPECT_GE(took, c.deadline_ms) << c.baud;
        EXPECT_LT(took, c.deadline_ms + 2000) << c.baud;
        close_port();
    }
}

TEST_F(SerialPort, ReadReturnsAsSoonAsAllBytesAreIn)
{
    ASSERT_EQ(open_quietly(9600), 0) << output_;
    send("hello");
    char buf[8] = {};
    auto start = Clock::now();
    EXPECT_EQ(read_port(PORT, buf, 5, 10000), 5);
    EXPECT_LT(ms_since(start), 5000);
    EXPECT_EQ(std::string(buf, 5), "hello");
}

// A read's deadline counts from when the bytes written before will have left the line,
// by one character time each. Where they move faster than that (a pseudo-terminal, as
// here), the device's answer shows that they have arrived: after it, a read that gets
// nothing must end at its own deadline, not seconds later, and a close must not wait out
// the wire time of everything written.
TEST_F(SerialPort, AnAnswerEndsTheWaitForBytesStillCountedOnTheLine)
{
    ASSERT_EQ(open_quietly(4800), 0) << output_;
    std::string request(2000, 'x');  // 4.2 s on the wire at 4800
    CapturedOutput captured;
    int written = write_port(PORT, request.data(), static_cast<std::int32_t>(request.size()));
    EXPECT_EQ(captured.out(), "");
    ASSERT_EQ(written, 2000);
    EXPECT_EQ(drain_master().size(), request.size());
    send("A");
    char answer = 0;
    ASSERT_EQ(read_port(PORT, &answer, 1, 5000), 1);
    EXPECT_EQ(answer, 'A');

    auto start = Clock::now();
    EXPECT_EQ(read_port(PORT, &answer, 1, 100), 0);
    long long took = ms_since(start);
    EXPECT_GE(took, 112);  // 1 x 2 ms + 100 ms + 10 ms
    EXPECT_LT(took, 112 + 2000);
    start = Clock::now();
    close_port();
    EXPECT_LT(ms_since(start), 1000);
}

TEST_F(SerialPort, NulBytesAreDroppedAndNotCounted)
{
    ASSERT_EQ(open_quietly(19200), 0) << output_;
    send(std::string("a\0b\0\0c\0", 7));
    char buf[8] = {};
    // Four bytes asked for: the three that are not NUL arrive, the fourth never does.
    EXPECT_EQ(read_port(PORT, buf, 4, 100), 3);
    EXPECT_EQ(std::string(buf, 3), "abc");
    send(std::string("\0\0de", 4));
    EXPECT_EQ(read_port(PORT, buf, 2, 100), 2);
    EXPECT_EQ(std::string(buf, 2), "de");
}

TEST_F(SerialPort, OpenPurgesWhatWasWaiting)
{
    send("stale");
    ASSERT_EQ(open_quietly(9600), 0) << output_;
    char buf[8];
    EXPECT_EQ(read_port(PORT, buf, 5, 50), 0);
}

TEST_F(SerialPort, WriteSendsEveryByte)
{
    ASSERT_EQ(open_quietly(57600), 0) << output_;
    std::string data(3000, 'x');
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('a' + i % 26);
    EXPECT_EQ(write_port(PORT, data.data(), static_cast<std::int32_t>(data.size())), 3000);
    EXPECT_EQ(drain_master(), data);
}

TEST_F(SerialPort, WriteToAFarSideThatStoppedReadingEndsAtItsDeadline)
{
    ASSERT_EQ(open_quietly(57600), 0) << output_;
    // Far more than the line holds; nobody reads the master. The deadline is 10 ms.
    std::string data(200000, 'x');
    auto start = Clock::now();
    EXPECT_EQ(write_port(PORT, data.data(), static_cast<std::int32_t>(data.size())), 200000);
    EXPECT_LT(ms_since(start), 5000);
}

TEST_F(SerialPort, WriteArgumentsAreChecked)
{
    char byte = 'x';
    CapturedOutput captured;
    EXPECT_EQ(write_port(PORT, &byte, 0), -1);
    EXPECT_EQ(write_port(nullptr, &byte, 1), -1);
    EXPECT_EQ(write_port(PORT, nullptr, 1), -2);
    EXPECT_EQ(captured.out(), "write_port: Error: invalid param len: 0\n"
                                   "write_port: Error: invalid param file port\n"
                                   "write_port: Error: invalid param buf ptr\n");
}

TEST_F(SerialPort, WriteAfterTheFarSideClosedFails)
{
    ASSERT_EQ(open_quietly(9600), 0) << output_;
    close(master_);
    master_ = -1;
    CapturedOutput captured;
    EXPECT_EQ(write_port(PORT, "abc", 3), -3);
    EXPECT_EQ(captured.out(), "\a\aError: wrote 0 of 3, got error on port COM7: Input/output error\n");
}

TEST_F(SerialPort, PortHeldByAnotherIsBusy)
{
    int other = open(slave_.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(other, 0);
    ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(open_quietly(9600), -2);
    EXPECT_EQ(output_, "\a\aError: cannot open COM port COM7: Device or resource busy\nCOM7 maps to " + slave_ +
                           " (ORVHOST_COM7)" "; to use another device, set ORVHOST_COM7 to its path or give the path in place of the port\n");
    EXPECT_FALSE(port_open());
    close(other);
    EXPECT_EQ(open_quietly(9600), 0) << output_;
}

TEST_F(SerialPort, SecondOpenOfAnOpenPortIsRefusedAndCloseReleasesIt)
{
    ASSERT_EQ(open_quietly(9600), 0) << output_;
    int other = open(slave_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    // Without privileges TIOCEXCL refuses the open itself; the lock refuses everybody.
    if (other >= 0) {
        EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0);
        close(other);
    } else {
        EXPECT_EQ(errno, EBUSY);
    }
    close_port();
    other = open(slave_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(other, 0);
    EXPECT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
    close(other);
}

TEST_F(SerialPort, OpenFailuresCloseThePortAndSayWhy)
{
    struct Case {
        const char* path;  // nullptr: the pseudo-terminal
        std::int32_t baud;
        int result;
        std::string message;
    };
    const Case cases[] = {
        {"/nonexistent/tty", 9600, -2,
         "\a\aError: cannot open COM port COM7: No such file or directory\n"
         "COM7 maps to /nonexistent/tty (ORVHOST_COM7)" "; to use another device, set ORVHOST_COM7 to its path or give the path in place of the port\n"},
        {"/dev/null", 9600, -3,
         "\a\aError: could not get comm properties for port COM7: Inappropriate ioctl for device\n"},
        {nullptr, 12345, -3, "\a\aError: Invalid baud rate 12345\n"},
        {nullptr, 0, -3, "get_baud: Error: invalid baud: 0\n\a\aError: Invalid baud rate 0\n"},
        // A table rate that termios has no speed for.
        {nullptr, 56000, -3,
         "\a\aError: required comm properties for port COM7 not settable: Settable Params 0x0000000d\n"},
    };
    for (const Case& c : cases) {
        setenv("ORVHOST_COM7", c.path != nullptr ? c.path : slave_.c_str(), 1);
        EXPECT_EQ(open_quietly(c.baud), c.result) << c.message;
        EXPECT_EQ(output_, c.message);
        EXPECT_FALSE(port_open());
    }
    // Nothing was left open or locked: the port opens once the cause is gone.
    setenv("ORVHOST_COM7", slave_.c_str(), 1);
    EXPECT_EQ(open_quietly(9600), 0) << output_;
    CapturedOutput captured;
    EXPECT_EQ(open_port(nullptr, 9600), -1);
    EXPECT_EQ(captured.out(), "open_port: Error: port null argument\n");
}

TEST(GetBaud, FindsTableRatesOnly)
{
    ASSERT_NE(get_baud(56000), nullptr);
    EXPECT_EQ(get_baud(56000)->settable_bit, 0x8000u);
    EXPECT_EQ(get_baud(115200)->settable_bit, 0x20000u);
    CapturedOutput captured;
    EXPECT_EQ(get_baud(14401), nullptr);
    EXPECT_EQ(get_baud(-9600), nullptr);
    EXPECT_EQ(get_baud(0), nullptr);
    EXPECT_EQ(captured.out(), "get_baud: Error: invalid baud: 0\n");
}

}  // namespace

}  // namespace orvhost
