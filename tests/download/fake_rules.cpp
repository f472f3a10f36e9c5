// The rule table as the download tests see it: the bytes the scripted device expects,
// in place of the Rules file parser.
#include "fake_port.h"

#include "config/config_record.h"
#include "console/console.h"
#include "rules/rules.h"
#include "serial/serial_port.h"

#include <cstring>

namespace orvhost {

namespace fake {

std::uint8_t rule_bytes[50 * 28];

void reset()
{
    port = Port{};
    std::memset(rule_bytes, 0, sizeof rule_bytes);
    reset_config();
    config_processed = 1;
    rules_processed = 1;
    rules_count = 0;
    rules_implicit_action = IMPLICIT_PASS;
    session_open = true;
}

bool session_open = false;

namespace {

void end_session()
{
    close_port();
    session_open = false;
    out_puts("Disconnected\n");
}

}  // namespace

DownloadSession session()
{
    return DownloadSession{"COM7", end_session};
}

}  // namespace fake

int rules_processed = 0;
int rules_count = 0;
std::uint16_t rules_implicit_action = IMPLICIT_PASS;

bool rules_ready() { return rules_processed != 0; }

const void* rule_block()
{
    return fake::rule_bytes;
}

}  // namespace orvhost
