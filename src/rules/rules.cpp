// Placeholder until the Rules file parser lands.
#include "rules/rules.h"

#include <cstdio>

int rules_process(const char*)
{
    std::fputs("\a\aInternal Error: command 29 is invalid!\n", stdout);
    return -1;
}

void rules_display()
{
    std::fputs("\a\aInternal Error: command 24 is invalid!\n", stdout);
}
