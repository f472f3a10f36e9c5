// The port listing as the workbench serves it: the entries --list-ports prints, as JSON.
#pragma once

#include <string>
#include <vector>

#include "serial/port_list.h"

namespace orvhost::web {

// {"ports":[{"port","name","path","kind","line","usb","latency_ms","present"}]}: port is
// what connect takes (the name when connect takes nothing that reaches it), usb the vendor
// and product ids as four hex digits each or null, latency_ms null where unknown.
std::string ports_json(const std::vector<PortInfo>& entries);

}  // namespace orvhost::web
