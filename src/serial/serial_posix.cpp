// Placeholder until the termios backend lands: every open fails cleanly.
#include "serial/serial_port.h"

#include <cstdio>

int open_port(const char* port, std::int32_t)
{
    if (port == nullptr) {
        std::fputs("open_port: Error: port null argument\n", stdout);
        return -1;
    }
    std::printf("\a\aError: cannot open COM port %s: %s\n", port, last_error_text());
    return -2;
}
int set_comm_prop(const char*, std::int32_t) { return -1; }
int write_port(const char*, const void*, std::int32_t) { return -3; }
int read_port(const char*, void*, std::uint32_t, std::int32_t) { return 0; }
void purge_port() {}
void close_port() {}
const char* last_error_text() { return "not available"; }
