// What both platforms' port listings share: the printing of the entries.
#include "serial/port_list.h"

#include "console/console.h"

namespace orvhost {

const char* port_kind_name(PortKind kind)
{
    switch (kind) {
    case PortKind::mapped: return "mapped";
    case PortKind::com: return "com";
    case PortKind::uart: return "uart";
    case PortKind::usb: return "usb";
    case PortKind::acm: return "acm";
    }
    return "?";
}

void print_port_entries(std::FILE* out, const std::vector<PortInfo>& entries)
{
    for (const PortInfo& e : entries) file_printf(out, "%s\n", e.line.c_str());
}

}  // namespace orvhost
