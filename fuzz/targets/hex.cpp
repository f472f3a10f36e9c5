// HEX verification on a file holding the input. This target reads in blocks of 1 KiB
// instead of 64 KiB, so that inputs of a few KiB already cross block boundaries and the
// refill is fuzzed where a line straddles two blocks.
#include <cstdint>
#include <cstdio>

#include "firmware/hex_verify.h"
#include "support/fuzz_support.h"

using namespace orvhost;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::FILE* fp = std::fopen(fuzz::input_file(data, size), "r");
    if (fp == nullptr) return 0;
    int records = inhexverify(fp);
    // A file of n bytes holds at most n / 11 well-formed record lines (":00000001FF").
    if (records > 0 && static_cast<std::size_t>(records) > size / 11) __builtin_trap();
    std::fclose(fp);
    return 0;
}
