// The firmware command against orvsim's loader over a pseudo-terminal: what the console
// shows, the bytes at each phase and rate, and the image the device kept.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/device.h"
#include "support/hex_record.h"
#include "support/temp_dir.h"

namespace {

using testsupport::DeviceRun;

// Every console text below is compared byte for byte, bells and line feeds included, so a change
// to orvhost's wording has to be made here too.
const std::string question =
    "\a\aWARNING! This will alter the Orvandelle firmware!\nDo you want to continue (n or y)? [n]: ";
const std::string warning =
    "\n\a\aWARNING! The Orvandelle Firmware is about to be updated!\nThis will take less than 5 minutes.\n"
    "Do NOT interrupt the process once started!\nIf power is interrupted during this process you may not be able\n"
    "to communicate with the Orvandelle due to firmware corruption.\n"
    "If this happens correct the power problem and restart this entire process.\n\n"
    "Type the Enter key when you are ready to continue...";
// NoIdentifierAcknowledgement expects only this text up to its first line feed before its error,
// so the two further line feeds appear only once the identifier has been answered.
const std::string loader_connected = "\a\nConnected at 19200\n\n\n";
const std::string succeeded = "\a\aFirmware update succeeded!\n\nDon't forget to Configure Operating Parameters, "
                              "Process Rules\nand Download these to the Orvandelle!\n";
const std::string failed = "Error: Firmware update failed!\n\tTry again!\n";
// The nine bytes the loader must receive right after the sync byte, with no separator before the
// first record.
const std::string identifier = "OrvDel1.0";

using testsupport::hex_record;

// An image of `records` record lines after a comment line: data records, then the
// end-of-file record. Record k is on line k + 1 of the file.
std::vector<std::string> image_records(int records)
{
    std::vector<std::string> lines;
    // k + 1 < records leaves the last slot for the end-of-file record: records of 5 gives four
    // data records and the end-of-file record, and records of 1 or less gives the end-of-file
    // record alone.
    for (int k = 0; k + 1 < records; ++k) {
        char body[64];
        // Twelve data bytes per record at address k * 12, so record k = 2 starts with "0C001800".
        std::snprintf(body, sizeof body, "0C%04X00", k * 12);
        std::string data;
        for (int b = 0; b < 12; ++b) {
            char pair[3];
            // Masking keeps each data byte to two hex digits; pair holds those two digits and the
            // terminator.
            std::snprintf(pair, sizeof pair, "%02X", (k * 7 + b) & 0xFF);
            data += pair;
        }
        lines.push_back(hex_record(body + data));
    }
    lines.push_back(":00000001FF");
    return lines;
}

class Firmware : public ::testing::Test {
protected:
    // Writes the firmware file (a comment line, then the records) and runs the update;
    // "disconnect" afterwards shows that no device connection was left open.
    DeviceRun update(const std::vector<std::string>& records, std::vector<std::string> sim_options = {},
                     const std::string& enter_line = "\n")
    {
        return update_file("; test image\n" + testsupport::joined(records), std::move(sim_options), enter_line);
    }

    // The same with the whole firmware file given as its bytes.
    DeviceRun update_file(const std::string& bytes, std::vector<std::string> sim_options = {},
                          const std::string& enter_line = "\n")
    {
        std::string path = dir_.write("fw.hex", bytes);
        // sim_options is a copy, so the caller's list is untouched; --image names the file where
        // orvsim keeps the image it accepted, which received_image reads back.
        sim_options.insert(sim_options.end(), {"--image", image_path_});
        // The typed lines answer, in order, the continue question with y, the Enter request with
        // enter_line, and then the command prompt with disconnect.
        return testsupport::run_device(sim_options, "firmware 1 " + path + "\ny\n" + enter_line + "disconnect\n");
    }

    std::string received_image() const { return dir_.read("received.hex"); }

