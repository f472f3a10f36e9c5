// The device's firmware loader: after "reset" it talks at 19200 baud, announces itself,
// synchronises with the host and takes the firmware record by record.
//
// Not built yet: the loader notes that it was entered and hands the line straight back to
// the command interpreter.
#include "orvsim.h"

namespace orvsim {

int parse_loader_option(int, char**, int, LoaderOptions&) { return 0; }

void print_loader_usage(std::FILE*) {}

void run_loader(Device& device)
{
    device.report().add("loader", "entered");
}

}  // namespace orvsim
