// orvsim: the Orvandelle simulator. Prints the path of its pseudo-terminal, then answers
// there as the device does until SIGTERM, SIGINT or SIGHUP (or a hang-up it was told to
// make).
#include "orvsim.h"

int main(int argc, char** argv)
{
    orvsim::Options options;
    if (!orvsim::parse_options(argc, argv, options)) return 2;
    return orvsim::run(options);
}
