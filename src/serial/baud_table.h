// The baud rates orvhost knows: the Configuration file checks its rate keywords against
// this table, and the serial layer looks up each rate's Windows capability bit in it.
#pragma once

#include <cstdint>

namespace orvhost {

struct BaudEntry {
    std::uint32_t rate;
    std::uint32_t settable_bit;  // the Windows BAUD_ capability constant of the rate
};

// 13 rates, 110 to 115200, ended by a row whose rate is 0.
extern const BaudEntry baud_table[14];

// The row for baud, or nullptr. Baud 0 prints "get_baud: Error: invalid baud: %ld\n".
const BaudEntry* get_baud(std::int32_t baud);

}  // namespace orvhost
