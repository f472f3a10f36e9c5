/*
 * Tests dwn_write_pkt and dwn_write_file against the scripted port from fake_port.h. The tests
 * cover the packet framing, how each answer byte or silence sets the result and the number of
 * transmissions, the trace line for each transmission, the argument checks, and the split of a
 * buffer into packets. The fixture resets the device before each test, and each loop over cases
 * resets again, so every case starts with no writes and no reads recorded. Checks are made on what
 * the port recorded, not on return values alone.
 */
#include "console/console.h"
#include "download/crc16.h"
#include "download/packets.h"
#include "fake_port.h"
#include "serial/trace.h"
#include "support/temp_dir.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace orvhost {

namespace {

using fake::Bytes;

const std::string ACK(1, '\x06');
const std::string NAK(1, '\x15');

// A count of zero or less gives an empty string.
std::string repeat(const std::string& s, int n)
{
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// The "conf" command packet as its caller hands it over: payload only.
Bytes conf_command_unframed()
{
    // The 17-byte payload sits between a 2-byte length field and a 2-byte CRC, left zero here for
    // dwn_write_pkt to fill in.
    Bytes pkt(21, 0);
    const char* text = "conf";
    for (std::size_t i = 0; i < 4; ++i) pkt[2 + i] = static_cast<std::uint8_t>(text[i]);
    pkt[14] = '1';
    pkt[15] = '7';
    pkt[16] = '8';
    return pkt;
}

// The same 21 bytes as they must leave the port, with the length field at the front and the CRC at
// the end filled in.
const Bytes conf_command_on_wire = {0x00, 0x15, 0x63, 0x6F, 0x6E, 0x66, 0x00, 0x00, 0x00, 0x00, 0x00,
                                    0x00, 0x00, 0x00, 0x31, 0x37, 0x38, 0x00, 0x00, 0x4F, 0xED};

class Packets : public ::testing::Test {
protected:
    void SetUp() override { fake::reset(); }
};

}  // namespace

TEST_F(Packets, FramesTheConfCommandByteForByte)
{
    Bytes pkt = conf_command_unframed();
    // After reset the answer script is empty and ack_after_script is true, so the one-byte read
    // gets an ACK.
    EXPECT_EQ(dwn_write_pkt("COM7", pkt.data(), 21), 21);
    ASSERT_EQ(fake::port.writes.size(), 1u);
    EXPECT_EQ(fake::port.writes[0], conf_command_on_wire);
    ASSERT_EQ(fake::port.reads.size(), 1u);
    EXPECT_EQ(fake::port.reads[0].size, 1u);
    EXPECT_EQ(fake::port.reads[0].timeout_ms, 5000);
}

// Each script of answers: the result, how often the packet went out, and the message.
TEST_F(Packets, AnswersDecideResultAndRetransmissions)
{
    struct Case {
        std::string answers;
        bool silent_after;
        int result;
        std::size_t transmissions;
        std::string message;
    };
    // A NAK brings one more send, up to five sends in all. Five NAKs give -6 with no sixth send.
    // Silence gives -4 and prints the read result 0. Any other byte gives -5 and prints that byte
    // in hex.
    const Case cases[] = {
        {ACK, false, 21, 1, ""},
        {NAK + ACK, false, 21, 2, ""},
        {repeat(NAK, 4) + ACK, false, 21, 5, ""},
        {repeat(NAK, 5), true, -6, 5, ""},
        {std::string(1, '\0'), false, -5, 1, "\a\aError: reading ack or nak: got 0x00\n"},
        {"A", false, -5, 1, "\a\aError: reading ack or nak: got 0x41\n"},
        {NAK + "\xff", false, -5, 2, "\a\aError: reading ack or nak: got 0xff\n"},
        {"", true, -4, 1, "\a\aError: reading ack or nak: 0\n"},
        {NAK, true, -4, 2, "\a\aError: reading ack or nak: 0\n"},
    };
    for (const auto& c : cases) {
        fake::reset();
        fake::port.answers = c.answers;
        fake::port.ack_after_script = !c.silent_after;
        Bytes pkt = conf_command_unframed();
        CapturedOutput captured;
        int rc = dwn_write_pkt("COM7", pkt.data(), 21);
        std::string out = captured.out();
        SCOPED_TRACE(testing::PrintToString(c.answers));
        EXPECT_EQ(rc, c.result);
        EXPECT_EQ(out, c.message);
        ASSERT_EQ(fake::port.writes.size(), c.transmissions);
        // A NAK gets the very same bytes again, and nothing follows a failure.
        for (const auto& sent : fake::port.writes) EXPECT_EQ(sent, conf_command_on_wire);
        // There is one one-byte read per transmission, so no read follows the fifth NAK.
        EXPECT_EQ(fake::port.reads.size(), c.transmissions);
    }
}

// With a trace running, each transmission gets a decoded line: the length field, the
// payload, the CRC checked against the packet, and what the device answered.
TEST_F(Packets, TraceDecodesEachTransmissionWithItsAnswer)
{
    const testsupport::TempDir dir("packets");
    const std::string path = dir.file("trace");
    ASSERT_EQ(trace_start(path.c_str()), 0);
    // The part of each trace line that comes before the answer, identical for every transmission
    // of this packet.
    const std::string decoded = "download packet: length 21, payload 17: 63 6f 6e 66 00 00 00 00 00 00 00 00 31 37 "
                                "38 00 00 \"conf\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00178\\x00\\x00\", CRC 0x4fed correct, ";
    // The NAK-then-ACK script gives two trace lines and "A" gives one. The silent run after this
    // loop adds the "no answer" line.
    for (const char* answers : {"\x15\x06", "A"}) {
        fake::reset();
        fake::port.answers = answers;
        Bytes pkt = conf_command_unframed();
        CapturedOutput quiet;
        dwn_write_pkt("COM7", pkt.data(), 21);
    }
    fake::reset();
    fake::port.ack_after_script = false;
    Bytes pkt = conf_command_unframed();
    {
        CapturedOutput quiet;
        dwn_write_pkt("COM7", pkt.data(), 21);
    }
    trace_stop();

    std::vector<std::string> notes;
    std::ifstream in(path);
    // The first 11 characters of each line are dropped before comparing. A line shorter than that
    // would make substr throw.
    for (std::string line; std::getline(in, line);) notes.push_back(line.substr(11));
    EXPECT_EQ(notes, (std::vector<std::string>{"trace orvhost", decoded + "NAK", decoded + "ACK",
                                               decoded + "answer 0x41", decoded + "no answer", "trace end"}));
}

// A negative length must be refused like a short one: taken as unsigned it would pass and
// the CRC would land before the start of this 4-byte buffer (the sanitizers see that).
TEST_F(Packets, RefusesBadArgumentsBeforeSendingAnything)
{
    struct Case {
        bool null_buffer;
        int len;
        int result;
        const char* message;
    };
    // The null check comes first, so a null buffer with a valid length gives -1. Every length
    // below 5, negative ones included, gives -2.
    const Case cases[] = {
        {true, 21, -1, "dwn_write_pkt: argument ptr pp is null\n"},
        {false, 4, -2, "dwn_write_pkt: argument len < 5\n"},
        {false, 0, -2, "dwn_write_pkt: argument len < 5\n"},
        {false, -1, -2, "dwn_write_pkt: argument len < 5\n"},
        {false, INT_MIN, -2, "dwn_write_pkt: argument len < 5\n"},
    };
    for (const auto& c : cases) {
        fake::reset();
        std::uint8_t small[4] = {1, 2, 3, 4};
        CapturedOutput captured;
        int rc = dwn_write_pkt("COM7", c.null_buffer ? nullptr : small, c.len);
        std::string out = captured.out();
        SCOPED_TRACE(c.len);
        EXPECT_EQ(rc, c.result);
        EXPECT_EQ(out, c.message);
        EXPECT_EQ(fake::port.write_calls, 0);
        // The caller's buffer must come back unchanged, even though the framing writes into a
        // packet.
        EXPECT_EQ(Bytes(small, small + 4), (Bytes{1, 2, 3, 4}));
    }
}

TEST_F(Packets, FailedWriteEndsWithoutWaitingForAnAnswer)
{
    // With failing_write 0, the first write_port returns -3, and dwn_write_pkt passes that -3 on
    // without a read.
    fake::port.failing_write = 0;
    Bytes pkt = conf_command_unframed();
    CapturedOutput captured;
    int rc = dwn_write_pkt("COM7", pkt.data(), 21);
    EXPECT_EQ(captured.out(), "\a\aError: writing pkt\n");
    EXPECT_EQ(rc, -3);
    EXPECT_TRUE(fake::port.reads.empty());
}

// The smallest packet, and a long one whose length field uses its high byte.
TEST_F(Packets, LengthFieldIsBigEndianAndCrcChecksToZero)
{
    // 300 needs the high byte: 300 >> 8 is 1 and 300 & 0xFF is 44.
    for (int len : {5, 300}) {
        fake::reset();
        Bytes pkt(static_cast<std::size_t>(len), 0x5A);
        ASSERT_EQ(dwn_write_pkt("COM7", pkt.data(), len), len);
        const Bytes& sent = fake::port.writes.at(0);
        ASSERT_EQ(sent.size(), static_cast<std::size_t>(len));
        EXPECT_EQ(sent[0], len >> 8);
        EXPECT_EQ(sent[1], len & 0xFF);
        // A CRC run from 0xFFFF over the whole packet, its own CRC included, comes out as 0.
        EXPECT_EQ(crc16(0xFFFF, sent.data(), sent.size()), 0);
    }
}

// Packet lengths for buffers of several sizes; the payloads put together give the source.
TEST_F(Packets, FileGoesOutInChunksOfSixtyInSourceOrder)
{
    struct Case {
        int len;
        std::vector<std::size_t> packet_lengths;
    };
    // 1400 bytes is the 50 * 28 rule table. That is 23 chunks of 60 (1380 bytes) plus 20 left
    // over, and each packet adds 4 bytes: 23 of 64 and one of 24.
    std::vector<std::size_t> rules50(23, 64);
    rules50.push_back(24);
    // Here 178 is 60 + 60 + 58, giving 64, 64, 62. Also, 61 gives a full packet plus a 1-byte one
    // of length 5.
    const Case cases[] = {
        {178, {64, 64, 62}},
        {60, {64}},
        {61, {64, 5}},
        {1, {5}},
        {1400, rules50},
    };
    for (const auto& c : cases) {
        fake::reset();
        Bytes source(static_cast<std::size_t>(c.len));
        // The pattern varies by position, so a chunk out of order or dropped would change joined.
        for (std::size_t i = 0; i < source.size(); ++i) source[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
        SCOPED_TRACE(c.len);
        EXPECT_EQ(dwn_write_file("COM7", source.data(), c.len), c.len);
        Bytes joined;
        std::vector<std::size_t> lengths;
        for (const auto& pkt : fake::port.writes) {
            lengths.push_back(pkt.size());
            EXPECT_EQ(crc16(0xFFFF, pkt.data(), pkt.size()), 0);
            EXPECT_EQ((pkt[0] << 8) | pkt[1], static_cast<int>(pkt.size()));
            // Two length bytes at the front and two CRC bytes at the end are stripped, leaving the
            // payload.
            joined.insert(joined.end(), pkt.begin() + 2, pkt.end() - 2);
        }
        EXPECT_EQ(lengths, c.packet_lengths);
        EXPECT_EQ(joined, source);
    }
}

TEST_F(Packets, FileRefusesBadArguments)
{
    struct Case {
        bool null_source;
        int len;
        int result;
        const char* message;
    };
    // The null check comes first, and any length of 0 or below gives -2.
    const Case cases[] = {
        {true, 10, -1, "dwn_write_file: argument ptr bp is null\n"},
        {false, 0, -2, "dwn_write_file: argument len < 1\n"},
        {false, -60, -2, "dwn_write_file: argument len < 1\n"},
    };
    const std::uint8_t source[10] = {};
    for (const auto& c : cases) {
        fake::reset();
        CapturedOutput captured;
        int rc = dwn_write_file("COM7", c.null_source ? nullptr : source, c.len);
        EXPECT_EQ(captured.out(), c.message);
        EXPECT_EQ(rc, c.result);
        EXPECT_EQ(fake::port.write_calls, 0);
    }
}

// A packet that fails stops the buffer at once; what was acknowledged stays sent.
TEST_F(Packets, FailedDataPacketEndsTheFile)
{
    struct Case {
        std::string answers;
        std::size_t transmissions;
        std::string message;
    };
    // Cases: the second packet NAKed five times (6 sends in all); silence at the first packet; and
    // '?' answering the third packet. Each prints the packet error and then "writing data pkt"
    // with that code.
    const Case cases[] = {
        {ACK + repeat(NAK, 5), 6, "\a\aError: writing data pkt: -6\n"},
        {"", 1, "\a\aError: reading ack or nak: 0\n\a\aError: writing data pkt: -4\n"},
        {ACK + ACK + "?", 3, "\a\aError: reading ack or nak: got 0x3f\n\a\aError: writing data pkt: -5\n"},
    };
    const Bytes source(178, 0xA5);
    for (const auto& c : cases) {
        fake::reset();
        fake::port.answers = c.answers;
        fake::port.ack_after_script = false;
        CapturedOutput captured;
        int rc = dwn_write_file("COM7", source.data(), 178);
        EXPECT_EQ(captured.out(), c.message);
        // Whatever the packet's own code, dwn_write_file returns -3.
        EXPECT_EQ(rc, -3);
        EXPECT_EQ(fake::port.writes.size(), c.transmissions);
    }
}

}  // namespace orvhost
