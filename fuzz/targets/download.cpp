// The download of the example configuration and rules to a device whose answers (the
// drain read, every ACK or NAK) are fed from the input.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "config/config_file.h"
#include "config/config_record.h"
#include "download/download.h"
#include "fake_port.h"
#include "rules/rules.h"
#include "serial/serial_port.h"
#include "support/fuzz_support.h"

using namespace orvhost;

namespace {

// The program's session ends with "Disconnected"; here only the port needs closing.
void end() { close_port(); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Both files read once: the download sends what they compiled, rules included.
    if (conf_process(fuzz::source_file("examples/site.cfg")) != 0 ||
        rules_process(fuzz::source_file("examples/site.rul")) != 0) {
        std::fputs("orvhost fuzz: the examples did not load\n", stderr);
        return 1;
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{

    fake::feed(data, size);
    fuzz::empty_stdin();
    download_command(DownloadSession{"COM1", end});
    return 0;
}
