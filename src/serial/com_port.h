// The COM names of orvhost's ports: which numbers connect takes, and on POSIX the device a
// number stands for. The port and the port listing both ask here, so the two cannot
// disagree about where "connect 3" goes.
#pragma once

#include <string>

namespace orvhost {

// The highest port number connect takes (and the highest ORVHOST_COM<n> that counts).
constexpr int MAX_COM_PORT = 50;

// The number n of a port named "COM<n>" (n at least 1, nothing after it), or 0.
int com_number(const char* port);

// Where COM port n leads on POSIX: the path in ORVHOST_COM<n> when that is set and not
// empty (mapped is then true), otherwise /dev/ttyS<n-1>.
std::string com_device(int number, bool& mapped);

// The COM number whose default device is /dev/ttyS<tty_number>, or 0 when that number is
// beyond the ports connect takes.
int com_of_tty_s(long tty_number);

}  // namespace orvhost
