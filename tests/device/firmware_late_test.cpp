// The firmware update against a loader whose answers come late: held past the 100 ms that
// orvhost waits for them, as a slow loader, a loaded machine or a USB adapter holds them.
// Whatever the timing, an update that reports success must have left the loader's memory
// exactly as the file describes it; the loader's memory is rebuilt from orvsim's report of
// every line it received and the answer it gave.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

#include "support/device.h"
#include "support/hex_record.h"

namespace {

using testsupport::DeviceRun;

const std::string loader_connected = "\a\nConnected at 19200\n\n\n";
const std::string succeeded = "\a\aFirmware update succeeded!\n";
const std::string failed = "Error: Firmware update failed!\n\tTry again!\n";
const std::string too_many = "\n\a\aError: maximum Firmware updating errors (10) encountered- aborting!\n";

std::string resend(const std::string& what, int line)
{
    return "\n\a\aError: Firmware updating error: " + what + " on Line " + std::to_string(line) + ", resending.\n";
}

std::string times(int n, const std::string& text)
{
    std::string out;
    for (int i = 0; i < n; ++i) out += text;
    return out;
}

// After a comment line: an extended linear address record, data records of 16 bytes, the
// end-of-file record. Record k is on line k + 1 of the file.
std::vector<std::string> image(int data_records)
{
    std::vector<std::string> lines = {testsupport::hex_record("020000040001")};
    for (int k = 0; k < data_records; ++k) {
        char body[64];
        std::snprintf(body, sizeof body, "10%04X00", k * 16);
        std::string text = body;
        for (int b = 0; b < 16; ++b) {
            char pair[3];
            std::snprintf(pair, sizeof pair, "%02X", (k * 13 + b * 5 + 1) & 0xFF);
            text += pair;
        }
        lines.push_back(testsupport::hex_record(text));
    }
    lines.push_back(":00000001FF");
    return lines;
}

// What a loader holds after taking these record lines in order: every data byte at its
// address, and whether the end-of-file record came.
struct Memory {
    std::map<std::uint32_t, int> bytes;
    bool complete = false;
    bool operator==(const Memory&) const = default;
};

int byte_at(const std::string& line, std::size_t i)
{
    return static_cast<int>(std::stoul(line.substr(1 + 2 * i, 2), nullptr, 16));
}

Memory memory_of(const std::vector<std::string>& lines)
{
    Memory m;
    std::uint32_t base = 0;
    for (const auto& line : lines) {
        int length = byte_at(line, 0);
        auto offset = static_cast<std::uint32_t>(byte_at(line, 1) * 256 + byte_at(line, 2));
        int type = byte_at(line, 3);
        if (type == 0) {
            for (int i = 0; i < length; ++i) m.bytes[base + offset + static_cast<std::uint32_t>(i)] = byte_at(line, 4 + static_cast<std::size_t>(i));
        } else if (type == 1) {
            m.complete = true;
        } else if (type == 2) {
            base = static_cast<std::uint32_t>(byte_at(line, 4) * 256 + byte_at(line, 5)) << 4;
        } else if (type == 4) {
            base = static_cast<std::uint32_t>(byte_at(line, 4) * 256 + byte_at(line, 5)) << 16;
        }
    }
    return m;
}

// The lines the loader acknowledged, from its report ("receipt K: record N: 0x06 ACK ...: LINE").
std::vector<std::string> acknowledged(const DeviceRun& run)
{
    std::vector<std::string> lines;
    for (const auto& entry : run.report.lines("loader lines")) {
        std::size_t text = entry.find(": :");
        if (text == std::string::npos) continue;
        if (entry.substr(0, text).find(": 0x06 ACK") != std::string::npos) lines.push_back(entry.substr(text + 2));
    }
    return lines;
}

// The console between the loader's connection and the ending, progress lines taken out.
std::string transfer_messages(const DeviceRun& run)
{
    std::string out;
    const std::string& text = run.host.out;
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] != '\r') {
            out += text[i++];
            continue;
        }
        std::size_t end = text.find_first_of("\r\n", i + 1);
        i = end == std::string::npos ? text.size() : end;
    }
    std::size_t from = out.find(loader_connected);
    if (from == std::string::npos) return "(no loader connection) " + out;
    from += loader_connected.size();
    std::size_t to = out.find("Disconnected\n", from);
    if (to == std::string::npos) return out.substr(from);
    // A transfer that reached the end of the file ends with a line feed of its own.
    if (out.find(succeeded, to) != std::string::npos && to > from) --to;
    return out.substr(from, to - from);
}

