// The serialtest command: a byte-by-byte echo test of the link to a connected device.
#pragma once

void serial_test(const char* iterations_arg);
