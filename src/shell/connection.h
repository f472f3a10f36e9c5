// The device connection commands: connect, disconnect and baud.
#pragma once

#include <cstdint>

#include "serial/com_port.h"

namespace orvhost {

// The rates that connect and baud accept (the serial layer knows more).
constexpr std::int32_t valid_bauds[5] = {4800, 9600, 19200, 38400, 57600};
bool is_valid_baud(std::int32_t rate);

constexpr int MIN_VERSION_MAJOR = 2;
constexpr int MIN_VERSION_MINOR = 3;

// A port argument: a decimal number, or "com" in any letter case followed by one; 1..50.
// Returns the number, or 0 when the argument is invalid (nothing is printed).
int parse_port_number(const char* arg);

// The handshake, fresh (reconnect 0) or after a rate change (reconnect 1). Result 0 on
// success; 1 already connected, 2 port not opened, 3 no identification, 4 no or too old a
// version, 7 line feed not written, 8 no prompt.
int connect_device(std::int32_t rate, int reconnect);

// The baud command, after the loop found the device connected and an argument present.
// 0 when the device answers at the new rate, else nonzero (after the message).
int change_baud(const char* arg);

}  // namespace orvhost
