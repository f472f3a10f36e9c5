// The download against orvsim over a pseudo-terminal: what the console shows, what went
// over the line, and the blocks the device ended up holding.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "config/config_file.h"
#include "config/config_record.h"
#include "download/download.h"
#include "rules/rules.h"
#include "support/device.h"
#include "support/download_texts.h"

using namespace orvhost;

namespace {

using testsupport::DeviceRun;
using testsupport::run_device;

const std::string connected = "Command> Connecting at 9600...\n\aConnected at 9600\n";
using testsupport::config_question;
using testsupport::rules_question;
const std::string& aborted = testsupport::download_aborted;
const std::string& succeeded = testsupport::download_succeeded;
// With both questions answered yes, as every scenario without processed files does.
const std::string defaults_accepted = "download\ny\ny\n";
const std::string questions = config_question + rules_question;

const std::string conf_command("\x00\x15" "conf\0\0\0\0\0\0\0\0" "178\0\0" "\x4F\xED", 21);
const std::string rules_command_0("\x00\x15" "rules\0\0\0\0\0\0\0" "0\0\0\0\0" "\xE6\xAA", 21);
const std::string finish_command("\x00\x15" "-cestfini-\0\0" "\0\0\0\0\0" "\x5D\xCF", 21);

// The console from the first prompt on: the banner and the summary belong to others.
std::string session(const DeviceRun& run)
{
    auto start = run.host.out.find("Command> ");
    return start == std::string::npos ? run.host.out : run.host.out.substr(start);
}

// Everything the device received after the "download\n" text.
std::string packets_received(const DeviceRun& run)
{
    std::string rx = run.log.received();
    auto at = rx.find("download\n");
    return at == std::string::npos ? "" : rx.substr(at + 9);
}

std::string from_hex(const std::string& hex)
{
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::strtoul(hex.substr(i, 2).c_str(), nullptr, 16));
    return out;
}

std::string stored_config(const DeviceRun& run)
{
    return from_hex(run.report.value("download 1", "config bytes"));
}

std::string stored_rules(const DeviceRun& run)
{
    return from_hex(run.report.value("download 1", "rules bytes"));
}

std::string bytes_of(const void* p, std::size_t n)
{
    return std::string(static_cast<const char*>(p), n);
}

