/*
 * Looks a rate up in the baud table, scanning rows up to the zero-rate terminator; an unlisted
 * rate gives nullptr.
 */
#include "serial/baud_table.h"

#include <cstdio>

#include "console/findings.h"

namespace orvhost {

const BaudEntry baud_table[14] = {
    {110, 0x2},      {300, 0x10},      {600, 0x20},      {1200, 0x40},   {2400, 0x100},
    {4800, 0x200},   {9600, 0x800},    {14400, 0x1000},  {19200, 0x2000}, {38400, 0x4000},
    {56000, 0x8000}, {57600, 0x40000}, {115200, 0x20000}, {0, 0},
};

const BaudEntry* get_baud(std::int32_t baud)
{
    // Zero is reported separately: the scan stops at the terminator's zero rate, so it would
    // otherwise fail silently.
    if (baud == 0) {
        // No bells: this message has always been plain.
        Finding finding{FindingLine::current(), 0, format_text("get_baud: Error: invalid baud: %ld", static_cast<long>(baud)), {}, false, false};
        report_finding(finding);
        return nullptr;
    }
    for (const BaudEntry* row = baud_table; row->rate != 0; ++row) {
        // A negative baud, e.g. -1, converts to 4294967295, which no row holds.
        if (row->rate == static_cast<std::uint32_t>(baud)) return row;
    }
    return nullptr;
}

}  // namespace orvhost
