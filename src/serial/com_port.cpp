#include "serial/com_port.h"

#include <cstdio>
#include <cstdlib>

namespace orvhost {

int com_number(const char* port)
{
    int number = 0;
    char rest = 0;
    if (port != nullptr && std::sscanf(port, "COM%d%c", &number, &rest) == 1 && number >= 1) return number;
    return 0;
}

std::string com_device(int number, bool& mapped)
{
    std::string variable = "ORVHOST_COM" + std::to_string(number);
    const char* path = std::getenv(variable.c_str());
    mapped = path != nullptr && *path != '\0';
    if (mapped) return path;
    return "/dev/ttyS" + std::to_string(number - 1);
}

int com_of_tty_s(long tty_number)
{
    // Compared before the + 1, which would overflow for the largest number a name gives.
    if (tty_number < 0 || tty_number >= MAX_COM_PORT) return 0;
    return static_cast<int>(tty_number) + 1;
}

}  // namespace orvhost
