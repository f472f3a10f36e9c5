#include "console/console.h"
#include "serial/serial_port.h"

#include <cstdio>

ConnectionState connection;

void disconnect_device()
{
    close_port();
    connection.connected = 0;
    out_puts("Disconnected\n");
}
