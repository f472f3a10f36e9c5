// The wire trace of a whole session against orvsim: a connect, a download and a firmware
// update, traced by orvhost and logged by orvsim at the other end of the line. What the
// trace says went out must be what the device received, and what it says came in must be
// what the device sent: the same bytes, in the same order, at the same rates.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/device.h"
#include "support/hex_record.h"
#include "support/temp_dir.h"

namespace {

using testsupport::DeviceRun;

// The bytes of one direction of the trace, each with the rate the trace gave it.
struct Stream {
    std::string bytes;
    std::vector<std::uint32_t> rates;
};

// The hex bytes of a "write" or "read" line: the two-digit words after the colon, up to
// the quoted text.
std::string line_bytes(const std::string& line)
{
    std::string bytes;
    std::istringstream words(line.substr(line.find(':') + 1));
    std::string word;
    while (words >> word && word[0] != '"') bytes += static_cast<char>(std::stoi(word, nullptr, 16));
    return bytes;
}

std::vector<std::string> trace_events(const std::string& path)
{
    std::vector<std::string> events;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        // A Windows host writes its text file with CR LF line ends.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        events.push_back(line.substr(11));
    }
    return events;
}

// "write 9600 10: ..." or "read 9600 3 of 10, deadline: ..." lines of one direction.
Stream trace_stream(const std::vector<std::string>& events, const std::string& word)
{
    Stream s;
    for (const std::string& e : events) {
        if (e.rfind(word + " ", 0) != 0 || e.find(" failed") != std::string::npos) continue;
        std::uint32_t rate = static_cast<std::uint32_t>(std::stoul(e.substr(word.size() + 1)));
        std::string bytes = line_bytes(e);
        s.bytes += bytes;
        s.rates.insert(s.rates.end(), bytes.size(), rate);
    }
    return s;
}

// What orvsim logged of the same direction: everything that reached it (heard at the
// right rate or not), or everything it put on the line.
Stream sim_stream(const testsupport::SimLog& log, bool received)
{
    Stream s;
    for (const auto& entry : log.entries) {
        bool wanted = received ? (entry.kind == "rx" || entry.kind == "rx-lost") : entry.kind == "tx";
        if (!wanted) continue;
        s.bytes += entry.bytes;
        s.rates.insert(s.rates.end(), entry.bytes.size(), entry.baud);
    }
    return s;
}

std::size_t count_starting(const std::vector<std::string>& events, const std::string& prefix)
{
    std::size_t n = 0;
    for (const std::string& e : events) if (e.rfind(prefix, 0) == 0) ++n;
    return n;
}

TEST(WireTrace, MatchesWhatTheDeviceLoggedThroughConnectDownloadAndFirmware)
{
    const testsupport::TempDir dir("trace");
    std::vector<std::string> records = {testsupport::hex_record("020000040001"),
                                        testsupport::hex_record("0400000011223344"), ":00000001FF"};
    std::string trace = dir.file("wire.trace"), firmware = dir.write("fw.hex", testsupport::joined(records));

    testsupport::DeviceSession session({}, 1, {{"ORVHOST_TRACE", trace}});
    session.type("connect 1 19200\ndownload\ny\ny\nfirmware 1 " + firmware + "\ny\n\n");
    DeviceRun run = session.finish();
    ASSERT_NE(run.host.out.find("Firmware update succeeded!"), std::string::npos) << run.host.out;

    std::vector<std::string> events = trace_events(trace);
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[0], "trace orvhost");
    // The path is the device the port reached: the simulator's terminal through the COM
    // mapping, or the Win32 device name of the COM port.
    const char* wine = std::getenv("ORVHOST_TEST_WINEPREFIX");
    std::string path = wine != nullptr && *wine != '\0' ? "\\\\.\\COM1" : session.sim().slave_path();
    EXPECT_EQ(events[1], "open COM1 " + path + " 19200");

    Stream written = trace_stream(events, "write"), heard = sim_stream(run.log, true);
    EXPECT_EQ(written.bytes, heard.bytes);
    EXPECT_EQ(written.rates, heard.rates);
    Stream read = trace_stream(events, "read"), sent = sim_stream(run.log, false);
    EXPECT_EQ(read.bytes, sent.bytes);
    EXPECT_EQ(read.rates, sent.rates);

    // Every download packet decoded, its CRC correct and acknowledged; every record line
    // shown as sent with the loader's answer.
    std::size_t packets = count_starting(events, "download packet: ");
    EXPECT_GE(packets, 4u);
    for (const std::string& e : events) {
        if (e.rfind("download packet: ", 0) == 0) {
            EXPECT_NE(e.find(", CRC 0x"), std::string::npos) << e;
            EXPECT_NE(e.find(" correct, ACK"), std::string::npos) << e;
        }
    }
    std::vector<std::string> firmware_lines;
    for (const std::string& e : events) {
        if (e.rfind("firmware line ", 0) == 0) firmware_lines.push_back(e);
    }
    ASSERT_EQ(firmware_lines.size(), records.size());
    for (std::size_t i = 0; i < records.size(); ++i)
        EXPECT_EQ(firmware_lines[i],
                  "firmware line " + std::to_string(i + 1) + ": \"" + records[i] + "\", answer ACK");
    // The loader phase runs at its own rate, after a close and a reopen.
    EXPECT_EQ(count_starting(events, "open COM1 "), 3u);
    EXPECT_GE(count_starting(events, "close"), 3u);
}

}  // namespace
