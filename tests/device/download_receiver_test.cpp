// orvsim's download receiver on its own: packets fed in as bytes, answers read back.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "download/crc16.h"
#include "download_packets.h"

using namespace orvhost;

namespace {

using orvsim::Bytes;
using orvsim::DownloadReceiver;

Bytes frame(const Bytes& payload)
{
    // The two leading bytes are the big-endian length of the whole packet, including themselves
    // and the CRC: a 17-byte payload gives 21, so p[0]=0 and p[1]=21.
    Bytes p(payload.size() + 4, 0);
    p[0] = static_cast<std::uint8_t>(p.size() >> 8);
    p[1] = static_cast<std::uint8_t>(p.size());
    std::memcpy(p.data() + 2, payload.data(), payload.size());
    // The CRC is computed over the whole packet with its two last bytes still zero, and is then
    // stored big-endian in those two bytes.
    std::uint16_t crc = crc16(0xFFFF, p.data(), p.size());
    p[p.size() - 2] = static_cast<std::uint8_t>(crc >> 8);
    p[p.size() - 1] = static_cast<std::uint8_t>(crc);
    return p;
}

Bytes command(const char* word, const char* length)
{
    // A command is 17 bytes: the word starts at offset 0 and the decimal length text at offset 12,
    // with zeros everywhere else.
    Bytes payload(17, 0);
    std::memcpy(payload.data(), word, std::strlen(word));
    std::memcpy(payload.data() + 12, length, std::strlen(length));
    return frame(payload);
}

// Feeds one packet a byte at a time, as a slow line would deliver it.
std::string feed(DownloadReceiver& r, const Bytes& pkt)
{
    std::string answers;
    for (std::uint8_t b : pkt) {
        Bytes a = r.feed(&b, 1);
        answers.append(a.begin(), a.end());
    }
    return answers;
}

}  // namespace

TEST(DownloadReceiver, BadCrcIsRefusedAndTheResentPacketTaken)
{
    DownloadReceiver r;
    Bytes rule(28);
    for (std::size_t i = 0; i < rule.size(); ++i) rule[i] = static_cast<std::uint8_t>(i + 1);

    // The sequence is conf, then rules announcing 28 bytes, then the rule data, then the closing
    // command.
    EXPECT_EQ(feed(r, command("conf", "")), "\x06");
    EXPECT_EQ(feed(r, command("rules", "28")), "\x06");
    Bytes damaged = frame(rule);
    // Flipping one bit inside the payload leaves the length intact but breaks the CRC, so the
    // packet is refused and has to be resent.
    damaged[10] ^= 0x01;
    EXPECT_EQ(feed(r, damaged), "\x15");
    EXPECT_EQ(feed(r, frame(rule)), "\x06");
    EXPECT_EQ(feed(r, command("-cestfini-", "")), "\x06");

    EXPECT_TRUE(r.finished());
    EXPECT_EQ(r.record().rules, rule);
    // Four packets were taken (conf, rules, data, end), but five were transmitted, since the
    // damaged one also counts.
    EXPECT_EQ(r.record().crc_errors, 1);
    EXPECT_EQ(r.record().packets, 4);
    EXPECT_EQ(r.record().transmissions, 5);
}

// What the host never sends is still answered, with NAK, and named in the report.
TEST(DownloadReceiver, ProtocolFaultsAreRefusedAndRecorded)
{
    struct Case {
        const char* what;
        Bytes pkt;
        const char* problem;
    };
    const Case cases[] = {
        {"data where a command belongs", frame(Bytes(10, 0x20)), "packet 1: a command packet must carry 17 bytes, got 10"},
        {"an unknown command", command("config", "178"), "packet 1: unknown command \"config\""},
        {"a length that is not decimal", command("conf", "17x"), "packet 1: length field is not decimal"},
        {"a length field beyond 64", Bytes{0x01, 0x00, 0x00}, "bad length field 256"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DownloadReceiver r;
        EXPECT_EQ(feed(r, c.pkt), "\x15");
        ASSERT_EQ(r.record().problems.size(), 1u);
        EXPECT_EQ(r.record().problems[0], c.problem);
        // In no fault case is a packet counted, and the report from describe_download contains the
        // same problem text.
        EXPECT_EQ(r.record().packets, 0);
        EXPECT_NE(orvsim::describe_download(r.record()).find(c.problem), std::string::npos);
    }
}