    testsupport::TempDir dir_{"firmware"};
    // Members are built in declaration order, so dir_ already exists when this path is taken from
    // it.
    std::string image_path_ = dir_.file("received.hex");
};

// The console from the first prompt on.
std::string session(const DeviceRun& run)
{
    // 9 is the length of "Command> ". Without any prompt the whole output is returned, so a
    // failing comparison still shows everything.
    auto start = run.host.out.find("Command> ");
    return start == std::string::npos ? run.host.out : run.host.out.substr(start + 9);
}

// The console with every progress line taken out (from its carriage return up to the
// next line feed or carriage return), and the progress lines themselves.
std::string without_progress(const std::string& text, std::vector<std::string>* progress = nullptr)
{
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] != '\r') {
            out += text[i++];
            continue;
        }
        // The terminating character is left in place: a line feed is copied on the next pass, and
        // another carriage return starts the next progress line. For "a\rXX\rYY\nb" the result is
        // "a\nb" and progress gets "\rXX" and "\rYY".
        std::size_t end = text.find_first_of("\r\n", i + 1);
        // A progress line still open at the end of the text runs to that end.
        if (end == std::string::npos) end = text.size();
        if (progress != nullptr) progress->push_back(text.substr(i, end - i));
        i = end;
    }
    return out;
}

// The bytes the loader sees for these records: each line ends in one carriage return, whatever
// line ending the file used.
std::string record_bytes(const std::vector<std::string>& records)
{
    std::string bytes;
    for (const auto& r : records) bytes += r + "\r";
    return bytes;
}

TEST_F(Firmware, CleanUpdateSendsEachPhaseAtItsRateAndTheDeviceKeepsTheImage)
{
    auto records = image_records(5);
    DeviceRun run = update(records);
    std::vector<std::string> progress;
    // No resend or error text appears between the connection and the disconnect.
    EXPECT_EQ(without_progress(session(run), &progress),
              question + warning + loader_connected + "\nDisconnected\n" + succeeded +
                  "Command> \a\aError: not Connected!\nCommand> \n");

    // One progress line per acknowledged record; the last one is complete.
    ASSERT_EQ(progress.size(), records.size());
    // With five records the first acknowledgment shows 20.0% and the fifth 100.0% with 0s left;
    // each entry keeps its leading carriage return.
    EXPECT_TRUE(std::regex_match(progress.back(), std::regex("\r +[0-9]+s TTC   0s 100\\.0%={59}")))
        << progress.back();
    EXPECT_TRUE(std::regex_match(progress[0], std::regex("\r +[0-9]+s TTC +[0-9]+s 20\\.0% ={11}"))) << progress[0];

    // At 9600 baud the interrupt and the reset; at 19200 the sync, the nine-byte
    // identifier with nothing after it, and each record line with one carriage return.
    EXPECT_EQ(run.log.received("interpreter"), "\x03\nreset\n");
    EXPECT_EQ(run.log.received_rates("interpreter"), std::vector<std::uint32_t>{9600});
    EXPECT_EQ(run.log.received("loader"), "\x16" + identifier + record_bytes(records));
    EXPECT_EQ(run.log.received_rates("loader"), std::vector<std::uint32_t>{19200});
    // Before one acknowledgment per record the loader sends three bytes: the prompt, then one
    // answer to the sync and one to the identifier, which the tests for a missing prompt, sync
    // answer and identifier answer each take away.
    EXPECT_EQ(run.log.sent("loader"), "\x05\x06\x06" + std::string(records.size(), '\x06'));
    EXPECT_EQ(run.log.bytes("rx-lost"), "");

    std::string expected_image;
    // The device keeps the records one per line feed, without the file's comment line.
    for (const auto& r : records) expected_image += r + "\n";
    EXPECT_EQ(received_image(), expected_image);
    EXPECT_EQ(run.host.status, 1);
}

// An image of `data_records` data records of `size` bytes each, at consecutive addresses,
// then the end-of-file record.
std::vector<std::string> image_of(int data_records, int size)
{
    std::vector<std::string> lines;
    for (int k = 0; k < data_records; ++k) {
        char head[16];
        // size goes in as the two-digit record length (128 gives 80), and the address wraps at 16
        // bits.
        std::snprintf(head, sizeof head, "%02X%04X00", size, (k * size) & 0xFFFF);
        std::string body = head;
        for (int b = 0; b < size; ++b) {
            char pair[3];
            std::snprintf(pair, sizeof pair, "%02X", (k * 31 + b * 7) & 0xFF);
            body += pair;
        }
        lines.push_back(testsupport::hex_record(body));
    }
    lines.push_back(":00000001FF");
    return lines;
}

