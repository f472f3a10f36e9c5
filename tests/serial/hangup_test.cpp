// A device that hangs up in the middle of a read ends orvhost through the fatal reporter.
#include <gtest/gtest.h>

#include <string>

#include "support/device.h"

namespace {

TEST(HangUp, DuringTheIdentificationReadEndsTheProgramWithStatus3)
{
    // orvsim hangs up once it has the interrupt and the version command (10 bytes), while
    // orvhost waits for the identification. The fatal reporter pauses 5 seconds.
    testsupport::DeviceRun run = testsupport::run_device({"--hangup-after", "10"}, "connect 1\ndisconnect\n");
    EXPECT_EQ(run.host.status, 3);
    EXPECT_FALSE(run.host.timed_out);
    const std::string& out = run.host.out;
    std::string last = "Command> Connecting at 9600...\n";
    ASSERT_GE(out.size(), last.size());
    EXPECT_EQ(out.substr(out.size() - last.size()), last) << out;
    const std::string& err = run.host.err;
    std::string message = "\a\aError: could not read on COM port COM1: ";
    EXPECT_EQ(err.substr(0, message.size()), message) << err;
    EXPECT_NE(err.find("\nReturn code 26, system error code "), std::string::npos) << err;
    EXPECT_EQ(run.log.received(), std::string("\x03\nversion\n"));
    EXPECT_EQ(run.report.value("orvsim", "hangup"), "after 10 bytes");
}

}  // namespace
