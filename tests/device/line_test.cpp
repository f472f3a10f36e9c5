// orvhost against orvsim keeping line time: every byte takes one character time at the
// rate of the phase, as on a UART. These scenarios check what the device received and
// what orvhost concluded, never how long it took. Also the noise orvsim can add: seeded,
// counted, and never turned into a success by orvhost.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/device.h"

namespace {

using testsupport::DeviceRun;
using testsupport::LINE_TIME;
using testsupport::run_device;

const std::string identify_request = std::string("\x03") + "\nversion\n";

std::string echo_pattern(int iterations)
{
    std::string one;
    for (char c = '@'; c <= '~'; ++c) one += c;
    std::string all;
    for (int i = 0; i < iterations; ++i) all += one;
    return all;
}

// The number before " lost" in a noise count line, "N bytes, C corrupted, L lost".
long lost_in(const std::string& counts)
{
    auto comma = counts.rfind(", ");
    return comma == std::string::npos ? 0 : std::stol(counts.substr(comma + 2));
}

int count_of(const std::string& text, const std::string& what)
{
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

}  // namespace

// One orvhost connects at each valid rate in turn; the device follows the host's rate and
// must hear exactly the interrupt and the version request at every one of them.
TEST(PacedLine, FreshConnectAtEveryValidRate)
{
    const std::vector<std::uint32_t> rates{4800, 9600, 19200, 38400, 57600};
    std::string input;
    for (auto rate : rates) input += "connect 1 " + std::to_string(rate) + "\ndisconnect\n";
    DeviceRun run = run_device({LINE_TIME}, input);
    for (auto rate : rates)
        EXPECT_NE(run.host.out.find("\aConnected at " + std::to_string(rate) + "\n"), std::string::npos)
            << rate << "\n" << run.host.out;
    EXPECT_EQ(count_of(run.host.out, "Disconnected\n"), 5) << run.host.out;
    std::string expected;
    for (std::size_t i = 0; i < rates.size(); ++i) expected += identify_request;
    EXPECT_EQ(run.log.received("interpreter"), expected);
    EXPECT_EQ(run.log.received_rates("interpreter"), rates);
    EXPECT_EQ(run.log.bytes("rx-lost"), "");
}

// Up to 57600 and back down to 9600, with an echo test at each rate. The device's
// confirmation of each change is still going out at the old rate while orvhost reopens
// its port; whatever orvhost does to it, the device must hear every command and echo.
TEST(PacedLine, BaudChangeUpAndBackDown)
{
    testsupport::DeviceSession session({LINE_TIME, "--baud", "9600"});
    session.type("connect 1 9600\nbaud 57600\nserialtest 2\nbaud 9600\nserialtest 2\ndisconnect\n");
    session.wait_for("Disconnected\n", std::chrono::seconds(60));
    EXPECT_TRUE(session.wait_for_device(echo_pattern(2) + "\x03"));
    DeviceRun run = session.finish();
    const std::string& out = run.host.out;
    EXPECT_NE(out.find("Connecting at 57600...\n\aConnected at 57600\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Connecting at 9600...\n\aConnected at 9600\n"), std::string::npos) << out;
    EXPECT_EQ(count_of(out, "Serial test passed: wrote 126 characters\n"), 2) << out;
    EXPECT_EQ(out.find("Error"), std::string::npos) << out;
    EXPECT_TRUE(run.report.has_line("interpreter", "rate: 57600"));
    EXPECT_TRUE(run.report.has_line("interpreter", "rate: 9600"));
    EXPECT_EQ(run.report.value("orvsim", "rate"), "9600");
    // Each echo test at its own rate, both whole.
    EXPECT_EQ(count_of(run.report.text, "serialtest echoed: 126"), 2) << run.report.text;
    EXPECT_EQ(run.log.bytes("rx-lost"), "");
}

// Every echoed byte round-trips through two paced characters; the device must have
// received every pattern byte once, in order, and nothing else within the test.
TEST(PacedLine, SerialTestAtLineSpeed)
{
    const int iterations = 200;
    testsupport::DeviceSession session({LINE_TIME});
    session.type("connect 1 57600\nserialtest " + std::to_string(iterations) + "\n");
    session.wait_for("Serial test passed", std::chrono::seconds(100));
    // The interrupt that ends the test may still be on the line when orvhost ends.
    EXPECT_TRUE(session.wait_for_device("~\x03"));
    DeviceRun run = session.finish();
    EXPECT_NE(run.host.out.find("Serial test passed: wrote " + std::to_string(iterations * 63) + " characters\n"),
              std::string::npos)
        << run.host.out;
    EXPECT_EQ(run.log.received(), identify_request + "serialtest\n" + echo_pattern(iterations) + "\x03");
    EXPECT_NE(run.log.sent().find(echo_pattern(iterations)), std::string::npos);
}

// Noise is seeded: the same seed corrupts the same bytes, and the report counts what it
// did per phase and direction. orvhost must never call a garbled echo a pass.
TEST(Noise, SeededNoiseToTheHostFailsTheEchoTestAndIsCounted)
{
    auto noisy = [] {
        return run_device({"--noise-to-host", "0.0005:7"}, "connect 1\nserialtest 50\n");
    };
    DeviceRun first = noisy();
    DeviceRun second = noisy();
    EXPECT_EQ(first.log.sent(), second.log.sent());
    EXPECT_EQ(first.host.out, second.host.out);
    EXPECT_EQ(first.host.out.find("Serial test passed"), std::string::npos) << first.host.out;
    EXPECT_NE(first.host.out.find("\n\a\aError: serialtest mismatch character 0x"), std::string::npos)
        << first.host.out;
    std::string counts = first.report.value("noise", "interpreter to host");
    EXPECT_NE(counts.find(" bytes, "), std::string::npos) << first.report.text;
    EXPECT_EQ(counts.find(" 0 corrupted"), std::string::npos) << counts;
    EXPECT_NE(counts.find(", 0 lost"), std::string::npos) << counts;
    // The other direction was left clean and is not in the report.
    EXPECT_EQ(first.report.value("noise", "interpreter to device"), "");
}

// A byte lost on the way to the device leaves orvhost waiting for an echo that never
// comes: a clear message, not a hang.
TEST(Noise, LostByteEndsTheEchoTestWithAMessage)
{
    DeviceRun run = run_device({"--drop", "0.01:3"}, "connect 1\nserialtest 50\n");
    EXPECT_EQ(run.host.out.find("Serial test passed"), std::string::npos) << run.host.out;
    EXPECT_NE(run.host.out.find("\a\aError: "), std::string::npos) << run.host.out;
    EXPECT_GT(lost_in(run.report.value("noise", "interpreter to device")) +
                  lost_in(run.report.value("noise", "interpreter to host")),
              0)
        << run.report.text;
}
