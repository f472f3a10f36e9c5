#include "download/packets.h"

#include "console/console.h"
#include "download/crc16.h"
#include "serial/serial_port.h"
#include "serial/trace.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace orvhost {

namespace {

// The trace's decoded line of one packet and the device's answer to it: the length field,
// the payload, whether the CRC bytes match the packet, and the answer.
void trace_packet(const std::uint8_t* pp, int len, int got, std::uint8_t answer)
{
    int field = (pp[0] << 8) | pp[1];
    std::string line = "download packet: length " + std::to_string(field);
    if (field != len) line += " (" + std::to_string(len) + " bytes sent)";
    line += ", payload " + std::to_string(len - 4) + ":";
    trace_append_bytes(line, pp + 2, static_cast<std::size_t>(len - 4));
    static constexpr std::uint8_t zeros[2] = {0, 0};
    std::uint16_t expected = crc16(crc16(0xFFFF, pp, static_cast<std::size_t>(len - 2)), zeros, 2);
    std::uint16_t carried = static_cast<std::uint16_t>((pp[len - 2] << 8) | pp[len - 1]);
    char crc[64];
    std::snprintf(crc, sizeof crc, ", CRC 0x%04x %s", static_cast<unsigned>(carried),
                  carried == expected ? "correct" : "wrong");
    line += crc;
    if (got != 1) {
        line += ", no answer";
    } else if (answer == DWN_ACK) {
        line += ", ACK";
    } else if (answer == DWN_NAK) {
        line += ", NAK";
    } else {
        char other[32];
        std::snprintf(other, sizeof other, ", answer 0x%02x", static_cast<unsigned>(answer));
        line += other;
    }
    trace_note(line);
}

bool counting = false;
long counted = 0;
long counted_total = 0;

}  // namespace

PacketProgress::PacketProgress(long total)
{
    counting = true;
    counted = 0;
    counted_total = total;
}

PacketProgress::~PacketProgress() { counting = false; }

int dwn_write_pkt(const char* port, std::uint8_t* pp, int len)
{
    if (pp == nullptr) {
        out_puts("dwn_write_pkt: argument ptr pp is null\n");
        return -1;
    }
    // Compared as a signed number: a negative length taken as unsigned would pass and the
    // CRC bytes would then be written far outside the caller's buffer.
    if (len < DWN_MIN_PKT) {
        out_puts("dwn_write_pkt: argument len < 5\n");
        return -2;
    }

    // The length field carries the low 16 bits of len; the CRC runs over the whole packet
    // with its two CRC bytes zero, which is what makes the augmented form come out right.
    pp[0] = static_cast<std::uint8_t>(len >> 8);
    pp[1] = static_cast<std::uint8_t>(len);
    pp[len - 2] = 0;
    pp[len - 1] = 0;
    std::uint16_t crc = crc16(0xFFFF, pp, static_cast<std::size_t>(len));
    pp[len - 2] = static_cast<std::uint8_t>(crc >> 8);
    pp[len - 1] = static_cast<std::uint8_t>(crc);

    for (int budget = DWN_ATTEMPTS;;) {
        if (write_port(port, pp, len) <= 0) {
            out_puts("\a\aError: writing pkt\n");
            return -3;
        }
        std::uint8_t answer = 0;
        int got = read_port(port, &answer, 1, DWN_ANSWER_TIMEOUT_MS);
        if (trace_active()) trace_packet(pp, len, got, answer);
        if (got != 1) {
            out_printf("\a\aError: reading ack or nak: %d\n", got);
            return -4;
        }
        if (answer == DWN_ACK) {
            if (counting) notify_progress("download", ++counted, counted_total);
            return len;
        }
        if (answer != DWN_NAK) {
            out_printf("\a\aError: reading ack or nak: got 0x%02x\n", answer);
            return -5;
        }
        // A NAK asks for the same bytes again; the CRC already in them stays valid.
        if (--budget <= 0) return -6;
    }
}

int dwn_write_file(const char* port, const void* bp, int len)
{
    if (bp == nullptr) {
        out_puts("dwn_write_file: argument ptr bp is null\n");
        return -1;
    }
    if (len < 1) {
        out_puts("dwn_write_file: argument len < 1\n");
        return -2;
    }
    const auto* src = static_cast<const std::uint8_t*>(bp);
    int remaining = len;
    int sent = 0;
    while (remaining > 0) {
        int chunk = remaining < DWN_MAX_DATA ? remaining : DWN_MAX_DATA;
        std::uint8_t pkt[DWN_MAX_PKT];
        std::memcpy(pkt + 2, src, static_cast<std::size_t>(chunk));
        int rc = dwn_write_pkt(port, pkt, chunk + 4);
        if (rc != chunk + 4) {
            out_printf("\a\aError: writing data pkt: %d\n", rc);
            return -3;
        }
        src += chunk;
        remaining -= chunk;
        sent += chunk;
    }
    return sent;
}

}  // namespace orvhost
