// The dconfigure display: the current configuration in its fifteen-line layout.
#include <cstdio>
#include <cstring>

#include "config/config_file.h"
#include "config/config_record.h"
#include "console/console.h"

namespace orvhost {

namespace {

// The program's version as the start-up banner shows it. The configuration layer sits below
// the shell, so it keeps its own copy; the console tests check that both say the same.
constexpr char config_version_text[] = "Version 2.3";

const char* yes_no(std::uint16_t flag)
{
    return flag != 0 ? "Yes" : "No";
}

const char* action_name(std::uint16_t action)
{
    if (action == IMPLICIT_DROP) return "Drop";
    if (action == IMPLICIT_PASS) return "Pass";
    return "?";
}

}  // namespace

void conf_display(const ConfigRecord& record)
{
    const ConfigRecord& c = record;

    // Terminated copies, so that the texts print safely whatever the record holds.
    char call[sizeof c.call + 1] = {};
    std::memcpy(call, c.call, sizeof c.call);
    char bcomment[sizeof c.bcomment + 1] = {};
    std::memcpy(bcomment, c.bcomment, sizeof c.bcomment);

    out_printf("Configuration %s\nStation Call\t%*s\tSSID %ld\nBase Lat %10.6f\tLon %11.5f    Altitude %ld meters\n"
               "Host  baud\t%lu\nDSTAR baud\t%lu\nTNC   baud\t%lu\nDupe Window %u sec.\tCall Rate Limit %u sec.\n"
               "Beacon %u sec.\tIcon %c%c\nBeacon Comment: %s\nNSR: %sabled",
               config_version_text, 6, call, static_cast<long>(c.ssid), static_cast<double>(c.latitude),
               static_cast<double>(c.longitude), static_cast<long>(c.altitude), static_cast<unsigned long>(c.host_baud),
               static_cast<unsigned long>(c.dstar_baud), static_cast<unsigned long>(c.tnc_baud),
               static_cast<unsigned>(c.dupewin), static_cast<unsigned>(c.ratelimcall), static_cast<unsigned>(c.beacon),
               (c.icon >> 8) & 0xFF, c.icon & 0x7F, bcomment, c.nsr != 0 ? "En" : "Dis");

    // Slots hold eight bytes without a terminator when the element fills them.
    int count = digipath_count < 0 ? 0 : digipath_count > 8 ? 8 : digipath_count;
    out_printf("\nDigi Path[%d]: ", digipath_count);
    for (int i = 0; i < count; ++i)
        out_printf("%.*s%s", static_cast<int>(sizeof c.digipath[i]), c.digipath[i], i + 1 < count ? "," : "");

    out_printf("\nLog Port: %s\nFix Valid: %s\tPass packets without valid position: %s\n"
               "Halt On Error: %s\tDrop Mangled Packet: %s\nRule count %u\tImplicit Rule Action: %s\n",
               yes_no(c.log), yes_no(c.fixvalid), yes_no(c.pass_no_position), yes_no(c.haltonerr),
               yes_no(c.dropmangld), static_cast<unsigned>(c.rule_count), action_name(c.implicit_action));
}

}  // namespace orvhost
