// connect's identification and prompt handling, then a rate change, with every read of the
// port fed from the input (see tests/download/fake_port.h for how the input scripts the
// device, failed opens and writes included).
#include <cstdint>

#include "fake_port.h"
#include "shell/connection.h"
#include "shell/session.h"

using namespace orvhost;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    session_reset();
    session_set_port("COM1");
    fake::feed(data, size);
    session_set_baud(9600);
    connect_device(9600, 0);
    if (session_connected()) change_baud("38400");
    if (session_connected()) session_end();
    return 0;
}
