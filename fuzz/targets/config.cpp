// The Configuration file parser on a file holding the input, then the display of what
// it stored, as configure and dconfigure do.
#include <cstdint>

#include "config/config_file.h"
#include "config/config_record.h"
#include "support/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    reset_config();
    config_processed = 0;
    conf_process(fuzz::input_file(data, size));
    conf_display();
    return 0;
}