// On a line that keeps time a record line takes its length in character times to reach
// the loader, before the loader can answer at all. The update must still go through
// without a single resend, and the device must keep exactly the image: 4 KiB in
// 16-byte records, and records of the longest length the file may hold (268 characters,
// 140 ms at 19200, longer than the answer's own allowance).
TEST_F(Firmware, PacedLineTakesTheWholeImageWithoutResends)
{
    for (int size : {16, 128}) {
        SCOPED_TRACE(size);
        // 256 records of 16 bytes make the 4 KiB; 4 records of 128 bytes give the longest lines.
        // Each list also holds the end-of-file record, so 257 and 5 acknowledgments are expected.
        auto records = image_of(size == 16 ? 256 : 4, size);
        DeviceRun run = update(records, {testsupport::LINE_TIME});
        std::string shown = without_progress(session(run));
        // The connection text running straight into the disconnect means no error message came
        // between them.
        EXPECT_NE(shown.find(loader_connected + "\nDisconnected\n" + succeeded), std::string::npos) << shown;
        EXPECT_EQ(shown.find("resending"), std::string::npos) << shown;
        EXPECT_EQ(run.log.received("loader"), "\x16" + identifier + record_bytes(records));
        EXPECT_EQ(run.log.sent("loader"), "\x05\x06\x06" + std::string(records.size(), '\x06'));
        std::string expected_image;
        for (const auto& r : records) expected_image += r + "\n";
        EXPECT_EQ(received_image(), expected_image);
        EXPECT_EQ(run.log.bytes("rx-lost"), "");
    }
}

TEST_F(Firmware, BadChecksumAnswerResendsTheLineOnce)
{
    auto records = image_records(4);
    DeviceRun run = update(records, {"--loader-answer", "1:0x12"});
    EXPECT_EQ(without_progress(session(run)),
              question + warning + loader_connected +
                  "\n\a\aError: Firmware updating error: bad record checksum on Line 2, resending.\n"
                  "\nDisconnected\n" +
                  succeeded + "Command> \a\aError: not Connected!\nCommand> \n");
    // The first record arrives twice, once answered with the bad checksum and once after the
    // resend, then all records follow in order.
    EXPECT_EQ(run.log.received("loader"), "\x16" + identifier + records[0] + "\r" + record_bytes(records));
    std::string expected_image;
    for (const auto& r : records) expected_image += r + "\n";
    // The resent line is kept only once.
    EXPECT_EQ(received_image(), expected_image);
}

// One loader behaviour for ResendOrAbort: the orvsim options, the text expected between the
// connection and the ending, and whether the update ends in success.
struct AnswerCase {
    const char* label;
    std::vector<std::string> sim;
    std::string messages;  // between the loader's connection and the ending
    bool success;
};

// Lets gtest print a failing case by its label instead of its raw bytes.
void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.label; }

std::string resend(const std::string& what, int line)
{
    return "\n\a\aError: Firmware updating error: " + what + " on Line " + std::to_string(line) + ", resending.\n";
}
std::string abort_on(const std::string& what, int line)
{
    return "\n\a\aError: Firmware updating error: " + what + " on Line " + std::to_string(line) + "- aborting!\n";
}
const std::string too_many = "\n\a\aError: maximum Firmware updating errors (10) encountered- aborting!\n";

std::string nine_spread()
{
    return resend("bad record checksum", 2) + resend("didn't get start character", 3) + resend("validation", 4) +
           resend("timed out", 5) + resend("unknown (0x9c)", 6) + resend("bad record checksum", 7) +
           resend("bad record checksum", 8) + resend("validation", 9) + resend("validation", 10);
}
// Each pair gives a record number and the loader's answer to it; record n sits on file line n + 1.
const std::vector<std::string> nine_options = {
    "--loader-answer", "1:0x12", "--loader-answer", "2:0x11", "--loader-answer", "3:0x15",
    "--loader-answer", "4:0",    "--loader-answer", "5:0x9c", "--loader-answer", "6:0x12",
    "--loader-answer", "7:0x12", "--loader-answer", "8:0x15", "--loader-answer", "9:0x15"};

