// A scripted device behind the serial interface, linked in place of the real port. Two
// kinds of script: the download tests record every write and answer one-byte reads from a
// list of answers; the fuzz targets hand it one byte string (feed), from which every
// answer and every failure of the port is taken.
#pragma once

#include <cstddef>
#include <cstdint>

#include "download/download.h"
#include <string>
#include <vector>

namespace orvhost {

namespace fake {

using Bytes = std::vector<std::uint8_t>;

// A device driven by one byte string. The bytes the device sends come from the front, so
// its texts stay whole in the string; the outcome of each port operation comes from the
// back, one control byte per operation while they last:
//   open_port, write_port: a control byte of 0xF0 or above fails the call;
//   read_port: 0xF0 or above is a read that times out with nothing, any other value
//   caps the number of bytes the read delivers (0 means no cap).
// With no control byte left, every call succeeds and a read takes what it asked for, as far
// as the bytes last. NUL bytes are dropped on the way in, as the real port drops them.
struct Feed {
    const std::uint8_t* data = nullptr;
    std::size_t front = 0;
    std::size_t back = 0;  // data[front, back) is still unused

    // The next control byte; false when none is left.
    bool control(std::uint8_t& byte);
    // Up to size device bytes into out, at most cap of them (0: no cap); returns how many.
    std::size_t take(std::uint8_t* out, std::size_t size, std::size_t cap);
};

constexpr std::uint8_t FEED_FAILS = 0xF0;

struct Port {
    std::vector<Bytes> writes;       // every successful write_port, in order (not when fed)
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
    std::vector<Read> reads;         // every read_port call (not when fed)
    int opens = 0;
    int closes = 0;
    bool fed = false;                // every operation follows feed instead
    Feed feed;
};

extern Port port;

// A fresh device that follows data (size bytes, which must outlive its use).
void feed(const std::uint8_t* data, std::size_t size);

// The rule table bytes that rule_block() hands to the download.
extern std::uint8_t rule_bytes[50 * 28];

// The session the download tests run in: open on COM7 after reset, and ended as the
// program ends it (the port closed, "Disconnected" printed).
extern bool session_open;
DownloadSession session();

// A fresh device, an open connection on COM7, the default configuration marked processed,
// an empty rule table marked processed.
void reset();

// The packets written after "download\n" (every write but the first).
std::vector<Bytes> packets_after_command();

}  // namespace fake

}  // namespace orvhost
