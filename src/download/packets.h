// The download packets: a big-endian length field, the payload, and a CRC-16, each packet
// answered by the device with one byte before the next is sent.
#pragma once

#include <cstdint>

namespace orvhost {

constexpr std::uint8_t DWN_ACK = 0x06;
constexpr std::uint8_t DWN_NAK = 0x15;

constexpr int DWN_MIN_PKT = 5;           // length field, one payload byte, CRC
constexpr int DWN_MAX_DATA = 60;         // payload bytes of one data packet
constexpr int DWN_MAX_PKT = DWN_MAX_DATA + 4;
constexpr int DWN_ATTEMPTS = 5;          // transmissions of one packet, the first included
constexpr int DWN_ANSWER_TIMEOUT_MS = 5000;

// Sends on port the len bytes of pp (payload already at offset 2) after writing the length field
// and the CRC into it, and waits for the device's answer, sending the same bytes again on
// NAK. Returns len on ACK, or:
//   -1 pp is null, -2 len below 5, -3 the port write failed, -4 no answer byte in time,
//   -5 an answer that is neither ACK nor NAK, -6 NAK to every one of the five transmissions.
int dwn_write_pkt(const char* port, std::uint8_t* pp, int len);

// The number of data packets that carry len bytes.
constexpr int dwn_packets_for(int len) { return (len + DWN_MAX_DATA - 1) / DWN_MAX_DATA; }

// While one lives, every packet the device acknowledges is told to the console's progress
// listener as a step of the download, out of total: the count comes from where the
// acknowledgement is read, so it cannot drift from what was sent.
class PacketProgress {
public:
    explicit PacketProgress(long total);
    ~PacketProgress();
    PacketProgress(const PacketProgress&) = delete;
    PacketProgress& operator=(const PacketProgress&) = delete;
};

// Sends on port len bytes from bp as data packets of at most 60 payload bytes, in source order.
// Returns len, or -1 bp is null, -2 len below 1, -3 a data packet failed.
int dwn_write_file(const char* port, const void* bp, int len);

}  // namespace orvhost
