// CRC-16 of the download packets: polynomial 0x1021, not reflected, table driven, in the
// augmented-message form (the register holds the remainder only after two zero bytes).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace orvhost {

constexpr std::uint16_t CRC16_POLY = 0x1021;

// Entry i is the register after i << 8 has been shifted eight times through the polynomial.
constexpr std::array<std::uint16_t, 256> make_crc16_table()
{
    std::array<std::uint16_t, 256> table{};
    for (unsigned i = 0; i < table.size(); ++i) {
        auto reg = static_cast<std::uint16_t>(i << 8);
        for (int step = 0; step < 8; ++step) {
            bool carry = (reg & 0x8000) != 0;
            reg = static_cast<std::uint16_t>(reg << 1);
            if (carry) reg ^= CRC16_POLY;
        }
        table[i] = reg;
    }
    return table;
}

inline constexpr std::array<std::uint16_t, 256> crc16_table = make_crc16_table();
static_assert(crc16_table[0] == 0 && crc16_table[1] == CRC16_POLY);

// Shifts count bytes through the register that starts at crc; count 0 returns crc.
std::uint16_t crc16(std::uint16_t crc, const void* bytes, std::size_t count,
                    std::span<const std::uint16_t, 256> table = crc16_table);

}  // namespace orvhost