struct LateCase {
    const char* label;
    std::vector<std::string> sim;
    int data_records;
    bool success;
    // The messages of the transfer, exactly. With a timed_out_line, they follow at least
    // one "timed out" message for that line, however many the timing gives.
    std::string messages;
    int timed_out_line = 0;
};

void PrintTo(const LateCase& c, std::ostream* os) { *os << c.label; }

class FirmwareLate : public ::testing::TestWithParam<LateCase> {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/orvlate-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override
    {
        ::unlink((dir_ + "/fw.hex").c_str());
        ::rmdir(dir_.c_str());
    }
    std::string dir_;
};

// Each case holds back answers by 200 ms or more: past the 130 ms or so that orvhost's
// read of an answer lasts after a 43-character line on the instant line, yet well inside
// the time it then lets the line settle, unless the case says otherwise.
TEST_P(FirmwareLate, SuccessOnlyWithTheWholeImageStored)
{
    const LateCase& c = GetParam();
    std::vector<std::string> records = image(c.data_records);
    std::string path = dir_ + "/fw.hex";
    {
        std::ofstream file(path);
        file << "; test image\n";
        for (const auto& r : records) file << r << "\n";
    }
    DeviceRun run = testsupport::run_device(c.sim, "firmware 1 " + path + "\ny\n\n");

    bool reported_success = run.host.out.find(succeeded) != std::string::npos;
    Memory stored = memory_of(acknowledged(run));
    // The one thing that must never happen, whatever the case expects.
    if (reported_success) {
        EXPECT_TRUE(stored == memory_of(records)) << "success over a different image";
    }

    EXPECT_EQ(reported_success, c.success) << run.host.out;
    EXPECT_EQ(run.host.out.find(failed) != std::string::npos, !c.success) << run.host.out;
    std::string shown = transfer_messages(run);
    if (c.timed_out_line != 0) {
        std::string one = resend("timed out", c.timed_out_line);
        int timeouts = 0;
        while (shown.compare(0, one.size(), one) == 0) {
            shown.erase(0, one.size());
            ++timeouts;
        }
        EXPECT_GE(timeouts, 1);
    }
    EXPECT_EQ(shown, c.messages);
}

INSTANTIATE_TEST_SUITE_P(
    Loader, FirmwareLate,
    ::testing::Values(
        // The ACK of record line 3 is late; the line after it is refused once. Read one
        // line behind, that refusal would have been taken for the next line and the
        // refused line for accepted.
        LateCase{"late_ack_then_refused_line",
                 {"--loader-late", "3:200", "--loader-answer", "4:0x12"},
                 8,
                 true,
                 resend("timed out", 4) + resend("bad record checksum", 5)},
        // Three late lines, one of them late twice, and a refusal after them.
        LateCase{"several_late_answers",
                 {"--loader-late", "2:200,250", "--loader-late", "6:200", "--loader-late", "9:200",
                  "--loader-answer", "10:0x15"},
                 10,
                 true,
                 times(2, resend("timed out", 3)) + resend("timed out", 7) + resend("timed out", 10) +
                     resend("validation", 11)},
        // The refusal itself comes late: it is let go with the settling line, the copy
        // sent after it is taken, and a later refusal is still put on its own line.
        LateCase{"late_refusal",
                 {"--loader-answer", "3:0x12", "--loader-late", "3:200", "--loader-answer", "6:0x15"},
                 8,
                 true,
                 resend("timed out", 4) + resend("validation", 7)},
        // The loader took the end-of-file record and restarted into the new firmware, which
        // listens at 9600: the copies sent again go unanswered. The update fails, with the
        // whole image stored.
        LateCase{"end_of_file_record_answered_late",
                 {"--loader-late", "5:200", "--baud", "9600"},
                 3,
                 false,
                 times(9, resend("timed out", 6)) + too_many},
        // Held a second, past the settle window: copies sent meanwhile queue behind the
        // held one and the loader answers them all once it goes on. How many copies time
        // out depends on the timing; the image must come out whole.
        LateCase{"answer_later_than_the_settle_window",
                 {"--loader-late", "3:1000", "--loader-answer", "4:0x12"},
                 8,
                 true,
                 resend("bad record checksum", 5),
                 4}),
    [](const auto& test) { return std::string(test.param.label); });

}  // namespace
