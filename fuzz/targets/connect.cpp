// connect's identification and prompt handling, then a rate change, with every read of the
// port fed from the input (see tests/download/fake_port.h for how the input scripts the
// device, failed opens and writes included).
#include <cstdint>
#include <cstring>

#include "fake_port.h"
#include "serial/serial_port.h"
#include "shell/connection.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    connection = ConnectionState{};
    std::strcpy(connection.port_name, "COM1");
    fake::feed(data, size);
    connection.baud = 9600;
    connect_device(9600, 0);
    if (connection.connected == 1) change_baud("38400");
    if (connection.connected == 1) disconnect_device();
    return 0;
}
