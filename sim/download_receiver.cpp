// The device's download receiver: takes the configuration and the rules in CRC-checked
// packets after the command interpreter has read "download".
//
// Not built yet: the receiver notes that it was entered and hands the line straight back
// to the command interpreter.
#include "orvsim.h"

namespace orvsim {

int parse_download_option(int, char**, int, DownloadOptions&) { return 0; }

void print_download_usage(std::FILE*) {}

void run_download_receiver(Device& device)
{
    device.report().add("download", "entered");
}

}  // namespace orvsim
