// The serial test's echo on a connected device whose every read is fed from the input.
#include <cstdint>

#include "fake_port.h"
#include "shell/serial_test.h"
#include "shell/session.h"

using namespace orvhost;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    session_reset();
    session_assume_connected("COM1");
    fake::feed(data, size);
    serial_test("3");
    return 0;
}
