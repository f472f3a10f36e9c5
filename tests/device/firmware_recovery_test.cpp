// What the device does after a firmware update, against orvsim: a finished update boots
// the new firmware at once, so the operator can connect and download straight away; an
// update that broke off leaves the device in its loader, without firmware, until a second
// update delivers a whole image.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/device.h"
#include "support/download_texts.h"
#include "support/hex_record.h"
#include "support/temp_dir.h"

namespace {

using testsupport::DeviceRun;
using testsupport::joined;

const std::string fw_succeeded = "\a\aFirmware update succeeded!\n";
const std::string fw_failed = "Error: Firmware update failed!\n\tTry again!\n";
const std::string no_prompt = "\a\aError: did not receive the Orvandelle prompt!\n";

// data_records records of 16 bytes, then the end-of-file record.
std::vector<std::string> image(int data_records)
{
    std::vector<std::string> lines;
    for (int k = 0; k < data_records; ++k) {
        char body[64];
        std::snprintf(body, sizeof body, "10%04X00", k * 16);
        std::string text = body;
        for (int b = 0; b < 16; ++b) {
            char pair[3];
            std::snprintf(pair, sizeof pair, "%02X", (k * 13 + b * 5) & 0xFF);
            text += pair;
        }
        lines.push_back(testsupport::hex_record(text));
    }
    lines.push_back(":00000001FF");
    return lines;
}

// True when every piece occurs in text, each after the one before it.
::testing::AssertionResult in_order(const std::string& text, const std::vector<std::string>& pieces)
{
    std::size_t at = 0;
    for (const auto& piece : pieces) {
        std::size_t found = text.find(piece, at);
        if (found == std::string::npos)
            return ::testing::AssertionFailure() << "missing in order: \"" << piece << "\" in:\n" << text;
        at = found + piece.size();
    }
    return ::testing::AssertionSuccess();
}

std::size_t count_of(const std::string& text, const std::string& piece)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + piece.size())) ++n;
    return n;
}

class Recovery : public ::testing::Test {
protected:
    void SetUp() override { write_firmware(image(6)); }

    void write_firmware(const std::vector<std::string>& records)
    {
        records_ = records;
        std::ofstream(firmware_path_) << "; test image\n" << joined(records);
    }

    // The firmware command with its two answers.
    std::string update() const { return "firmware 1 " + firmware_path_ + "\ny\n\n"; }

    std::vector<std::string> sim_options(std::vector<std::string> options) const
    {
        options.insert(options.end(), {"--image", image_path_});
        return options;
    }

    std::string received_image() const { return dir_.read("received.hex"); }

    testsupport::TempDir dir_{"recovery"};
    std::string firmware_path_ = dir_.file("fw.hex"), image_path_ = dir_.file("received.hex");
    std::vector<std::string> records_;
};

