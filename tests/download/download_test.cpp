/*
 * Drives download_command_from with console input from a temporary file and the fake port and
 * session, then checks the packets the fake recorded, the printed text and the result. Each test
 * starts from fake::reset, and looped cases reset again, because the port script, the rule table
 * and the processed flags are globals one run would otherwise leave for the next. payload drops
 * two bytes at each end of a packet; the last two are the CRC, which is why crc16 over a whole
 * packet comes out 0.
 */
#include "config/config_record.h"
#include "console/console.h"
#include "download/crc16.h"
#include "download/download.h"
#include "fake_port.h"
#include "rules/rules.h"
#include "serial/serial_port.h"
#include "support/download_texts.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace orvhost {

namespace {

using fake::Bytes;

// Single-byte answers the fake port can be scripted to give: ACK accepts a packet, NAK makes the
// download send it again.
const std::string ACK(1, '\x06');
const std::string NAK(1, '\x15');

// Command packets are compared byte for byte, framing and CRC included.
const Bytes conf_command = {0x00, 0x15, 0x63, 0x6F, 0x6E, 0x66, 0x00, 0x00, 0x00, 0x00, 0x00,
                            0x00, 0x00, 0x00, 0x31, 0x37, 0x38, 0x00, 0x00, 0x4F, 0xED};
const Bytes rules_command_0 = {0x00, 0x15, 0x72, 0x75, 0x6C, 0x65, 0x73, 0x00, 0x00, 0x00, 0x00,
                               0x00, 0x00, 0x00, 0x30, 0x00, 0x00, 0x00, 0x00, 0xE6, 0xAA};
const Bytes finish_command = {0x00, 0x15, 0x2D, 0x63, 0x65, 0x73, 0x74, 0x66, 0x69, 0x6E, 0x69,
                              0x2D, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x5D, 0xCF};

using testsupport::config_question;
using testsupport::rules_question;
const std::string& aborted = testsupport::download_aborted;
const std::string& success = testsupport::download_succeeded;

std::string repeat(const std::string& s, int n)
{
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

Bytes payload(const Bytes& pkt)
{
    return {pkt.begin() + 2, pkt.end() - 2};
}

// Global so run_download can return the printed text; each run overwrites it.
DownloadResult last_result = DownloadResult::ok;  // what the last run_download returned

// Runs the download command with the given console input; returns what it printed.
std::string run_download(const std::string& input)
{
    // Empty input reads as end of file at once, which the question cases rely on.
    std::FILE* in = std::tmpfile();
    std::fwrite(input.data(), 1, input.size(), in);
    std::rewind(in);
    CapturedOutput captured;
    last_result = download_command_from(in, fake::session());
    std::string out = captured.out();
    std::fclose(in);
    return out;
}

class Download : public ::testing::Test {
protected:
    void SetUp() override { fake::reset(); }
};

}  // namespace

TEST_F(Download, SendsCommandThenConfigurationThenEmptyRulesThenFinish)
{
    // The device's echo of the command line, waiting to be read.
    fake::port.pending = "download\r\nOrvand> ";
    EXPECT_EQ(run_download(""), success);

    ASSERT_GE(fake::port.writes.size(), 1u);
    EXPECT_EQ(std::string(fake::port.writes[0].begin(), fake::port.writes[0].end()), "download\n");
    auto pkts = fake::packets_after_command();
    // One command packet, three configuration packets, the rules command with a zero count and the
    // finish packet.
    ASSERT_EQ(pkts.size(), 6u);
    EXPECT_EQ(pkts[0], conf_command);
    Bytes config;
    for (std::size_t i = 1; i <= 3; ++i) {
        EXPECT_EQ(crc16(0xFFFF, pkts[i].data(), pkts[i].size()), 0);
        Bytes p = payload(pkts[i]);
        config.insert(config.end(), p.begin(), p.end());
    }
    // Packets carry 60 payload bytes and the last configuration packet 58, so the record is 60 +
    // 60 + 58 = 178 bytes, compared with default_config.
    EXPECT_EQ(pkts[1].size(), 64u);
    EXPECT_EQ(pkts[3].size(), 62u);
    ASSERT_EQ(config.size(), sizeof(ConfigRecord));
    EXPECT_EQ(std::memcmp(config.data(), &default_config, sizeof(ConfigRecord)), 0);
    EXPECT_EQ(pkts[4], rules_command_0);
    EXPECT_EQ(pkts[5], finish_command);

    // The device's echo is read away first, in one short read.
    ASSERT_FALSE(fake::port.reads.empty());
    EXPECT_EQ(fake::port.reads[0].size, 64u);
    EXPECT_EQ(fake::port.reads[0].timeout_ms, 10);
    // A successful download closes the session and the port exactly once.
    EXPECT_FALSE(fake::session_open);
    EXPECT_EQ(fake::port.closes, 1);
}

TEST_F(Download, FullRuleTableGoesOutAfterItsLength)
{
    rules_count = 50;
    // Values 1 to 251 never repeat within one packet and have a period that 60 does not divide, so
    // a dropped, repeated or reordered packet changes the joined block.
    for (std::size_t i = 0; i < sizeof fake::rule_bytes; ++i) fake::rule_bytes[i] = static_cast<std::uint8_t>(i % 251 + 1);
    EXPECT_EQ(run_download(""), success);

    auto pkts = fake::packets_after_command();
    // 50 rules of 28 bytes make 1400, sent as 23 packets of 60 and one of 20: command, three
    // configuration packets, rules command, 24 block packets, finish.
    ASSERT_EQ(pkts.size(), 1u + 3u + 1u + 24u + 1u);
    const Bytes& rules_cmd = pkts[4];
    // The byte count, 1400, travels as decimal digits from payload offset 12.
    EXPECT_EQ(payload(rules_cmd), (Bytes{'r', 'u', 'l', 'e', 's', 0, 0, 0, 0, 0, 0, 0, '1', '4', '0', '0', 0}));
    EXPECT_EQ(crc16(0xFFFF, rules_cmd.data(), rules_cmd.size()), 0);
    Bytes block;
    for (std::size_t i = 5; i < 29; ++i) {
        EXPECT_EQ(pkts[i].size(), i < 28 ? 64u : 24u);
        Bytes p = payload(pkts[i]);
        block.insert(block.end(), p.begin(), p.end());
    }
    EXPECT_EQ(block, Bytes(fake::rule_bytes, fake::rule_bytes + sizeof fake::rule_bytes));
    EXPECT_EQ(pkts[29], finish_command);
    // The count also travels inside the configuration record, at offset 66.
    EXPECT_EQ(payload(pkts[2])[66 - 60], 50);
}

TEST_F(Download, ShortRuleBlockCarriesOnlyTheCountedRules)
{
    rules_count = 3;
    std::memset(fake::rule_bytes, 0x33, sizeof fake::rule_bytes);
    fake::rule_bytes[3 * 28] = 0xEE;  // the first record beyond the count
    EXPECT_EQ(run_download(""), success);
    auto pkts = fake::packets_after_command();
    ASSERT_EQ(pkts.size(), 8u);
    // The rules command announces 3 × 28 = 84 bytes.
    EXPECT_EQ(payload(pkts[4])[12], '8');
    EXPECT_EQ(payload(pkts[4])[13], '4');
    // 84 bytes go out as one packet of 60 and one of 24; the 0xEE at byte 84 must not appear,
    // showing nothing past the counted rules is sent.
    Bytes block = payload(pkts[5]);
    Bytes tail = payload(pkts[6]);
    block.insert(block.end(), tail.begin(), tail.end());
    EXPECT_EQ(block, Bytes(84, 0x33));
    EXPECT_EQ(pkts[7], finish_command);
}

// The questions: only the first character of the answer counts, and a refusal leaves the
// port untouched and the connection open.
TEST_F(Download, QuestionsAboutUnprocessedFiles)
{
    struct Case {
        int config_done;
        int rules_done;
        std::string input;
        std::string output;
        bool proceeds;
    };
    // A leading space refuses because only the first character counts; empty input is end of file,
    // and a newline is printed before the abort to end the question's line. A processed flag of 0
    // makes that file's question be asked.
    const Case cases[] = {
        {0, 1, "no\n", config_question + aborted, false},
        {0, 1, "\n", config_question + aborted, false},
        {0, 1, "N\n", config_question + aborted, false},
        {0, 1, " y\n", config_question + aborted, false},
        {0, 1, "", config_question + "\n" + aborted, false},
        {0, 1, "yes please\n", config_question + success, true},
        {0, 1, "Y\n", config_question + success, true},
        {1, 0, "n\n", rules_question + aborted, false},
        {1, 0, "", rules_question + "\n" + aborted, false},
        {1, 0, "y\n", rules_question + success, true},
        {0, 0, "y\nno\n", config_question + rules_question + aborted, false},
        {0, 0, "y\ny\n", config_question + rules_question + success, true},
        // The rest of an over-long answer is discarded, never taken for the next answer.
        {0, 0, "y" + std::string(300, 'y') + "\nn\n", config_question + rules_question + aborted, false},
        {0, 0, "n" + std::string(300, 'y') + "\ny\n", config_question + aborted, false},
    };
    for (const auto& c : cases) {
        fake::reset();
        config_processed = c.config_done;
        rules_processed = c.rules_done;
        SCOPED_TRACE(testing::PrintToString(c.input));
        EXPECT_EQ(run_download(c.input), c.output);
        // A refusal writes nothing and leaves the session open; a download that proceeds closes it
        // at the end.
        EXPECT_EQ(fake::port.writes.empty(), !c.proceeds);
        EXPECT_EQ(fake::session_open, !c.proceeds);
        EXPECT_EQ(last_result == DownloadResult::ok, c.proceeds);
    }
}

// Every failing step prints the packet layer's message, the step's message with that
// result, the step code, and ends the connection; nothing is sent after the failure.
TEST_F(Download, FailuresAreReportedInLayers)
{
    struct Case {
        const char* what;
        int rule_count;
        std::string answers;
        std::size_t packets;
        std::string output;
    };
    // Packet counts follow the script: the second case ACKs the command and first configuration
    // packet, then sends the second five times, 1 + 1 + 5 = 7; the last ACKs five packets
    // (command, three configuration, rules command with no block) and sends finish five times, 5 +
    // 5 = 10. The Download failed codes -1 to -5 number the step.
    const Case cases[] = {
        {"silence at the conf command", 0, "", 1,
         "\a\aError: reading ack or nak: 0\n"
         "\a\aError: writing Configuration command failed: -4\n"
         "\a\aError: Download failed: -1\n"
         "Disconnected\n"},
        {"five NAKs on the second configuration packet", 0, repeat(ACK, 2) + repeat(NAK, 5), 7,
         "\a\aError: writing data pkt: -6\n"
         "\a\aError: writing Configuration file failed: -3\n"
         "\a\aError: Download failed: -2\n"
         "Disconnected\n"},
        {"wrong byte for the rules command", 0, repeat(ACK, 4) + "A", 5,
         "Downloading Configuration succeeded\n"
         "\a\aError: reading ack or nak: got 0x41\n"
         "\a\aError: writing Rules command failed: -5\n"
         "\a\aError: Download failed: -3\n"
         "Disconnected\n"},
        {"silence in the rule block", 3, repeat(ACK, 6), 7,
         "Downloading Configuration succeeded\n"
         "\a\aError: reading ack or nak: 0\n"
         "\a\aError: writing data pkt: -4\n"
         "\a\aError: writing Rules file failed: -3\n"
         "\a\aError: Download failed: -4\n"
         "Disconnected\n"},
        {"five NAKs on the finish packet", 0, repeat(ACK, 5) + repeat(NAK, 5), 10,
         "Downloading Configuration succeeded\n"
         "Downloading Rules succeeded\n"
         "\a\aError: error writing finish pkt: -6\n"
         "\a\aError: Download failed: -5\n"
         "Disconnected\n"},
    };
    for (const auto& c : cases) {
        fake::reset();
        rules_count = (c.rule_count);
        fake::port.answers = c.answers;
        // Past the script the fake stays silent instead of acknowledging, so each case fails where
        // its answers run out.
        fake::port.ack_after_script = false;
        SCOPED_TRACE(c.what);
        EXPECT_EQ(run_download(""), c.output);
        EXPECT_EQ(fake::packets_after_command().size(), c.packets);
        EXPECT_FALSE(fake::session_open);
        EXPECT_LT(static_cast<int>(last_result), 0);
    }
}

TEST_F(Download, UnwrittenCommandKeepsTheConnection)
{
    // The first write fails, so no write is recorded, nothing is read, and the command keeps the
    // session open with its own result.
    fake::port.failing_write = 0;
    EXPECT_EQ(run_download(""), "\a\aError: wrote Download command, got error on port COM7\n");
    EXPECT_TRUE(fake::port.writes.empty());
    EXPECT_TRUE(fake::port.reads.empty());
    EXPECT_TRUE(fake::session_open);
    EXPECT_EQ(last_result, DownloadResult::download_not_written);
}

}  // namespace orvhost
