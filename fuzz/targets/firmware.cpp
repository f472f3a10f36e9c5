// The firmware update of the example image through a loader whose handshake replies and
// per-line answers are fed from the input. The question before the reset (wait for Enter)
// reads an empty standard input and goes straight on.
#include <cstdint>

#include "fake_port.h"
#include "firmware/firmware.h"
#include "serial/serial_port.h"
#include "support/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    connection = ConnectionState{};
    fake::feed(data, size);
    fuzz::empty_stdin();
    firmware("COM1", fuzz::source_file("examples/firmware.hex"));
    return 0;
}
