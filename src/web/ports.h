// The port list of --list-ports, as entries the page can offer.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvhost::web {

struct PortEntry {
    std::string port;  // what connect takes: "1", "COM3" or a device path
    std::string name;  // "COM1", or the device path
    std::string line;  // the line --list-ports prints
};

// The entries of the lines that list_ports writes.
std::vector<PortEntry> parse_port_lines(std::string_view text);

}  // namespace orvhost::web
