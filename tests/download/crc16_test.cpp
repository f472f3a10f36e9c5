#include "download/crc16.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <random>
#include <vector>

namespace orvhost {

namespace {

// The remainder of i * x^16 divided by x^16 + x^12 + x^5 + 1, by long division on the
// bits of one integer: a second way to the table, sharing no code with it.
std::uint16_t remainder_of_byte(unsigned i)
{
    std::uint32_t value = static_cast<std::uint32_t>(i) << 16;
    for (int bit = 23; bit >= 16; --bit) {
        if (value & (1u << bit)) value ^= 0x11021u << (bit - 16);
    }
    return static_cast<std::uint16_t>(value);
}

// The catalogued CRC-16/SPI-FUJITSU: initial 0x1D0F, direct (not augmented) form, one
// bit at a time.
std::uint16_t spi_fujitsu(const std::uint8_t* p, std::size_t n)
{
    std::uint16_t reg = 0x1D0F;
    for (std::size_t i = 0; i < n; ++i) {
        for (int bit = 7; bit >= 0; --bit) {
            bool in = ((p[i] >> bit) & 1) != 0;
            bool top = (reg & 0x8000) != 0;
            reg = static_cast<std::uint16_t>(reg << 1);
            if (in != top) reg ^= 0x1021;
        }
    }
    return reg;
}

}  // namespace

TEST(Crc16, EveryTableEntryIsTheRemainderOfItsByte)
{
    for (unsigned i = 0; i < 256; ++i) EXPECT_EQ(crc16_table[i], remainder_of_byte(i)) << "entry " << i;
}

TEST(Crc16, AugmentedCheckValueAndEmptyInput)
{
    const std::uint8_t check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9', 0, 0};
    EXPECT_EQ(crc16(0xFFFF, check, sizeof check), 0xE5CC);
    EXPECT_EQ(spi_fujitsu(check, 9), 0xE5CC);
    EXPECT_EQ(crc16(0xFFFF, check, 0), 0xFFFF);
    EXPECT_EQ(crc16(0x1234, nullptr, 0), 0x1234);
}

// Random messages: with two zero bytes appended, the augmented form from 0xFFFF equals the
// catalogued CRC of the message, and the message with its CRC appended leaves 0.
TEST(Crc16, MatchesTheCataloguedCrcAndChecksToZero)
{
    std::mt19937 gen(20261212);
    for (int round = 0; round < 200; ++round) {
        std::vector<std::uint8_t> msg(gen() % 80 + 1);
        for (auto& b : msg) b = static_cast<std::uint8_t>(gen());
        std::uint16_t expected = spi_fujitsu(msg.data(), msg.size());
        msg.push_back(0);
        msg.push_back(0);
        std::uint16_t got = crc16(0xFFFF, msg.data(), msg.size());
        ASSERT_EQ(got, expected) << "round " << round;
        msg[msg.size() - 2] = static_cast<std::uint8_t>(got >> 8);
        msg[msg.size() - 1] = static_cast<std::uint8_t>(got);
        ASSERT_EQ(crc16(0xFFFF, msg.data(), msg.size()), 0) << "round " << round;
    }
}

}  // namespace orvhost