// a is taken by value, so the shared nine_options stays unchanged when a case extends it.
std::vector<std::string> plus(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class FirmwareAnswers : public Firmware, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(FirmwareAnswers, ResendOrAbort)
{
    const AnswerCase& c = GetParam();
    DeviceRun run = update(image_records(12), c.sim);
    // A successful ending starts with a line feed, a failed one does not.
    std::string ending = c.success ? "\nDisconnected\n" + succeeded : "Disconnected\n" + failed;
    EXPECT_EQ(without_progress(session(run)), question + warning + loader_connected + c.messages + ending +
                                                  "Command> \a\aError: not Connected!\nCommand> \n");
}

INSTANTIATE_TEST_SUITE_P(
    Loader, FirmwareAnswers,
    ::testing::Values(
        AnswerCase{"unknown_byte", {"--loader-answer", "3:0x9c"}, resend("unknown (0x9c)", 4), true},
        AnswerCase{"buffer_full", {"--loader-answer", "3:0x17"}, abort_on("buffer full", 4), false},
        AnswerCase{"fatal", {"--loader-answer", "5:0x18"}, abort_on("fatal", 6), false},
        AnswerCase{"nine_failures_spread_still_finish", nine_options, nine_spread(), true},
        AnswerCase{"tenth_failure_aborts_even_as_buffer_full", plus(nine_options, {"--loader-answer", "10:0x17"}),
                   nine_spread() + too_many, false},
        AnswerCase{"tenth_failure_aborts_even_as_fatal", plus(nine_options, {"--loader-answer", "12:0x18"}),
                   nine_spread() + too_many, false},
        AnswerCase{"silent_loader",
                   {"--loader-answer", "2:0,0,0,0,0,0,0,0,0,0"},
                   resend("timed out", 3) + resend("timed out", 3) + resend("timed out", 3) +
                       resend("timed out", 3) + resend("timed out", 3) + resend("timed out", 3) +
                       resend("timed out", 3) + resend("timed out", 3) + resend("timed out", 3) + too_many,
                   false}),
    [](const auto& test) { return std::string(test.param.label); });

TEST_F(Firmware, ChatterBeforeTheInterruptIsDrainedAway)
{
    auto records = image_records(3);
    DeviceRun run = update(records, {"--chatter"});
    EXPECT_EQ(without_progress(session(run)), question + warning + loader_connected + "\nDisconnected\n" +
                                                  succeeded + "Command> \a\aError: not Connected!\nCommand> \n");
    // The chatter changes neither the console nor the bytes the loader receives.
    EXPECT_EQ(run.log.received("loader"), "\x16" + identifier + record_bytes(records));
}

TEST_F(Firmware, TheRestOfAnOverlongEnterLineIsNeverACommand)
{
    // 1023 characters are the Enter request's line; without the rest thrown away, "x"
    // would end the program before "disconnect".
    DeviceRun run = update(image_records(2), {}, std::string(1023, ' ') + "x\n");
    // Only the tail is checked: the success message followed by the refused disconnect shows that
    // "x" never ran as a command.
    EXPECT_NE(without_progress(session(run)).find(succeeded + "Command> \a\aError: not Connected!\nCommand> \n"),
              std::string::npos)
        << session(run);
    EXPECT_EQ(run.host.status, 1);
}

TEST_F(Firmware, NoSyncAcknowledgementShowsEveryReplyPosition)
{
    DeviceRun run = update(image_records(2), {"--loader-no-sync-ack"});
    // The dump shows twenty reply positions: the one byte read, then nineteen empty ones.
    std::string positions = "[15] ";
    for (int i = 0; i < 19; ++i) positions += "[00] ";
    EXPECT_EQ(session(run), question + warning +
                                "\n\a\aError: did not synchronize with the Orvandelle!\n"
                                "\nRead #1 got 1 char\nRead #2 got 0 chars:\n" +
                                positions + "\nDisconnected\n" + failed +
                                "Command> \a\aError: not Connected!\nCommand> \n");
    // Only the sync byte reached the loader; the identifier is not sent without the sync's answer.
    EXPECT_EQ(run.log.received("loader"), "\x16");
}

TEST_F(Firmware, NoIdentifierAcknowledgement)
{
    DeviceRun run = update(image_records(2), {"--loader-no-id-ack"});
    std::string positions = "[15] ";
    for (int i = 0; i < 19; ++i) positions += "[00] ";
    EXPECT_EQ(session(run), question + warning + "\a\nConnected at 19200\n" +
                                "\n\a\aError: did not receive OrvDel identifier acknowledgement!\n"
                                "\nRead #1 got 1 char\nRead #2 got 0 chars:\n" +
                                positions + "\nDisconnected\n" + failed +
                                "Command> \a\aError: not Connected!\nCommand> \n");
    // The identifier went out, but no record followed it.
    EXPECT_EQ(run.log.received("loader"), "\x16" + identifier);
}

TEST_F(Firmware, NoLoaderPromptAfterTwentySeconds)
{
    DeviceRun run = update(image_records(2), {"--loader-no-enq"});
    // When both reads got nothing, no positions are dumped.
    EXPECT_EQ(session(run), question + warning +
                                "\n\a\aError: did not receive the Orvandelle Firmware prompt!\n"
                                "\nRead #1 got 0 chars\nRead #2 got 0 chars:\n\nDisconnected\n" +
                                failed + "Command> \a\aError: not Connected!\nCommand> \n");
    // Without the prompt, nothing at all is sent to the loader.
    EXPECT_EQ(run.log.received("loader"), "");
}

TEST_F(Firmware, HangUpDuringTheTransferIsAFatalReadError)
{
    DeviceRun run = update(image_records(6), {"--loader-hangup-at", "3"});
    // A failed read ends orvhost with status 3 and its message on the error stream, before any
    // disconnect is shown.
    EXPECT_EQ(run.host.status, 3);
    EXPECT_NE(run.host.err.find("\a\aError: could not read on COM port COM1: "), std::string::npos) << run.host.err;
    EXPECT_EQ(session(run).find("Disconnected"), std::string::npos);
}

TEST_F(Firmware, AByteOrderMarkHidesNoRecordFromTheDevice)
{
    // As a Windows editor saves it: a byte order mark, the address record on line 1, CRLF.
    std::vector<std::string> records = image_records(4);
    // The address record goes first, so it is the line that carries the byte order mark.
    records.insert(records.begin(), hex_record("02000004" + std::string("0800")));
    std::string text = "\xEF\xBB\xBF";
    for (const auto& r : records) text += r + "\r\n";
    DeviceRun run = update_file(text);
    EXPECT_NE(session(run).find(succeeded), std::string::npos) << session(run);
    // The loader gets the address record without the mark, and every line ends in a single
    // carriage return despite the file's CRLF.
    EXPECT_EQ(run.log.received("loader"), "\x16" + identifier + record_bytes(records));
    std::string expected_image;
    for (const auto& r : records) expected_image += r + "\n";
    EXPECT_EQ(received_image(), expected_image);
}

TEST_F(Firmware, AnIndentedRecordLineIsRefusedBeforeTheDeviceIsTouched)
{
    DeviceRun run = update({image_records(2)[0], "  :00000001FF"});
    EXPECT_EQ(session(run), question +
                                "\a\aError: record start ':' not in column 1 for line 3 in Firmware file!\n"
                                "\a\aError: Firmware file has some kind of error!\n" +
                                failed + "Command> Command> \a\aError: not Connected!\nCommand> \n");
    // An empty log: the file is checked before any byte, even the interrupt, goes to the device.
    EXPECT_EQ(run.log.entries.size(), 0u);
}

TEST_F(Firmware, FileThatFailsVerificationNeverReachesTheDevice)
{
    // A lone end-of-file record whose checksum differs from the "FF" that image_records uses.
    DeviceRun run = update({":00000001FE"});
    EXPECT_EQ(session(run), question +
                                "\a\aError: checksum mismatch (0xff) for line 2 in Firmware file!\n"
                                "\a\aError: Firmware file has some kind of error!\n" +
                                // The line meant for the Enter request reaches the prompt.
                                failed + "Command> Command> \a\aError: not Connected!\nCommand> \n");
    EXPECT_EQ(run.log.entries.size(), 0u);
}

}  // namespace
