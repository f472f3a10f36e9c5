// Placeholder until the firmware update lands.
#include "firmware/firmware.h"

#include <cstdio>

void firmware_command(int, const char*)
{
    std::fputs("\a\aInternal Error: command 1 is invalid!\n", stdout);
}
