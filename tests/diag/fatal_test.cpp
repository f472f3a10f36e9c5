#include "diag/fatal.h"

#include "console/console.h"

#include <cerrno>
#include <chrono>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace orvhost {

namespace {

TEST(FatalError, CodeZeroReportsAndReturns)
{
    CapturedOutput captured;
    errno = 11;
    fatal_error(0, "read_port: nothing wrong\n");
    EXPECT_EQ(captured.err(),
              "read_port: nothing wrong\nReturn code 0, system error code 11\n");
}

// The pause lets the operator read the text before a console window closes with the
// program; the lower bound is generous.
TEST(FatalErrorDeathTest, ReportsPausesAndExitsWithStatusThree)
{
    auto start = std::chrono::steady_clock::now();
    EXPECT_EXIT(
        {
            errno = 5;
            fatal_error(26, "read_port: ReadFile failed\n");
        },
        testing::ExitedWithCode(3),
        testing::StrEq("read_port: ReadFile failed\nReturn code 26, system error code 5\n"));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
}

// The workbench's session child and the tests replace the pause and the end of the
// process; the report itself is the same.
TEST(FatalError, InstalledHandlerTakesThePlaceOfThePause)
{
    struct Fatal {
        int code;
    };
    FatalHandler previous = set_fatal_handler([](int code) { throw Fatal{code}; });
    CapturedOutput captured;
    errno = 5;
    try {
        fatal_error(26, "read_port: ReadFile failed\n");
        ADD_FAILURE() << "fatal_error returned";
    } catch (const Fatal& fatal) {
        EXPECT_EQ(fatal.code, 26);
    }
    set_fatal_handler(previous);
    EXPECT_EQ(captured.err(), "read_port: ReadFile failed\nReturn code 26, system error code 5\n");
    EXPECT_EQ(captured.out(), "");
}

}  // namespace

}  // namespace orvhost
