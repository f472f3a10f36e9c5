#include "download/download.h"

#include "config/config_record.h"
#include "console/console.h"
#include "download/packets.h"
#include "rules/rule_record.h"
#include "rules/rules.h"
#include "serial/serial_port.h"
#include "text/line_input.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace orvhost {

namespace {

// The records go on the wire as they are in memory; the device reads a configuration of
// 178 bytes and rule records of 28, so a record that changes size must fail the build here.
static_assert(sizeof(ConfigRecord) == 178);
static_assert(sizeof(RuleRecord) == 28);
constexpr int CONFIG_BYTES = static_cast<int>(sizeof(ConfigRecord));
constexpr int RULE_RECORD_BYTES = static_cast<int>(sizeof(RuleRecord));
constexpr int RULE_TABLE_RECORDS = MAX_RULES;

// Command packets: a 12-byte command word and a 5-byte decimal length, both zero-filled.
constexpr int CMD_PKT_LEN = 21;
constexpr int CMD_WORD_OFFSET = 2;
constexpr int CMD_WORD_BYTES = 12;
constexpr int CMD_LENGTH_OFFSET = 14;
constexpr int CMD_LENGTH_BYTES = 5;

constexpr int DRAIN_BYTES = 64;
constexpr int DRAIN_TIMEOUT_MS = 10;

const char download_text[] = "download\n";

const char config_question[] =
    "\a\aWarning: Configuration file has not yet been processed!\n"
    "Do you want to use the Default Configuration? (yes|no) [no]: ";
const char rules_question[] =
    "\n\a\aWarning: Rules file has not yet been processed!\n"
    "Do you  want to use the Implicit Rule only without specific rules?\n(yes|no) [no]: ";

// Asks a yes/no question; only the first character of the answer counts.
bool confirmed(std::FILE* in, const char* question)
{
    out_puts(question);
    char answer[256];
    notify_question(QuestionKind::yes_no, question);
    int n = read_answer(in, answer, sizeof answer);
    if (n < 0) out_puts("\n");
    if (n < 0 || (answer[0] != 'y' && answer[0] != 'Y')) {
        out_puts("\a\aDownload Aborted!\n");
        return false;
    }
    return true;
}

// Sends a command packet; length_text empty leaves the length field all zero.
int write_command_pkt(const char* port, const char* word, const char* length_text)
{
    std::uint8_t pkt[CMD_PKT_LEN] = {};
    std::memcpy(pkt + CMD_WORD_OFFSET, word, strnlen(word, CMD_WORD_BYTES));
    std::memcpy(pkt + CMD_LENGTH_OFFSET, length_text, strnlen(length_text, CMD_LENGTH_BYTES));
    return dwn_write_pkt(port, pkt, CMD_PKT_LEN);
}

}  // namespace

ConfigRecord config_wire_image()
{
    ConfigRecord image = current_config;
    image.rule_count = static_cast<std::uint16_t>(rules_count);
    image.implicit_action = rules_implicit_action;
    return image;
}

int dwn_download(const char* port)
{
    // 1. Whatever the device said after "download\n" is not part of the exchange.
    std::uint8_t drain[DRAIN_BYTES];
    read_port(port, drain, sizeof drain, DRAIN_TIMEOUT_MS);

    // Three command packets, and the data packets of the record and of the rules.
    const int rule_bytes = (rules_count < 0 ? 0 : rules_count) * RULE_RECORD_BYTES;
    PacketProgress progress(3 + dwn_packets_for(CONFIG_BYTES) + dwn_packets_for(rule_bytes));

    // 2-4. The configuration record, announced by its length.
    char length_text[CMD_LENGTH_BYTES + 1];
    std::snprintf(length_text, sizeof length_text, "%d", CONFIG_BYTES);
    int rc = write_command_pkt(port, "conf", length_text);
    if (rc != CMD_PKT_LEN) {
        out_printf("\a\aError: writing Configuration command failed: %d\n", rc);
        return -1;
    }
    const ConfigRecord image = config_wire_image();
    rc = dwn_write_file(port, &image, CONFIG_BYTES);
    if (rc != CONFIG_BYTES) {
        out_printf("\a\aError: writing Configuration file failed: %d\n", rc);
        return -2;
    }
    out_puts("Downloading Configuration succeeded\n");

    // 5-7. The rules: the count already travelled inside the configuration record.
    int count = image.rule_count;
    if (count > RULE_TABLE_RECORDS) {
        // The parser never stores more than the table holds; sending more would read
        // past the end of the table.
        out_printf("\a\aInternal Error: rule count %d exceeds %d\n", count, RULE_TABLE_RECORDS);
        return -3;
    }
    int block_bytes = count * RULE_RECORD_BYTES;
    std::snprintf(length_text, sizeof length_text, "%d", block_bytes);
    rc = write_command_pkt(port, "rules", length_text);
    if (rc != CMD_PKT_LEN) {
        out_printf("\a\aError: writing Rules command failed: %d\n", rc);
        return -3;
    }
    if (count > 0) {
        rc = dwn_write_file(port, rule_block(), block_bytes);
        if (rc != block_bytes) {
            out_printf("\a\aError: writing Rules file failed: %d\n", rc);
            return -4;
        }
    }
    out_puts("Downloading Rules succeeded\n");

    // 8. The finish packet ends the device's download receiver.
    rc = write_command_pkt(port, "-cestfini-", "");
    if (rc != CMD_PKT_LEN) {
        out_printf("\a\aError: error writing finish pkt: %d\n", rc);
        return -5;
    }
    return 0;
}

int download_command_from(std::FILE* in, const DownloadSession& session)
{
    if (!config_ready() && !confirmed(in, config_question)) return 1;
    if (!rules_ready() && !confirmed(in, rules_question)) return 1;

    if (write_port(session.port, download_text, sizeof download_text - 1) <= 0) {
        out_printf("\a\aError: wrote Download command, got error on port %s\n", session.port);
        return -6;
    }
    int rc = dwn_download(session.port);
    if (rc != 0) out_printf("\a\aError: Download failed: %d\n", rc);
    // The device has left its command interpreter for the download receiver, so the
    // connection is over whatever the outcome.
    session.end();
    return rc;
}

int download_command(const DownloadSession& session)
{
    return download_command_from(console_input(), session);
}

}  // namespace orvhost
