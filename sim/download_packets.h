// The download face of the simulated Orvandelle: after "download\n" it takes the packets
// by their length field, checks each CRC, answers ACK or NAK, and rebuilds the
// configuration and rule blocks from the command packets in front of them, until the
// "-cestfini-" packet. It does no I/O of its own: the caller feeds it what arrived on the
// line and sends back what it returns, so that the same receiver serves the simulator's
// event loop and any test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "orvsim.h"

namespace orvsim {

using Bytes = std::vector<std::uint8_t>;

// What the receiver made of one download, kept after it ends.
struct DownloadRecord {
    bool finished = false;          // the finish packet was taken
    Bytes config;                   // the configuration block as received
    Bytes rules;                    // the rule block as received
    std::size_t announced_config = 0;
    std::size_t announced_rules = 0;
    int packets = 0;                // packets taken (ACK given)
    int transmissions = 0;          // packets received, resent ones and bad ones included
    int crc_errors = 0;
    std::vector<std::string> problems;  // protocol faults seen, one line each
};

class DownloadReceiver {
public:
    explicit DownloadReceiver(const DownloadOptions& faults = {});

    // Takes the bytes that arrived and returns the answer bytes to send, in order.
    Bytes feed(const std::uint8_t* data, std::size_t size);

    // True between packets: nothing of a next packet has arrived yet.
    bool at_packet_start() const { return pending_.empty(); }
    bool finished() const { return record_.finished; }
    bool hung_up() const { return hung_up_; }
    // Silent from the packet named by --download-silent on: it takes and answers nothing.
    bool silent() const { return silent_; }
    // True after the last feed met a length field out of range: the framing is lost and
    // the rest of that packet is still to come; it must be let pass before the answer.
    bool lost_framing() const { return lost_framing_; }
    const DownloadRecord& record() const { return record_; }

private:
    enum class Expect { Command, ConfigData, RuleData, Done };
    int take_packet(const Bytes& pkt);  // the answer byte, or -1 for none
    void take_command(const Bytes& payload);

    DownloadOptions faults_;
    DownloadRecord record_;
    Bytes pending_;
    Expect expect_ = Expect::Command;
    int naks_given_ = 0;
    bool hung_up_ = false;
    bool silent_ = false;
    bool lost_framing_ = false;
};

// The CRC the receiver checks with: polynomial 0x1021, augmented form, run from 0xFFFF
// over a whole packet it gives 0. Written here again so that the simulator shares no code
// with the host it checks.
std::uint16_t packet_crc(const std::uint8_t* data, std::size_t size);

// The received blocks as text: every configuration field by name, every rule decoded.
std::string describe_download(const DownloadRecord& rec);

}  // namespace orvsim