// A file that lives as long as the test.
class Fixture {
public:
    Fixture(const std::string& name, const std::string& text)
    {
        const char* tmp = std::getenv("TMPDIR");
        path_ = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/orvdl-" + std::to_string(getpid()) +
                "-" + name;
        std::ofstream(path_) << text;
    }
    ~Fixture() { std::remove(path_.c_str()); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

const char site_config[] =
    "call n0call\n"
    "ssid 7\n"
    "position 45:22:33, -103.00.\n"
    "digipath WIDE1-1, WIDE2-2\n"
    "bcomment Download test station\n"
    "dupewin 30\n";

const char site_rules[] =
    "drop implicit\n"
    "pass src N0CALL*\n"
    "pass circle 25, 45.4d, -10.7d,\n"
    "drop compass NE, 45d, 10d\n";

std::string fifty_rules()
{
    std::string text;
    for (int i = 0; i < 50; ++i) text += "pass dst CALL" + std::to_string(10 + i) + "\n";
    return text;
}

// The records the host compiles from the fixtures, built here by the same parsers; the
// test is skipped while a parser is still a placeholder.
struct Compiled {
    std::string config;
    std::string rules;
};

bool compile(const Fixture& config, const Fixture& rules, Compiled& out)
{
    reset_config();
    if (conf_process(config.path().c_str()) != 0 || rules_process(rules.path().c_str()) != 0) return false;
    const ConfigRecord image = config_wire_image();
    out.config = bytes_of(&image, sizeof image);
    out.rules = bytes_of(rule_block(), static_cast<std::size_t>(rules_count) * 28u);
    return true;
}

}  // namespace

TEST(DeviceDownload, ProcessedFilesArriveByteForByte)
{
    Fixture cfg("site.cfg", site_config), rul("site.rul", site_rules);
    Compiled expected;
    if (!compile(cfg, rul, expected)) GTEST_SKIP() << "the Configuration or Rules file parser has not landed";
    ASSERT_EQ(expected.rules.size(), 3u * 28);

    DeviceRun run = run_device({}, "configure " + cfg.path() + "\nrules " + rul.path() + "\nconnect 1\ndownload\n");
    std::string shown = session(run);
    EXPECT_NE(shown.find(connected + "Command> " + succeeded + "Command> "), std::string::npos) << shown;
    EXPECT_EQ(shown.find("Warning"), std::string::npos) << shown;
    EXPECT_EQ(run.report.value("download 1", "result"), "complete");
    EXPECT_EQ(stored_config(run), expected.config);
    EXPECT_EQ(stored_rules(run), expected.rules);
    std::string pkts = packets_received(run);
    EXPECT_EQ(pkts.substr(21 + 64 + 64 + 62, 21).substr(2, 17), std::string("rules\0\0\0\0\0\0\0" "84\0\0\0", 17));
}

TEST(DeviceDownload, FiftyRulesGoOutAsTwentyFourPackets)
{
    Fixture cfg("site.cfg", site_config), rul("fifty.rul", fifty_rules());
    Compiled expected;
    if (!compile(cfg, rul, expected)) GTEST_SKIP() << "the Configuration or Rules file parser has not landed";
    ASSERT_EQ(expected.rules.size(), 1400u);

    DeviceRun run = run_device({}, "configure " + cfg.path() + "\nrules " + rul.path() + "\nconnect 1\ndownload\n");
    EXPECT_NE(session(run).find(succeeded), std::string::npos) << session(run);
    EXPECT_EQ(stored_config(run), expected.config);
    EXPECT_EQ(stored_rules(run), expected.rules);
    // conf, three configuration packets, rules, 23 full rule packets and one of 20 bytes, finish.
    EXPECT_EQ(run.report.value("download 1", "packets taken"), "30");
    std::string pkts = packets_received(run);
    ASSERT_EQ(pkts.size(), 21u + 64 + 64 + 62 + 21 + 23 * 64 + 24 + 21);
    EXPECT_EQ(pkts.substr(21 + 64 + 64 + 62 + 14, 5), std::string("1400\0", 5));
}

// The same fifty rules at 9600 on a line that keeps time: 30 packets of up to 66 bytes,
// each taking its length in character times to reach the device before it can answer.
// The device must hold exactly what was compiled, every packet taken at the first try.
TEST(DeviceDownload, FiftyRulesOnAPacedLineAtNineSixHundred)
{
    Fixture cfg("site.cfg", site_config), rul("fifty.rul", fifty_rules());
    Compiled expected;
    if (!compile(cfg, rul, expected)) GTEST_SKIP() << "the Configuration or Rules file parser has not landed";

    DeviceRun run = run_device({testsupport::LINE_TIME},
                               "configure " + cfg.path() + "\nrules " + rul.path() + "\nconnect 1 9600\ndownload\n");
    EXPECT_NE(session(run).find(connected + "Command> " + succeeded), std::string::npos) << session(run);
    EXPECT_EQ(run.report.value("download 1", "result"), "complete");
    EXPECT_EQ(stored_config(run), expected.config);
    EXPECT_EQ(stored_rules(run), expected.rules);
    EXPECT_EQ(run.report.value("download 1", "packets taken"), "30");
    EXPECT_EQ(run.report.value("download 1", "packets received"), "30");
    EXPECT_EQ(run.log.received_rates(), std::vector<std::uint32_t>{9600});
}

// Without processed files both questions are asked; the defaults and a rule count of 0
// go out, the command packets exactly as specified.
TEST(DeviceDownload, DefaultsAfterTwoYesAnswers)
{
    DeviceRun run = run_device({}, "connect 1\ndownload\nyes please\nY\n");
    EXPECT_EQ(session(run), connected + "Command> " + questions + succeeded + "Command> \n");
    EXPECT_EQ(stored_config(run), bytes_of(&default_config, sizeof default_config));
    EXPECT_EQ(stored_rules(run), "");
    std::string pkts = packets_received(run);
    ASSERT_EQ(pkts.size(), 21u + 64 + 64 + 62 + 21 + 21);
    EXPECT_EQ(pkts.substr(0, 21), conf_command);
    EXPECT_EQ(pkts.substr(21 + 64 + 64 + 62), rules_command_0 + finish_command);
    EXPECT_EQ(run.report.value("download 1", "packets received"), "6");
}

// Refusals keep the connection open and send nothing: four downloads in one connection.
TEST(DeviceDownload, AnythingButYesAbortsAndKeepsTheConnection)
{
    DeviceRun run = run_device({}, "connect 1\ndownload\nno\ndownload\n\ndownload\nN\ndownload\ny\nnope\ndownload\n");
    EXPECT_EQ(session(run), connected + "Command> " + config_question + aborted +  //
                                "Command> " + config_question + aborted +            //
                                "Command> " + config_question + aborted +            //
                                "Command> " + questions + aborted +                  //
                                "Command> " + config_question + "\n" + aborted + "Command> \n");
    EXPECT_EQ(run.log.received().find("download"), std::string::npos);
    EXPECT_EQ(run.report.value("download", "count"), "");
    EXPECT_EQ(run.host.status, 1);
}

TEST(DeviceDownload, NakIsAnsweredByTheSamePacket)
{
    DeviceRun run = run_device({"--download-nak", "3"}, "connect 1\n" + defaults_accepted);
    EXPECT_EQ(session(run), connected + "Command> " + questions + succeeded + "Command> \n");
    EXPECT_EQ(stored_config(run), bytes_of(&default_config, sizeof default_config));
    EXPECT_EQ(run.report.value("download 1", "packets received"), "7");
    std::string pkts = packets_received(run);
    ASSERT_GE(pkts.size(), 21u + 64 * 3);
    EXPECT_EQ(pkts.substr(21 + 64, 64), pkts.substr(21 + 128, 64));
}

// Each fault as the console reports it, layer by layer, and the line afterwards.
TEST(DeviceDownload, DeviceFaultsAreReportedInLayers)
{
    struct Case {
        const char* what;
        std::vector<std::string> sim;
        std::string shown;
        const char* received;
    };
    const Case cases[] = {
        {"five NAKs on the second configuration packet",
         {"--download-nak", "3:5"},
         "\a\aError: writing data pkt: -6\n"
         "\a\aError: writing Configuration file failed: -3\n"
         "\a\aError: Download failed: -2\n"
         "Disconnected\n",
         "7"},
        {"a wrong answer to the rules command",
         {"--download-wrong", "5:0x41"},
         "Downloading Configuration succeeded\n"
         "\a\aError: reading ack or nak: got 0x41\n"
         "\a\aError: writing Rules command failed: -5\n"
         "\a\aError: Download failed: -3\n"
         "Disconnected\n",
         "5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DeviceRun run = run_device(c.sim, "connect 1\n" + defaults_accepted + "disconnect\n");
        EXPECT_EQ(session(run),
                  connected + "Command> " + questions + c.shown + "Command> \a\aError: not Connected!\nCommand> \n");
        EXPECT_EQ(run.report.value("download 1", "packets received"), c.received);
        EXPECT_NE(run.report.value("download 1", "result"), "complete");
    }
}

// The one scenario that waits out the five-second answer time-out. The device is left in
// its receiver, and a new connect interrupts it and finds the prompt again.
TEST(DeviceDownload, SilenceAtTheConfCommandTimesOut)
{
    DeviceRun run = run_device({"--download-silent", "1"}, "connect 1\n" + defaults_accepted + "connect 1\n");
    EXPECT_EQ(session(run), connected + "Command> " + questions +
                                "\a\aError: reading ack or nak: 0\n"
                                "\a\aError: writing Configuration command failed: -4\n"
                                "\a\aError: Download failed: -1\n"
                                "Disconnected\n" +
                                connected + "Command> \n");
    // The conf command went out once and nothing followed it.
    EXPECT_EQ(packets_received(run).substr(0, 21), conf_command);
    EXPECT_EQ(run.report.value("download 1", "result"), "interrupted");
}

// A line that hangs up under a waiting read is a fault of the port itself: the serial
// layer ends orvhost through its fatal reporter, never with a hang or a crash.
TEST(DeviceDownload, HangUpEndsOrvhostThroughTheFatalReporter)
{
    DeviceRun run = run_device({"--download-hangup", "2"}, "connect 1\n" + defaults_accepted);
    EXPECT_EQ(session(run), connected + "Command> " + questions);
    EXPECT_NE(run.host.err.find("\a\aError: could not read on COM port COM1: "), std::string::npos) << run.host.err;
    EXPECT_EQ(run.host.status, 3);
    EXPECT_EQ(run.report.value("download 1", "result"), "hung up");
    EXPECT_EQ(run.report.value("download 1", "packets taken"), "1");
}
