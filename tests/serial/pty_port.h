// A pseudo-terminal the test holds the master end of, with COM7 mapped to its slave through
// ORVHOST_COM7: the serial tests' stand-in for a device at the far end of a line.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "serial/serial_port.h"

namespace orvhost {

class PtyPortTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master_, 0);
        ASSERT_EQ(grantpt(master_), 0);
        ASSERT_EQ(unlockpt(master_), 0);
        slave_ = ptsname(master_);
        setenv("ORVHOST_COM7", slave_.c_str(), 1);
    }
    void TearDown() override
    {
        close_port();
        if (master_ >= 0) close(master_);
        unsetenv("ORVHOST_COM7");
    }

    int master_ = -1;
    std::string slave_;
};

}  // namespace orvhost
