#include <gtest/gtest.h>
#include <string>

#include "firmware/firmware.h"

namespace orvhost {

namespace {

std::string progress(std::int64_t elapsed, std::uint32_t acked, std::uint32_t records)
{
    char out[PROGRESS_TEXT_SIZE];
    format_progress(out, elapsed, acked, records);
    return out;
}

std::string bar(std::size_t n) { return std::string(n, '='); }

TEST(FirmwareProgress, FiguresThenBarFromTheSameColumn)
{
    struct {
        std::int64_t elapsed;
        std::uint32_t acked, records;
        std::string line;
    } cases[] = {
        // The narrowest figures are exactly 21 characters: the bar follows the closing blank.
        {12, 10, 40, "\r 12s TTC  36s 25.0% " + bar(14)},
        {0, 0, 40, "\r  0s TTC   0s  0.0% "},
        {3, 0, 0, "\r  3s TTC   0s  0.0% "},
        {7, 1, 3, "\r  7s TTC  14s 33.3% " + bar(19)},
        // Wider figures push into the text; the bar still starts at the 22nd character.
        {100, 40, 40, "\r100s TTC   0s 100.0%" + bar(59)},
        {1000, 1, 4, "\r1000s TTC 3000s 25.0" + bar(14)},
        // Elapsed time is 64-bit; the time to completion is shown modulo 2^32.
        {5000000000, 1, 2, "\r5000000000s TTC 7050" + bar(29)},
        // More acknowledgements than records must not run the bar past its 59 characters.
        {10, 5, 4, "\r 10s TTC 4294967294s" + bar(59)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(progress(c.elapsed, c.acked, c.records), c.line)
            << c.elapsed << "s " << c.acked << "/" << c.records;
}

}  // namespace

}  // namespace orvhost
