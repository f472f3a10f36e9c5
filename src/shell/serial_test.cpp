// Placeholder until the echo test lands.
#include "shell/serial_test.h"

void serial_test(const char*) {}
