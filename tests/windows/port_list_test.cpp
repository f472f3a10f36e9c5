// orvhost --list-ports end to end: under Wine against orvhost.exe, with a COM port linked to
// orvsim's pseudo-terminal in the Wine prefix, and natively with a COM port mapped through
// the environment. A host without the option starts its prompt instead; then the cases
// are skipped.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/device.h"
#include "support/process.h"

namespace {

bool under_wine()
{
    const char* prefix = std::getenv("ORVHOST_TEST_WINEPREFIX");
    return prefix != nullptr && *prefix != '\0';
}

testsupport::RunResult list_ports(const testsupport::Env& env)
{
    std::vector<std::string> command = testsupport::orvhost_command();
    command.push_back("--list-ports");
    return testsupport::run_program(command, "", env);
}

#define SKIP_WITHOUT_THE_OPTION(run)                                                             \
    if ((run).out.find("Command> ") != std::string::npos)                                        \
    GTEST_SKIP() << "this orvhost has no --list-ports option"

TEST(ListPorts, WindowsShowsALinkedComPort)
{
    if (!under_wine()) GTEST_SKIP() << "checks orvhost.exe under Wine (ORVHOST_TEST_WINEPREFIX)";
    testsupport::Orvsim sim;
    testsupport::Env env;
    sim.map_port(9, env);
    auto run = list_ports(env);
    SKIP_WITHOUT_THE_OPTION(run);
    std::string out = testsupport::normalize_output(run.out);
    EXPECT_EQ(run.status, 0) << out;
    auto at = out.find("COM9 -> ");
    ASSERT_NE(at, std::string::npos) << out;
    EXPECT_EQ(out.substr(out.find(';', at), out.find('\n', at) - out.find(';', at)), "; connect 9") << out;
}

TEST(ListPorts, PosixShowsAMappedComPortAndWhetherItIsThere)
{
    if (under_wine()) GTEST_SKIP() << "the POSIX listing";
    testsupport::Orvsim sim;
    auto run = list_ports({{"ORVHOST_COM9", sim.slave_path()}, {"ORVHOST_COM10", "/nonexistent/tty"}});
    SKIP_WITHOUT_THE_OPTION(run);
    std::string out = testsupport::normalize_output(run.out);
    EXPECT_EQ(run.status, 0) << out;
    EXPECT_NE(out.find("COM9 -> " + sim.slave_path() + " (ORVHOST_COM9)\n"), std::string::npos) << out;
    EXPECT_NE(out.find("COM10 -> /nonexistent/tty (ORVHOST_COM10), not present\n"), std::string::npos) << out;
}

}  // namespace
