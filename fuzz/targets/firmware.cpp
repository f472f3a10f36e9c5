// The firmware update of the example image through a loader whose handshake replies and
// per-line answers are fed from the input. The question before the reset (wait for Enter)
// reads an empty standard input and goes straight on.
#include <cstdint>

#include "fake_port.h"
#include "firmware/firmware.h"
#include "serial/serial_port.h"
#include "support/fuzz_support.h"

using namespace orvhost;

namespace {

// The program's session records the port and ends with "Disconnected"; here only the port
// needs closing.
void opening(const char*, std::int32_t) {}
void end() { close_port(); }
constexpr FirmwareSession session{opening, end};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fake::feed(data, size);
    fuzz::empty_stdin();
    firmware("COM1", fuzz::source_file("examples/firmware.hex"), session);
    return 0;
}
