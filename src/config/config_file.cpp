// Placeholder until the Configuration file parser lands.
#include "config/config_file.h"

#include <cstdio>

int conf_process(const char*)
{
    std::fputs("\a\aInternal Error: command 28 is invalid!\n", stdout);
    return -1;
}

void conf_display()
{
    std::fputs("\a\aInternal Error: command 23 is invalid!\n", stdout);
}
