// The Rules file parser on a file holding the input, then the display of the compiled
// rules, as rules and drules do.
#include <cstdint>

#include "config/config_record.h"
#include "rules/rules.h"
#include "support/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    reset_config();
    rules_process(fuzz::input_file(data, size));
    rules_display();
    return 0;
}
