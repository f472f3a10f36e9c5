// The low-latency request of the Linux backend, through its seam for the serial-settings
// system calls: a fake driver stands behind a real pseudo-terminal port, so open_port and
// close_port run as they do for a USB adapter. The driver must end every story holding the
// settings it started with, the console must never hear of it, and the trace must say
// what happened.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "console/console.h"
#include "pty_port.h"
#include "serial/low_latency_linux.h"
#include "serial/serial_port.h"
#include "serial/trace.h"
#include "support/temp_dir.h"

namespace orvhost {

namespace {

// A driver with serial settings. Failures are errno values, 0 for none.
struct FakeDriver {
    serial_struct settings{};
    int get_error = 0;
    int set_error = 0;
    bool set_takes_effect_before_failing = false;  // a call that fails half-way
    bool say_on_stderr = false;                    // for the exit test, whose child is watched
    std::vector<int> set_flags;                    // the flags of every set call, in order
};

FakeDriver driver;

int fake_get(int, serial_struct* settings)
{
    if (driver.get_error != 0) {
        errno = driver.get_error;
        return -1;
    }
    *settings = driver.settings;
    return 0;
}

int fake_set(int, const serial_struct* settings)
{
    driver.set_flags.push_back(settings->flags);
    if (driver.say_on_stderr) std::fprintf(stderr, "set flags 0x%x\n", static_cast<unsigned>(settings->flags));
    if (driver.set_error != 0 && !driver.set_takes_effect_before_failing) {
        errno = driver.set_error;
        return -1;
    }
    driver.settings = *settings;
    if (driver.set_error != 0) {
        errno = driver.set_error;
        return -1;
    }
    return 0;
}

// Flags a driver might hold besides low latency, which must survive untouched.
constexpr int OTHER_FLAGS = ASYNC_SPD_HI | ASYNC_SKIP_TEST;

class LowLatency : public PtyPortTest {
protected:
    void SetUp() override
    {
        PtyPortTest::SetUp();
        if (HasFatalFailure()) return;
        driver = FakeDriver{};
        driver.settings.flags = OTHER_FLAGS;
        driver.settings.xmit_fifo_size = 16;
        saved_ = serial_settings_calls;
        serial_settings_calls = {fake_get, fake_set};
        ASSERT_EQ(trace_start(trace_path_.c_str()), 0);
    }
    void TearDown() override
    {
        close_port();
        trace_stop();
        serial_settings_calls = saved_;
        PtyPortTest::TearDown();
    }

    // Opens COM7 at each rate in turn (a reopen closes the port first), then closes it;
    // returns what the console showed.
    std::string open_and_close(std::vector<std::int32_t> rates = {9600})
    {
        CapturedOutput console;
        for (std::int32_t rate : rates) EXPECT_EQ(open_port("COM7", rate), 0);
        close_port();
        return console.text();
    }

    // The trace's low-latency lines and the closes, in order.
    std::vector<std::string> trace_story()
    {
        std::vector<std::string> story;
        std::ifstream in(trace_path_);
        std::string line;
        while (std::getline(in, line)) {
            std::string event = line.size() > 11 ? line.substr(11) : "";
            if (event.rfind("low latency", 0) == 0 || event == "close") story.push_back(event);
        }
        return story;
    }

