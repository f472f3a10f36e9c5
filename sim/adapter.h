// The USB serial adapter orvsim can stand between the device and the host. Such a chip
// takes the bytes the device sends off the serial line into a small buffer and passes them
// to the host in one USB packet, either when the buffer holds a packet's worth (62 bytes:
// the packet's other 2 bytes carry the chip's line status) or when its latency timer runs
// out, counted from the first byte it queued. The host therefore sees a lone answer byte
// up to the timer's length late, which is what stop-and-wait exchanges pay per answer.
//
// The model is a pure function of the times it is given, so it is tested without a line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orvsim {

class AdapterBuffer {
public:
    static constexpr std::size_t PACKET = 62;

    // latency_ns 0 is no adapter: every byte passes at once.
    explicit AdapterBuffer(long long latency_ns) : latency_ns_(latency_ns) {}

    // Queues bytes that reached the chip at now_ns; returns the bytes the host gets at once
    // (whole packets, in order), the rest staying held.
    std::vector<std::uint8_t> hold(const std::uint8_t* bytes, std::size_t size, long long now_ns);
    // The bytes whose timer has run out by now_ns (all that are held, or none).
    std::vector<std::uint8_t> due(long long now_ns);
    // Everything held, at once: the device's side is going away.
    std::vector<std::uint8_t> flush();
    // When the held bytes go if nothing else comes; -1 when nothing is held.
    long long release_at_ns() const { return held_.empty() ? -1 : first_ns_ + latency_ns_; }
    bool holding() const { return !held_.empty(); }

private:
    long long latency_ns_;
    std::vector<std::uint8_t> held_;
    long long first_ns_ = 0;  // when the first byte now held was queued
};

}  // namespace orvsim
