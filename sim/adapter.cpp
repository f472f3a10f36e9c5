#include "adapter.h"

namespace orvsim {

std::vector<std::uint8_t> AdapterBuffer::hold(const std::uint8_t* bytes, std::size_t size, long long now_ns)
{
    std::vector<std::uint8_t> out;
    if (latency_ns_ <= 0) {
        out.assign(bytes, bytes + size);
        return out;
    }
    // A timer that ran out before these bytes came has already sent what it held; the
    // caller may only now be looking, so those bytes go first, ahead of the new ones.
    if (!held_.empty() && now_ns >= first_ns_ + latency_ns_) out = flush();
    for (std::size_t i = 0; i < size; ++i) {
        if (held_.empty()) first_ns_ = now_ns;
        held_.push_back(bytes[i]);
        if (held_.size() == PACKET) {
            out.insert(out.end(), held_.begin(), held_.end());
            held_.clear();
        }
    }
    return out;
}

std::vector<std::uint8_t> AdapterBuffer::due(long long now_ns)
{
    if (held_.empty() || now_ns < first_ns_ + latency_ns_) return {};
    return flush();
}

std::vector<std::uint8_t> AdapterBuffer::flush()
{
    std::vector<std::uint8_t> out;
    out.swap(held_);
    return out;
}

}  // namespace orvsim
