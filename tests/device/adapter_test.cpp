// orvsim's USB serial adapter: the chip's buffer on its own against given times, then the
// whole line against the clock.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "adapter.h"
#include "orvsim.h"
#include "support/device.h"

namespace {

using orvsim::AdapterBuffer;
using Bytes = std::vector<std::uint8_t>;

constexpr long long MS = 1'000'000;

Bytes run_of(std::size_t n, std::uint8_t first = 0)
{
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(first + i);
    return b;
}

// Held until the timer, counted from the first byte, runs out: bytes that come later do
// not push it back.
TEST(AdapterBuffer, HoldsUntilTheTimerOfTheFirstByteRunsOut)
{
    AdapterBuffer chip(16 * MS);
    EXPECT_TRUE(chip.hold(run_of(1).data(), 1, 100 * MS).empty());
    EXPECT_TRUE(chip.hold(run_of(1, 1).data(), 1, 110 * MS).empty());
    EXPECT_EQ(chip.release_at_ns(), 116 * MS);
    EXPECT_TRUE(chip.due(116 * MS - 1).empty());
    EXPECT_EQ(chip.due(116 * MS), run_of(2));
    EXPECT_FALSE(chip.holding());
    EXPECT_EQ(chip.release_at_ns(), -1);
    // The next byte starts a timer of its own.
    chip.hold(run_of(1, 9).data(), 1, 200 * MS);
    EXPECT_EQ(chip.release_at_ns(), 216 * MS);
}

// A packet's worth goes at once, in whole packets; what is left over waits for a timer
// that starts with it.
TEST(AdapterBuffer, SixtyTwoWaitingGoAtOnce)
{
    AdapterBuffer chip(16 * MS);
    Bytes burst = run_of(130);
    EXPECT_EQ(chip.hold(burst.data(), 61, 0), Bytes{});
    Bytes first = chip.hold(burst.data() + 61, 69, 5 * MS);
    EXPECT_EQ(first, Bytes(burst.begin(), burst.begin() + 124));
    EXPECT_EQ(chip.release_at_ns(), 21 * MS);
    EXPECT_EQ(chip.due(21 * MS), Bytes(burst.begin() + 124, burst.end()));
}

// A caller that looks only when the next bytes come still gets the expired ones first, in
// order; a vanishing device side takes everything out; latency 0 is no adapter at all.
TEST(AdapterBuffer, LateLookFlushAndNoAdapter)
{
    AdapterBuffer chip(1 * MS);
    chip.hold(run_of(3).data(), 3, 0);
    EXPECT_EQ(chip.hold(run_of(2, 3).data(), 2, 5 * MS), run_of(3));
    EXPECT_EQ(chip.flush(), run_of(2, 3));
    EXPECT_FALSE(chip.holding());

    AdapterBuffer none(0);
    EXPECT_EQ(none.hold(run_of(5).data(), 5, 0), run_of(5));
    EXPECT_FALSE(none.holding());
}

TEST(AdapterOption, TakesATimerAnAdapterCanHave)
{
    struct Case {
        const char* value;
        bool accepted;
        long latency;
    };
    for (const Case& c : {Case{"16", true, 16}, Case{"0", true, 0}, Case{"255", true, 255}, Case{"256", false, 0},
                          Case{"-1", false, 0}, Case{"16ms", false, 0}}) {
        orvsim::Options options;
        std::string program = "orvsim", option = "--adapter-latency", value = c.value;
        char* argv[] = {program.data(), option.data(), value.data()};
        testing::internal::CaptureStderr();
        EXPECT_EQ(orvsim::parse_options(3, argv, options), c.accepted) << c.value;
        testing::internal::GetCapturedStderr();
        if (c.accepted) {
            EXPECT_EQ(options.adapter_latency_ms, c.latency) << c.value;
        }
    }
}

// The milliseconds 'serialtest 2' at 57600 takes against orvsim with these options.
long long echo_test_ms(const std::vector<std::string>& sim_options, testsupport::DeviceRun& run)
{
    testsupport::DeviceSession session(sim_options);
    session.type("connect 1 57600\n");
    session.wait_for("Connected at 57600\n");
    auto start = std::chrono::steady_clock::now();
    session.type("serialtest 2\n");
    std::string out = session.wait_for("Serial test passed", std::chrono::seconds(30));
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    run = session.finish();
    EXPECT_NE(out.find("Serial test passed: wrote 126 characters"), std::string::npos) << out;
    return took;
}

// Every echo of the echo test is a lone byte, which the chip holds for its whole timer:
// the test costs at least the timer per character. The same test without the adapter is
// the yardstick for the rest (the line, and each side waking for each byte, which is slow
// on a busy machine or under the sanitizers); over it, the adapter may cost a little more
// than its timer per character, but not a timer that runs twice or from the wrong byte.
TEST(AdapterLine, EchoTestPaysTheLatencyPerCharacter)
{
    constexpr long long LATENCY_MS = 16;
    constexpr long long CHARACTERS = 2 * 63;
    testsupport::DeviceRun plain_run, adapter_run;
    long long plain = echo_test_ms({testsupport::LINE_TIME}, plain_run);
    long long through_adapter =
        echo_test_ms({testsupport::LINE_TIME, "--adapter-latency", std::to_string(LATENCY_MS)}, adapter_run);
    EXPECT_GE(through_adapter, CHARACTERS * LATENCY_MS);
    EXPECT_LE(through_adapter, plain + CHARACTERS * LATENCY_MS * 3 / 2)
        << "without the adapter: " << plain << " ms; more than one and a half timers per character more";
    EXPECT_EQ(plain_run.report.value("orvsim", "adapter"), "none");
    EXPECT_EQ(adapter_run.report.value("orvsim", "adapter"), "USB, latency timer 16 ms, 62-byte packets");
    EXPECT_EQ(adapter_run.report.value("orvsim", "line"), "paced");
}

}  // namespace
