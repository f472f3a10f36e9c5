/*
 * Implements the serial port functions over one global scripted device, fake::port, so the
 * download code can run without hardware. Each call first checks whether the device is fed. When
 * fed, control bytes from the back of the feed decide failures and read caps, and device bytes
 * come from the front. Otherwise, writes are recorded, reads are logged and then answered from
 * pending, from answers, and then with an ACK or silence. feed() replaces the whole Port, so
 * nothing carries over from an earlier script.
 */
#include "fake_port.h"

#include "serial/serial_port.h"

#include <algorithm>
#include <cstring>

namespace orvhost {

namespace fake {

Port port;

// Control bytes come off the back, so they and the device bytes use up one shared range from both
// ends. For example, with data "ab\xF0", the first call yields 0xF0 and leaves back at 2.
bool Feed::control(std::uint8_t& byte)
{
    if (back == front) return false;
    byte = data[--back];
    return true;
}

std::size_t Feed::take(std::uint8_t* out, std::size_t size, std::size_t cap)
{
    // A cap of 0 means no cap, so a read of 10 with cap 3 delivers at most 3 bytes.
    if (cap != 0 && cap < size) size = cap;
    std::size_t n = 0;
    while (n < size && front < back) {
        std::uint8_t b = data[front++];
        // A NUL byte uses up its place in the feed but is not counted toward size.
        if (b != 0) out[n++] = b;
    }
    return n;
}

void feed(const std::uint8_t* data, std::size_t size)
{
    port = Port{};
    port.fed = true;
    port.feed.data = data;
    port.feed.back = size;
}

std::vector<Bytes> packets_after_command()
{
    if (port.writes.empty()) return {};
    return {port.writes.begin() + 1, port.writes.end()};
}

}  // namespace fake

int open_port(const char*, std::int32_t)
{
    auto& dev = fake::port;
    ++dev.opens;
    std::uint8_t c;
    // A failed open still counts in opens.
    if (dev.fed && dev.feed.control(c) && c >= fake::FEED_FAILS) return -2;
    return 0;
}

int set_comm_prop(const char*, std::int32_t)
{
    return 0;
}

int write_port(const char*, const void* buf, std::int32_t len)
{
    auto& dev = fake::port;
    if (buf == nullptr) return -2;
    if (len <= 0) return -1;
    if (dev.fed) {
        std::uint8_t c;
        if (dev.feed.control(c) && c >= fake::FEED_FAILS) return -3;
        // The bytes must be readable, as the real port reads them.
        volatile std::uint8_t sink = 0;
        const auto* p = static_cast<const std::uint8_t*>(buf);
        for (std::int32_t i = 0; i < len; ++i) sink = sink ^ p[i];
        return len;
    }
    // This compares the count before the increment, so failing_write 0 fails the first call. The
    // failed write is not recorded.
    if (dev.write_calls++ == dev.failing_write) return -3;
    const auto* p = static_cast<const std::uint8_t*>(buf);
    fake::port.writes.emplace_back(p, p + len);
    return len;
}

int read_port(const char*, void* buf, std::uint32_t size, std::int32_t timeout_ms)
{
    auto& dev = fake::port;
    auto* out = static_cast<std::uint8_t*>(buf);
    if (dev.fed) {
        std::uint8_t c = 0;
        bool controlled = dev.feed.control(c);
        if (controlled && c >= fake::FEED_FAILS) return 0;
        // The whole buffer must be writable, whatever arrives.
        if (size > 0) {
            volatile std::uint8_t* last = out + size - 1;
            *last = *last;
        }
        return static_cast<int>(dev.feed.take(out, size, controlled ? c : 0));
    }
    dev.reads.push_back({size, timeout_ms});
    // Reads longer than one byte drain pending, and return 0 when it is empty. One-byte reads fall
    // through to the answers.
    if (size > 1) {
        std::size_t n = std::min<std::size_t>(size, dev.pending.size());
        std::memcpy(out, dev.pending.data(), n);
        dev.pending.erase(0, n);
        return static_cast<int>(n);
    }
    if (dev.next_answer < dev.answers.size()) {
        out[0] = static_cast<std::uint8_t>(dev.answers[dev.next_answer++]);
        return 1;
    }
    if (!dev.ack_after_script) return 0;
    out[0] = 0x06;
    return 1;
}

void close_port()
{
    ++fake::port.closes;
}

void purge_port() {}

// The scripted port takes any name, so the commands' path branch is reached too.
bool accepts_device_paths()
{
    return true;
}

const char* last_error_text()
{
    return "";
}

}  // namespace orvhost
