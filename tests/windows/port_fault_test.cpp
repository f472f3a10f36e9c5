// The Win32 serial layer refusing ports: a COM number with nothing behind it, and a COM name
// that leads to something other than a serial device. Run against orvhost.exe under Wine
// (the POSIX layer has its own tests beside it). The system's texts differ between Windows
// and Wine, so the cases check the shape of each report (one line, the system's text inside
// it, nothing left open) rather than the words.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

#include "support/process.h"
#include "support/temp_dir.h"

namespace {

const char* wine_prefix()
{
    const char* prefix = std::getenv("ORVHOST_TEST_WINEPREFIX");
    return prefix != nullptr && *prefix != '\0' ? prefix : nullptr;
}

#define ONLY_UNDER_WINE()                                                                       \
    if (wine_prefix() == nullptr) GTEST_SKIP() << "checks orvhost.exe under Wine (ORVHOST_TEST_WINEPREFIX)"

// The console from the first prompt on, with COM n pointed at path.
std::string console(const std::string& input, int com, const std::string& path)
{
    auto run = testsupport::run_program(testsupport::orvhost_command(), input,
                                        {{"ORVHOST_COM" + std::to_string(com), path}});
    std::string out = testsupport::normalize_output(run.out);
    auto start = out.find("Command> ");
    return start == std::string::npos ? out : out.substr(start);
}

// The text between prefix and the end of its line, or "(missing)" when prefix is absent.
std::string text_after(const std::string& out, const std::string& prefix)
{
    auto at = out.find(prefix);
    if (at == std::string::npos) return "(missing)";
    at += prefix.size();
    return out.substr(at, out.find('\n', at) - at);
}

TEST(PortFault, MissingDeviceGivesTheSystemTextOnOneLine)
{
    ONLY_UNDER_WINE();
    std::string out = console("connect 7\n", 7, "/nonexistent/orvhost-port");
    const std::string opening = "Command> Connecting at 9600...\n\a\aError: cannot open COM port COM7: ";
    ASSERT_EQ(out.compare(0, opening.size(), opening), 0) << out;
    std::string text = text_after(out, opening);
    // The system's message ends in a line end of its own, which must not reach the line.
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(text.find('\r'), std::string::npos) << out;
    EXPECT_EQ(out.substr(opening.size() + text.size()),
              "\n\a\aError: could not open COM port COM7\nCommand> \n");
}

TEST(PortFault, PortThatIsNoSerialDeviceIsRefusedAndClosed)
{
    ONLY_UNDER_WINE();
    const testsupport::TempDir dir("port");
    std::string file = dir.write("plain-file", "not a serial port\n");

    // Twice: had the refusal left the port open, the second open would fail on the first
    // (Wine keeps the sharing mode for plain files).
    std::string out = console("connect 8\nconnect 8\n", 8, file);

    const std::string connecting = "Command> Connecting at 9600...\n";
    auto second = out.find(connecting, 1);
    ASSERT_NE(second, std::string::npos) << out;
    std::string first_try = out.substr(0, second);
    EXPECT_EQ(out.substr(second), first_try + "Command> \n");
    EXPECT_EQ(first_try.find("cannot open COM port"), std::string::npos) << out;
    EXPECT_EQ(first_try.find('\r'), std::string::npos) << out;
    EXPECT_NE(first_try.find("\a\aError: could not open COM port COM8\n"), std::string::npos) << out;
}

}  // namespace
