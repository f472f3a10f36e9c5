// The command loop on arbitrary standard input, with the device replaced by the scripted
// port. The input is what is typed, up to a line "#device" (if any); what follows that line
// is the device's script (see tests/download/fake_port.h). Commands name files as users do:
// the seeds use the examples, for a run started in the source tree.
#include <cstdint>
#include <cstring>
#include <string_view>

#include "config/config_record.h"
#include "fake_port.h"
#include "rules/rule_record.h"
#include "rules/rules.h"
#include "serial/serial_port.h"
#include "shell/commands.h"
#include "shell/session.h"
#include "support/fuzz_support.h"

using namespace orvhost;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view input(reinterpret_cast<const char*>(data), size);
    constexpr std::string_view separator = "\n#device\n";
    std::size_t typed = input.find(separator);
    std::size_t device = typed == std::string_view::npos ? size : typed + separator.size();
    if (typed == std::string_view::npos) typed = size;

    // A fresh program: no connection, the default configuration, no rules read.
    session_reset();
    reset_config();
    reset_rules();
    config_processed = 0;
    rules_processed = 0;
    fake::feed(data + device, size - device);
    fuzz::input_as_stdin(data, typed);
    run_command_loop(stdin);
    return 0;
}
