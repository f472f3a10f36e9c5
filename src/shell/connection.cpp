#include "shell/connection.h"

#include <cstdio>

#include "text/numbers.h"

bool is_valid_baud(std::int32_t rate)
{
    for (std::int32_t valid : valid_bauds) {
        if (valid == rate) return true;
    }
    return false;
}

int parse_port_number(const char* arg)
{
    std::int32_t number = to_int_dec(arg);
    if (number == 0) {
        const char* p = arg;
        bool com = (p[0] == 'c' || p[0] == 'C') && (p[1] == 'o' || p[1] == 'O') && (p[2] == 'm' || p[2] == 'M');
        if (!com) return 0;
        number = to_int_dec(arg + 3);
    }
    return (number < 1 || number > MAX_COM_PORT) ? 0 : number;
}

// Placeholders until the device handshake lands.
int connect_device(std::int32_t rate, int)
{
    std::printf("Connecting at %ld...\n", static_cast<long>(rate));
    return 2;
}

void change_baud(const char*) {}
