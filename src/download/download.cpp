// Placeholder until the download lands.
#include "download/download.h"

#include <cstdio>

void download_command()
{
    std::fputs("\a\aInternal Error: command 0 is invalid!\n", stdout);
}
