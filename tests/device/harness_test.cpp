// The device harness itself: the port mapping both ways, and orvsim's report on request
// while a session runs.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "support/device.h"
#include "support/temp_dir.h"

namespace {

TEST(Harness, MapsThePortByEnvironmentAndWineLink)
{
    const testsupport::TempDir folder("prefix");
    const std::string& prefix = folder.path();
    const char* saved = std::getenv("ORVHOST_TEST_WINEPREFIX");
    // The value is copied because a later setenv may invalidate the pointer getenv returned.
    std::string saved_value = saved != nullptr ? saved : "";
    setenv("ORVHOST_TEST_WINEPREFIX", prefix.c_str(), 1);
    {
        testsupport::Orvsim sim;
        testsupport::Env env;
        // The first mapping creates dosdevices/com5 under the prefix; the test then points it at
        // /dev/null, so the second mapping has a stale link to replace.
        sim.map_port(5, env);
        // A link left by an earlier run is replaced.
        std::string link = prefix + "/dosdevices/com5";
        ASSERT_EQ(unlink(link.c_str()), 0);
        ASSERT_EQ(symlink("/dev/null", link.c_str()), 0);
        // Cleared, so only the second mapping's entry is counted.
        env.clear();
        sim.map_port(5, env);
        ASSERT_EQ(env.size(), 1u);
        EXPECT_EQ(env[0].first, "ORVHOST_COM5");
        EXPECT_EQ(env[0].second, sim.slave_path());
        char target[PATH_MAX] = {};
        // readlink adds no terminator; the zeroed buffer and the size minus one leave room for it.
        ASSERT_GT(readlink(link.c_str(), target, sizeof target - 1), 0);
        EXPECT_EQ(std::string(target), sim.slave_path());
    }
    if (saved != nullptr)
        setenv("ORVHOST_TEST_WINEPREFIX", saved_value.c_str(), 1);
    else
        unsetenv("ORVHOST_TEST_WINEPREFIX");
}

TEST(Harness, ReportsWhileTheSessionRuns)
{
    testsupport::DeviceSession session({"--baud", "9600"});
    session.type("connect 1\n");
    std::string out = session.wait_for("\aConnected at 9600\n");
    ASSERT_NE(out.find("\aConnected at 9600\n"), std::string::npos) << out;
    testsupport::SimReport report = session.sim().report();
    EXPECT_TRUE(report.has_line("interpreter", "command: version")) << report.text;
    EXPECT_EQ(report.value("orvsim", "slave"), session.sim().slave_path());
    EXPECT_EQ(session.sim().log().received(), std::string("\x03\nversion\n"));
    session.type("exit\n");
    testsupport::DeviceRun run = session.finish();
    EXPECT_EQ(run.host.status, 0);
    // 10 is the length of "\x03\nversion\n", so exit sent nothing further to the device.
    EXPECT_EQ(run.report.value("orvsim", "received"), "10");
}

}  // namespace
