// The serialtest command: a byte-by-byte echo test of the link to a connected device.
#pragma once

namespace orvhost {

// 0 when every byte came back, else nonzero (after the message).
int serial_test(const char* iterations_arg);

}  // namespace orvhost
