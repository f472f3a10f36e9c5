// A device path in place of the COM port, on POSIX: connect and firmware reach the device
// by its path and every message about the port names that path; a COM port that does not
// open says which device its number maps to. Windows ports have COM names only, so these
// cases are left out under Wine.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "support/device.h"
#include "support/hex_record.h"
#include "support/temp_dir.h"

namespace {

using testsupport::DeviceRun;

#define ONLY_ON_POSIX()                                                                          \
    if (std::getenv("ORVHOST_TEST_WINEPREFIX") != nullptr)                                       \
    GTEST_SKIP() << "device paths and the COM mapping belong to the POSIX serial layer"

std::string session(const std::string& out)
{
    auto start = out.find("Command> ");
    return start == std::string::npos ? out : out.substr(start);
}

TEST(DevicePath, ConnectReachesTheDeviceByItsPath)
{
    ONLY_ON_POSIX();
    // COM1 is mapped too, but to nothing: only the path can reach the device.
    testsupport::DeviceSession s({}, 1, {{"ORVHOST_COM1", "/nonexistent/orvsim-port"}});
    const std::string path = s.sim().slave_path();
    s.type("connect " + path + " 19200\nserialtest 1\ndisconnect\n");
    DeviceRun run = s.finish();
    EXPECT_EQ(session(run.host.out), "Command> Connecting at 19200...\n\aConnected at 19200\n"
                                     "Command> .\nSerial test passed: wrote 63 characters\n"
                                     "Command> Disconnected\nCommand> \n");
    EXPECT_EQ(run.log.received_rates("interpreter"), std::vector<std::uint32_t>{19200});
}

TEST(DevicePath, MessagesNameThePathAndNoComMapping)
{
    ONLY_ON_POSIX();
    const std::string path = "/nonexistent/orvsim-port-with-a-name-longer-than-thirty-two-characters";
    auto run = testsupport::run_program(testsupport::orvhost_command(),
                                        "connect " + path + "\nfirmware " + path + " /nonexistent.hex\ny\n");
    std::string out = testsupport::normalize_output(run.out);
    EXPECT_NE(out.find("Command> Connecting at 9600...\n\a\aError: cannot open COM port " + path +
                       ": No such file or directory\n\a\aError: could not open COM port " + path + "\nCommand> "),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("maps to"), std::string::npos) << out;
    // The firmware command takes the path too (here the file fails first).
    EXPECT_NE(out.find("\a\aError: cannot open /nonexistent.hex\n"), std::string::npos) << out;
}

TEST(DevicePath, ComPortThatDoesNotOpenNamesItsDevice)
{
    ONLY_ON_POSIX();
    struct Case {
        testsupport::Env env;
        std::string hint;
    };
    const Case cases[] = {
        {{}, "COM50 maps to /dev/ttyS49; to use another device, set ORVHOST_COM50 to its path or give the path in "
             "place of the port\n"},
        {{{"ORVHOST_COM50", "/nonexistent/usb0"}},
         "COM50 maps to /nonexistent/usb0 (ORVHOST_COM50); to use another device, set ORVHOST_COM50 to its path or "
         "give the path in place of the port\n"},
    };
    for (const Case& c : cases) {
        testsupport::Env env = c.env;
        if (env.empty()) env.push_back({"ORVHOST_COM50", ""});  // an empty mapping is no mapping
        auto run = testsupport::run_program(testsupport::orvhost_command(), "connect 50\n", env);
        std::string out = testsupport::normalize_output(run.out);
        // The system's reason varies with the machine (a missing node, no permission).
        auto at = out.find("\a\aError: cannot open COM port COM50: ");
        ASSERT_NE(at, std::string::npos) << out;
        auto next = out.find('\n', at) + 1;
        EXPECT_EQ(out.substr(next), c.hint + "\a\aError: could not open COM port COM50\nCommand> \n");
    }
}

TEST(DevicePath, FirmwareUpdateByPath)
{
    ONLY_ON_POSIX();
    const testsupport::TempDir dir("path");
    std::vector<std::string> records = {testsupport::hex_record("0400000011223344"), ":00000001FF"};
    std::string file = dir.write("fw.hex", testsupport::joined(records)), image = dir.file("image.hex");
    testsupport::DeviceSession s({"--image", image}, 1, {{"ORVHOST_COM1", "/nonexistent/orvsim-port"}});
    s.type("firmware " + s.sim().slave_path() + " " + file + "\ny\n\n");
    DeviceRun run = s.finish();
    EXPECT_NE(run.host.out.find("Firmware update succeeded!"), std::string::npos) << run.host.out;
    std::ifstream in(image);
    std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(kept, testsupport::joined(records));
}

}  // namespace
