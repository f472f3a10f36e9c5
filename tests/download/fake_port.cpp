#include "fake_port.h"

#include "config/config_record.h"
#include "rules/rules.h"
#include "serial/serial_port.h"

#include <cstring>

namespace fake {

Port port;
std::uint8_t rule_bytes[50 * 28];

void reset()
{
    port = Port{};
    std::memset(rule_bytes, 0, sizeof rule_bytes);
    reset_config();
    config_processed = 1;
    rules_processed = 1;
    connection.connected = 1;
    std::strcpy(connection.port_name, "COM7");
}

std::vector<Bytes> packets_after_command()
{
    if (port.writes.empty()) return {};
    return {port.writes.begin() + 1, port.writes.end()};
}

}  // namespace fake

int rules_processed = 0;

const void* rule_block()
{
    return fake::rule_bytes;
}

int write_port(const char*, const void* buf, std::int32_t len)
{
    if (fake::port.write_calls++ == fake::port.failing_write) return -3;
    const auto* p = static_cast<const std::uint8_t*>(buf);
    fake::port.writes.emplace_back(p, p + len);
    return len;
}

int read_port(const char*, void* buf, std::uint32_t size, std::int32_t timeout_ms)
{
    auto& dev = fake::port;
    dev.reads.push_back({size, timeout_ms});
    auto* out = static_cast<std::uint8_t*>(buf);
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

const char* last_error_text()
{
    return "";
}
