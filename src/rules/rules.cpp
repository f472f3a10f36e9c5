// Placeholder until the Rules file parser lands.
#include "rules/rules.h"

#include <cstdio>

namespace {
// Room for fifty 28-byte records; static storage starts it zeroed, and nothing here writes it.
unsigned char rule_table_bytes[50 * 28];
}

int rules_processed = 0;

const void* rule_block()
{
    return rule_table_bytes;
}

// Reads nothing; every call prints a message and returns -1.
int rules_process(const char*)
{
    std::fputs("\a\aInternal Error: command 29 is invalid!\n", stdout);
    return -1;
}

void rules_display()
{
    std::fputs("\a\aInternal Error: command 24 is invalid!\n", stdout);
}
