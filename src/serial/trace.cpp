#include "serial/trace.h"

int trace_start(const char*) { return 0; }

void trace_stop() {}