// The operator's whole flow in one session, on a line that keeps time: the device boots
// the image the moment it has taken the end-of-file record, following the host or back at
// the rate it was started with (not the loader's 19200), so the connect right behind the
// update finds its interpreter.
TEST_F(Recovery, UpdateThenConnectAndDownloadInOneSession)
{
    struct Case {
        std::vector<std::string> sim;
        std::string connect;
        std::string connected;
    };
    const Case cases[] = {
        {{testsupport::LINE_TIME}, "connect 1\n", "Connecting at 9600...\n\aConnected at 9600\n"},
        {{testsupport::LINE_TIME, "--baud", "9600"}, "connect 1\n", "Connecting at 9600...\n\aConnected at 9600\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.connect);
        DeviceRun run = testsupport::run_device(sim_options(c.sim), update() + c.connect + "download\ny\ny\n");
        EXPECT_TRUE(in_order(run.host.out, {fw_succeeded, "Command> " + c.connected, "Command> ",
                                            testsupport::download_succeeded}));
        EXPECT_TRUE(run.report.has_line("loader", "restarted with the new firmware")) << run.report.text;
        EXPECT_FALSE(run.report.value("download 1", "config bytes").empty()) << run.report.text;
        EXPECT_EQ(received_image(), joined(records_));
    }
}

// The loader's fatal answer ends the first update half-way. The device has no firmware
// now: a connect hears nothing, and the loader announces itself again, so a second update
// goes through and the connect after it works.
TEST_F(Recovery, UpdateEndedByAFatalAnswerIsRecoveredByASecondUpdate)
{
    DeviceRun run = testsupport::run_device(sim_options({"--loader-answer", "3:0x18"}),
                                            update() + "connect 1\n" + update() + "connect 1\n");
    EXPECT_TRUE(in_order(run.host.out, {"fatal on Line 4- aborting!\n", fw_failed, "Command> Connecting at 9600...\n",
                                        no_prompt, "Command> ", "\a\nConnected at 19200\n", fw_succeeded,
                                        "Command> Connecting at 9600...\n\aConnected at 9600\n"}));
    EXPECT_EQ(count_of(run.host.out, no_prompt), 1u);
    EXPECT_TRUE(run.report.has_line("loader", "update broken off: no firmware, announcing again")) << run.report.text;
    EXPECT_TRUE(run.report.has_line("loader", "restarted with the new firmware")) << run.report.text;
    // The second update delivered the whole image, from its first record line.
    EXPECT_EQ(received_image(), joined(records_));
}

// orvhost itself dies while the record lines go out (its operator pulled the plug). A new
// orvhost finds the device in its loader and finishes the job.
TEST_F(Recovery, HostKilledDuringTheRecordLinesThenANewHostUpdates)
{
    testsupport::Orvsim sim(sim_options({"--loader-answer", "3:0,0,0,0,0,0,0,0"}));
    testsupport::Env env;
    sim.map_port(1, env);
    {
        testsupport::Process first(testsupport::orvhost_command(), env);
        first.write_stdin(update());
        // The loader stays silent on record line 3: the host is resending it when it dies.
        first.read_until("timed out on Line 4, resending", std::chrono::seconds(20));
        ASSERT_NE(first.out().find("timed out on Line 4, resending"), std::string::npos) << first.out();
        first.kill_now();
    }
    EXPECT_EQ(received_image(), joined({records_[0], records_[1]}));

    testsupport::Process second(testsupport::orvhost_command(), env);
    second.write_stdin(update() + "connect 1\ndisconnect\n");
    testsupport::RunResult result = second.finish(std::chrono::seconds(60));
    EXPECT_TRUE(in_order(testsupport::normalize_output(result.out),
                         {fw_succeeded, "Command> Connecting at 9600...\n\aConnected at 9600\n"}));
    EXPECT_EQ(received_image(), joined(records_));
    testsupport::SimReport report = sim.stop();
    EXPECT_TRUE(report.has_line("loader", "update broken off: no firmware, announcing again")) << report.text;
    EXPECT_TRUE(report.has_line("loader", "restarted with the new firmware")) << report.text;
}

// A device that starts without firmware answers no connect; an update brings it up.
TEST_F(Recovery, DeviceWithoutFirmwareAnswersOnlyItsLoader)
{
    DeviceRun run = testsupport::run_device(sim_options({"--no-firmware"}), "connect 1\n" + update() + "connect 1\n");
    EXPECT_TRUE(in_order(run.host.out, {"Command> Connecting at 9600...\n", no_prompt, fw_succeeded,
                                        "Command> Connecting at 9600...\n\aConnected at 9600\n"}));
    EXPECT_TRUE(run.report.has_line("loader", "started without firmware")) << run.report.text;
    EXPECT_EQ(count_of(run.host.out, no_prompt), 1u);
    EXPECT_EQ(received_image(), joined(records_));
}

// Trouble while the loader announces itself ends the update with the messages it already
// has, never in a wait without end.
TEST_F(Recovery, TroubleDuringTheAnnouncementsEndsTheUpdateWithItsMessages)
{
    std::string positions;
    for (int i = 0; i < 19; ++i) positions += "[00] ";
    struct Case {
        const char* label;
        std::vector<std::string> sim;
        std::string shown;  // after the warning's last line
        int status;
    };
    const Case cases[] = {
        // Every bit to the host flipped: the announcement arrives as 0xfa.
        {"noise_to_host",
         {"--no-firmware", "--noise-to-host", "1"},
         "\n\a\aError: did not receive the Orvandelle Firmware prompt!\n\nRead #1 got 1 char\nRead #2 got 0 "
         "chars:\n0xfa \nDisconnected\n" + fw_failed,
         0},
        // The SYN arrives garbled: the loader announces itself again a second later, and
        // that ENQ is what the host gets in place of the acknowledgement.
        {"noise_to_device",
         {"--no-firmware", "--noise-to-device", "1"},
         "\n\a\aError: did not synchronize with the Orvandelle!\n\nRead #1 got 1 char\nRead #2 got 0 chars:\n[05] " +
             positions + "\nDisconnected\n" + fw_failed,
         0},
        // A broken update, then the line dies at the second announcement, which the
        // second update is waiting for.
        {"hangup", {"--loader-answer", "2:0x18", "--loader-hangup-enq", "2"}, "", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        DeviceRun run = testsupport::run_device(sim_options(c.sim), update() + update() + "exit\n");
        EXPECT_EQ(run.host.status, c.status);
        EXPECT_FALSE(run.host.timed_out);
        if (c.status == 3) {
            EXPECT_TRUE(in_order(run.host.out, {fw_failed, "Type the Enter key when you are ready to continue..."}));
            EXPECT_NE(run.host.err.find("\a\aError: could not read on COM port COM1: "), std::string::npos)
                << run.host.err;
            continue;
        }
        // Both updates end the same way: the device is still in its loader for the second.
        std::string ready = "Type the Enter key when you are ready to continue...";
        EXPECT_EQ(count_of(run.host.out, ready + c.shown), 2u) << run.host.out;
    }
}

}  // namespace
