#include "download/packets.h"

#include "download/crc16.h"
#include "serial/serial_port.h"

#include <cstdio>
#include <cstring>

int dwn_write_pkt(std::uint8_t* pp, int len)
{
    if (pp == nullptr) {
        std::fputs("dwn_write_pkt: argument ptr pp is null\n", stdout);
        return -1;
    }
    // Compared as a signed number: a negative length taken as unsigned would pass and the
    // CRC bytes would then be written far outside the caller's buffer.
    if (len < DWN_MIN_PKT) {
        std::fputs("dwn_write_pkt: argument len < 5\n", stdout);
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
        if (write_port(connection.port_name, pp, len) <= 0) {
            std::fputs("\a\aError: writing pkt\n", stdout);
            return -3;
        }
        std::uint8_t answer = 0;
        int got = read_port(connection.port_name, &answer, 1, DWN_ANSWER_TIMEOUT_MS);
        if (got != 1) {
            std::printf("\a\aError: reading ack or nak: %d\n", got);
            return -4;
        }
        if (answer == DWN_ACK) return len;
        if (answer != DWN_NAK) {
            std::printf("\a\aError: reading ack or nak: got 0x%02x\n", answer);
            return -5;
        }
        // A NAK asks for the same bytes again; the CRC already in them stays valid.
        if (--budget <= 0) return -6;
    }
}

int dwn_write_file(const void* bp, int len)
{
    if (bp == nullptr) {
        std::fputs("dwn_write_file: argument ptr bp is null\n", stdout);
        return -1;
    }
    if (len < 1) {
        std::fputs("dwn_write_file: argument len < 1\n", stdout);
        return -2;
    }
    const auto* src = static_cast<const std::uint8_t*>(bp);
    int remaining = len;
    int sent = 0;
    while (remaining > 0) {
        int chunk = remaining < DWN_MAX_DATA ? remaining : DWN_MAX_DATA;
        std::uint8_t pkt[DWN_MAX_PKT];
        std::memcpy(pkt + 2, src, static_cast<std::size_t>(chunk));
        int rc = dwn_write_pkt(pkt, chunk + 4);
        if (rc != chunk + 4) {
            std::printf("\a\aError: writing data pkt: %d\n", rc);
            return -3;
        }
        src += chunk;
        remaining -= chunk;
        sent += chunk;
    }
    return sent;
}
