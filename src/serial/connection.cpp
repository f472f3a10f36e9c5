#include "serial/serial_port.h"

#include <cstdio>

ConnectionState connection;

void disconnect_device()
{
    close_port();
    connection.connected = 0;
    std::fputs("Disconnected\n", stdout);
}
