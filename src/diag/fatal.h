// The last resort for faults of the serial layer that the program cannot go on from.
#pragma once

namespace orvhost {

// Writes the message and "Return code %d, system error code %d\n" to standard error. When
// code is not 0 it then waits 5 seconds, so the text can be read on a console that closes
// with the program, and ends the process with exit status 3; with code 0 it returns. A
// fatal handler installed on the console seam takes the place of the wait.
void fatal_error(int code, const char* message);

// Codes passed by the serial layer.
enum : int {
    FATAL_READ_SETUP = 25,  // bad argument to read_port, or its time-outs could not be set
    FATAL_READ_FAILED = 26, // the platform read failed: the device went away
};

}  // namespace orvhost
