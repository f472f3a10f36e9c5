// A scripted device behind the serial interface, linked in place of the real port: it
// records every write and answers the one-byte reads from a script.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fake {

using Bytes = std::vector<std::uint8_t>;

struct Port {
    std::vector<Bytes> writes;       // every successful write_port, in order
    std::string answers;             // the bytes given to one-byte reads, in order
    std::size_t next_answer = 0;
    bool ack_after_script = true;    // once the script is used up: ACK, or silence
    int failing_write = -1;          // the 0-based write_port call that fails
    int write_calls = 0;
    std::string pending;             // what the device sent before the packets
    struct Read {
        std::uint32_t size;
        std::int32_t timeout_ms;
    };
    std::vector<Read> reads;
    int closes = 0;
};

extern Port port;

// The rule table bytes that rule_block() hands to the download.
extern std::uint8_t rule_bytes[50 * 28];

// A fresh device, an open connection on COM7, the default configuration marked processed,
// an empty rule table marked processed.
void reset();

// The packets written after "download\n" (every write but the first).
std::vector<Bytes> packets_after_command();

}  // namespace fake
