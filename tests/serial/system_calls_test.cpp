// The POSIX port's answers to what the system calls may do under it: a read or a poll
// interrupted or with nothing there after all, a write that takes only part of its bytes,
// and the failures that end a write or the program. Each test puts its own functions in
// the port's system-call table over a pseudo-terminal and the real ones back after.
#include <gtest/gtest.h>

#include <cerrno>
#include <poll.h>
#include <string>
#include <unistd.h>

#include "console/console.h"
#include "pty_port.h"
#include "serial/posix_calls.h"
#include "serial/serial_port.h"

namespace orvhost {

namespace {

constexpr char PORT[] = "COM7";

// What the fakes do: the first `failures` calls of the faked slot fail with `error`, and
// writes take at most `write_limit` bytes at a time.
int failures = 0;
int error = 0;
std::size_t write_limit = 0;
int calls = 0;

ssize_t failing_read(int fd, void* bytes, std::size_t size)
{
    ++calls;
    if (failures > 0) {
        --failures;
        errno = error;
        return -1;
    }
    return real_posix_calls.read(fd, bytes, size);
}

int failing_poll(pollfd* fds, nfds_t count, int timeout_ms)
{
    ++calls;
    if (failures > 0) {
        --failures;
        errno = error;
        return -1;
    }
    return real_posix_calls.poll(fds, count, timeout_ms);
}

ssize_t short_write(int fd, const void* bytes, std::size_t size)
{
    ++calls;
    if (calls > 1 && failures > 0) {
        --failures;
        errno = error;
        return -1;
    }
    return real_posix_calls.write(fd, bytes, std::min(size, write_limit));
}

// A line that reports a hang-up and has nothing to read.
int hung_up_poll(pollfd* fds, nfds_t, int)
{
    fds[0].revents = POLLHUP;
    return 1;
}
ssize_t nothing_to_read(int, void*, std::size_t)
{
    errno = EAGAIN;
    return -1;
}
ssize_t device_gone(int, void*, std::size_t)
{
    errno = EIO;
    return -1;
}
int poll_out_of_memory(pollfd*, nfds_t, int)
{
    errno = ENOMEM;
    return -1;
}

class SystemCalls : public PtyPortTest {
protected:
    void SetUp() override
    {
        PtyPortTest::SetUp();
        failures = 0;
        error = 0;
        write_limit = 0;
        calls = 0;
        CapturedOutput quiet;
        ASSERT_EQ(open_port(PORT, 9600), 0) << quiet.out();
    }
    void TearDown() override
    {
        posix_calls = real_posix_calls;
        PtyPortTest::TearDown();
    }
    void send(const std::string& bytes)
    {
        ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    std::string received(std::size_t size)
    {
        std::string got;
        char chunk[256];
        while (got.size() < size) {
            pollfd pfd{master_, POLLIN, 0};
            if (poll(&pfd, 1, 2000) <= 0) break;
            ssize_t n = read(master_, chunk, sizeof chunk);
            if (n <= 0) break;
            got.append(chunk, static_cast<std::size_t>(n));
        }
        return got;
    }
};

TEST_F(SystemCalls, InterruptedOrEmptyReadsAndPollsAreTriedAgain)
{
    struct Case {
        const char* what;
        bool in_poll;
        int error;
    };
    const Case cases[] = {
        {"read EINTR", false, EINTR},
        {"read EAGAIN", false, EAGAIN},
        {"poll EINTR", true, EINTR},
        {"poll EAGAIN", true, EAGAIN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        posix_calls = real_posix_calls;
        if (c.in_poll)
            posix_calls.poll = failing_poll;
        else
            posix_calls.read = failing_read;
        failures = 2;
        error = c.error;
        calls = 0;
        send("ok\r\n");
        char buf[4];
        CapturedOutput captured;
        EXPECT_EQ(read_port(PORT, buf, sizeof buf, 100), 4);
        EXPECT_EQ(std::string(buf, 4), "ok\r\n");
        EXPECT_EQ(failures, 0);
        EXPECT_GE(calls, 3);
        EXPECT_EQ(captured.text(), "");
    }
}

TEST_F(SystemCalls, ShortWritesAreContinuedUntilEveryByteIsOut)
{
    posix_calls.write = short_write;
    write_limit = 1;
    CapturedOutput captured;
    EXPECT_EQ(write_port(PORT, "version\n", 8), 8);
    EXPECT_EQ(calls, 8);
    EXPECT_EQ(received(8), "version\n");
    EXPECT_EQ(captured.text(), "");
}

TEST_F(SystemCalls, AFailedWriteSaysHowManyBytesWentFirst)
{
    struct Case {
        int error;
        std::string message;
    };
    const Case cases[] = {
        // An interrupted write is simply made again.
        {EINTR, ""},
        {EIO, "\a\aError: wrote 2 of 5, got error on port COM7: Input/output error\n"},
        {ENOSPC, "\a\aError: wrote 2 of 5, got error on port COM7: No space left on device\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        posix_calls.write = short_write;
        write_limit = 2;
        calls = 0;
        failures = 1;
        error = c.error;
        CapturedOutput captured;
        EXPECT_EQ(write_port(PORT, "hello", 5), c.message.empty() ? 5 : -3);
        EXPECT_EQ(captured.out(), c.message);
        received(c.message.empty() ? 5 : 2);
    }
}

TEST_F(SystemCalls, AFullQueueThatReportsAnErrorEndsTheWrite)
{
    // The queue is full (EAGAIN) and the wait for room finds the descriptor in error.
    posix_calls.write = [](int, const void*, std::size_t) -> ssize_t {
        errno = EAGAIN;
        return -1;
    };
    posix_calls.poll = [](pollfd* fds, nfds_t, int) {
        fds[0].revents = POLLERR;
        return 1;
    };
    CapturedOutput captured;
    EXPECT_EQ(write_port(PORT, "abc", 3), -3);
    EXPECT_EQ(captured.out(), "\a\aError: wrote 0 of 3, got error on port COM7: Input/output error\n");
}

// The master of the pseudo-terminal, for a fake that plays the far end.
int far_end = -1;

// A poll that sleeps past the read's whole deadline, during which the answer arrives, and
// then reports a signal: the port must still take the byte that is waiting.
int late_poll(pollfd* fds, nfds_t count, int timeout_ms)
{
    if (++calls > 1) return real_posix_calls.poll(fds, count, timeout_ms);
    static constexpr char answer = '\x06';
    if (write(far_end, &answer, 1) != 1) return -1;
    usleep(static_cast<useconds_t>(timeout_ms + 50) * 1000);
    errno = EINTR;
    return -1;
}

TEST_F(SystemCalls, AReadWokenPastItsDeadlineStillTakesWhatHasArrived)
{
    far_end = master_;
    posix_calls.poll = late_poll;
    unsigned char got = 0;
    EXPECT_EQ(read_port(PORT, &got, 1, 100), 1);
    EXPECT_EQ(got, 0x06);
    EXPECT_EQ(calls, 2);
}

using SystemCallsDeathTest = SystemCalls;

TEST_F(SystemCallsDeathTest, AReadThatCannotGoOnEndsTheProgramWithTheReason)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        decltype(PosixCalls::poll) poll;
        decltype(PosixCalls::read) read;
        const char* reason;
    };
    const Case cases[] = {
        {hung_up_poll, nothing_to_read,
         "could not read on COM port COM7: Input/output error: the line hung up \\(device unplugged or the far "
         "side closed\\)"},
        {real_posix_calls.poll, device_gone,
         "could not read on COM port COM7: Input/output error: the device went away"},
        {poll_out_of_memory, real_posix_calls.read, "could not read on COM port COM7: Cannot allocate memory\n"
                                                    "Return code 26, system error code 12"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        if (c.read == device_gone) send("x");
        EXPECT_EXIT(
            {
                set_fatal_handler([](int) {});
                posix_calls.poll = c.poll;
                posix_calls.read = c.read;
                char buf[4];
                read_port(PORT, buf, sizeof buf, 100);
            },
            ::testing::ExitedWithCode(3), c.reason);
    }
}

}  // namespace

}  // namespace orvhost
