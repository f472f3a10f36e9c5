// The serial ports present on this machine, for --list-ports. Each platform has its own
// reader beside its serial backend.
#pragma once

#include <cstdio>

namespace orvhost {

// Writes the ports present, one per line, to out. Returns 0, or -1 when the system could
// not be asked (the reason is written to stderr).
int list_ports(std::FILE* out);

}  // namespace orvhost
