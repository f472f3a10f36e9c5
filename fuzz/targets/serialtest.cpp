// The serial test's echo on a connected device whose every read is fed from the input.
#include <cstdint>
#include <cstring>

#include "fake_port.h"
#include "serial/serial_port.h"
#include "shell/serial_test.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    connection = ConnectionState{};
    connection.connected = 1;
    std::strcpy(connection.port_name, "COM1");
    fake::feed(data, size);
    serial_test("3");
    return 0;
}
