/*
 * Folds each byte into the register by a table lookup on its high byte, shifting the data byte in
 * at the low end.
 */
#include "download/crc16.h"

namespace orvhost {

std::uint16_t crc16(std::uint16_t crc, const void* bytes, std::size_t count,
                    std::span<const std::uint16_t, 256> table)
{
    const auto* p = static_cast<const std::uint8_t*>(bytes);
    for (std::size_t i = 0; i < count; ++i) {
        crc = static_cast<std::uint16_t>(table[crc >> 8] ^ ((crc << 8) | p[i]));
    }
    return crc;
}

}  // namespace orvhost