    SerialSettingsCalls saved_{};
    testsupport::TempDir dir_{"low-latency"};
    std::string trace_path_ = dir_.file("trace");
};

TEST_F(LowLatency, SetAtOpenAndPutBackAtCloseAndBeforeEachReopen)
{
    EXPECT_EQ(open_and_close({9600, 19200}), "");
    // Each open asks for it with the driver's other flags kept; each close puts back what
    // the open found. Without the put-back before the reopen, the second open would find
    // low latency on, and the driver would keep it for good.
    EXPECT_EQ(driver.set_flags, (std::vector<int>{OTHER_FLAGS | LOW_LATENCY_FLAG, OTHER_FLAGS,
                                                  OTHER_FLAGS | LOW_LATENCY_FLAG, OTHER_FLAGS}));
    EXPECT_EQ(driver.settings.flags, OTHER_FLAGS);
    EXPECT_EQ(driver.settings.xmit_fifo_size, 16);
    EXPECT_EQ(trace_story(), (std::vector<std::string>{"low latency: on", "low latency: settings put back", "close",
                                                       "low latency: on", "low latency: settings put back", "close"}));
}

TEST_F(LowLatency, AlreadyOnIsLeftAlone)
{
    driver.settings.flags |= LOW_LATENCY_FLAG;
    EXPECT_EQ(open_and_close(), "");
    EXPECT_TRUE(driver.set_flags.empty());
    EXPECT_EQ(trace_story(), (std::vector<std::string>{"low latency: already on", "close"}));
}

// A driver without the settings, one that refuses them, and one that takes the change and
// then reports a failure: the port opens as usual, nothing shows on the console, and the
// driver keeps the settings it had.
TEST_F(LowLatency, FailuresLeaveTheDriverAsItWasAndThePortUsable)
{
    struct Case {
        const char* what;
        int get_error, set_error;
        bool half_way;
        std::vector<int> set_flags;
        std::string traced;
    };
    const std::vector<Case> cases = {
        {"no serial settings", ENOTTY, 0, false, {}, "low latency: not offered: Inappropriate ioctl for device"},
        {"refused",
         0,
         EPERM,
         false,
         {OTHER_FLAGS | LOW_LATENCY_FLAG, OTHER_FLAGS},
         "low latency: refused: Operation not permitted; putting the settings back failed: Operation not permitted"},
        {"failed half-way",
         0,
         EIO,
         true,
         {OTHER_FLAGS | LOW_LATENCY_FLAG, OTHER_FLAGS},
         "low latency: refused: Input/output error; putting the settings back failed: Input/output error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        driver = FakeDriver{};
        driver.settings.flags = OTHER_FLAGS;
        driver.get_error = c.get_error;
        driver.set_error = c.set_error;
        driver.set_takes_effect_before_failing = c.half_way;
        ASSERT_EQ(trace_start(trace_path_.c_str()), 0);
        CapturedOutput console;
        ASSERT_EQ(open_port("COM7", 9600), 0);
        EXPECT_EQ(write_port("COM7", "x", 1), 1);
        close_port();
        EXPECT_EQ(console.text(), "");
        EXPECT_EQ(driver.set_flags, c.set_flags);
        EXPECT_EQ(driver.settings.flags & LOW_LATENCY_FLAG, 0);
        EXPECT_EQ(trace_story(), (std::vector<std::string>{c.traced, "close"}));
    }
}

// The adapter goes away while the port is open: the put-back fails, the close still closes
// and forgets the settings, so the next port's close does not write them into a stranger.
TEST_F(LowLatency, AdapterGoneBeforeCloseStillCloses)
{
    CapturedOutput console;
    ASSERT_EQ(open_port("COM7", 9600), 0);
    driver.set_error = ENODEV;
    close_port();
    EXPECT_EQ(console.text(), "");
    EXPECT_EQ(trace_story(), (std::vector<std::string>{
                                 "low latency: on", "low latency: putting the settings back failed: No such device",
                                 "close"}));
    // Nothing is left to put back at the next open's close.
    driver = FakeDriver{};
    EXPECT_EQ(open_and_close(), "");
    EXPECT_EQ(driver.set_flags, (std::vector<int>{LOW_LATENCY_FLAG, 0}));
}

// A program that ends with the port open (exit while connected) puts the settings back
// on its way out.
TEST_F(LowLatency, ExitWithThePortOpenPutsTheSettingsBack)
{
    EXPECT_EXIT(
        {
            driver.say_on_stderr = true;
            CapturedOutput console;
            if (open_port("COM7", 9600) != 0) std::_Exit(2);
            std::exit(0);
        },
        testing::ExitedWithCode(0), "set flags 0x[0-9a-f]+\nset flags 0x[0-9a-f]+\n$");
}

}  // namespace

}  // namespace orvhost
