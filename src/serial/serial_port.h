// The one serial port of orvhost: open, line settings, timed reads, writes and purges.
// serial_port.cpp holds what every system shares; the system calls live in serial_posix.cpp
// or serial_windows.cpp. Everything above this header talks to the device only through
// these operations.
#pragma once

#include "serial/baud_table.h"

#include <cstdint>

namespace orvhost {

// Result codes of open_port: 0, -1 port absent, -2 not opened, -3 set_comm_prop failed,
// -14 time-outs not set. set_comm_prop: 0 or -1, -2, -3 ... -7, -9 ... -13.
int open_port(const char* port, std::int32_t baud);
int set_comm_prop(const char* port, std::int32_t baud);

// All len bytes; returns len, or -1 (port absent or len 0), -2 (buf absent), -3 (failed).
int write_port(const char* port, const void* buf, std::int32_t len);

// Waits at most size * (10000 / baud) + timeout_ms + 10 ms in all and returns the number of
// bytes received (0 after a time-out). NUL bytes from the device are dropped. Bad arguments
// and a failed read end the process through fatal_error.
int read_port(const char* port, void* buf, std::uint32_t size, std::int32_t timeout_ms);

void purge_port();
void close_port();
// Closes the port as close_port does but at once, without waiting for bytes still leaving
// and without a trace line: for a process that ends on a signal.
void close_port_now();
// True while the port is open.
bool port_open();

// True where a device path (an argument beginning with '/') may stand for the port: on
// POSIX, where the COM names are only a mapping onto such paths.
bool accepts_device_paths();

// The system's text for the last platform error, without its line end.
const char* last_error_text();

}  // namespace orvhost
