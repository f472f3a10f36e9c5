#include "serial/port_list.h"

int list_ports(std::FILE*) { return 0; }
