// The pieces of the POSIX port listing, for the tests and the fuzz targets: a reader that
// takes its roots (sysfs and /dev) as parameters, so it runs as well on a directory tree
// that stands in for them, and the parsing of each sysfs file as a pure function over text.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "serial/port_list.h"

namespace orvhost {

// A uevent file: "KEY=value" lines. Lines without '=' are skipped; a key given twice keeps
// its last value.
std::map<std::string, std::string> parse_uevent(std::string_view text);

// An idVendor or idProduct file: four hex digits and a line end. Anything else is no id.
std::optional<std::uint16_t> parse_usb_id(std::string_view text);

// A string attribute (manufacturer, product, serial): its first line, without trailing
// blanks, control characters shown as '?', at most 126 characters (the longest USB string).
std::string parse_sysfs_string(std::string_view text);

// A UART's type file: a decimal number, 0 when no UART answers at the port's address.
std::optional<int> parse_uart_type(std::string_view text);

// A USB serial driver's latency_timer file: the milliseconds, 0 to 255, and a line end.
// Anything else is no value.
std::optional<int> parse_latency_timer(std::string_view text);

// The COM mappings of an environment ("ORVHOST_COM<n>=path" with n from 1 to 50, non-empty
// path), sorted by n.
std::vector<std::pair<int, std::string>> com_mappings(const char* const* environment);

// The entries of the listing: the mapped COM ports, then every serial device under sys_root (ttyS
// with a UART behind it, ttyUSB, ttyACM) with what identifies it, the latency timer of a
// USB adapter whose driver publishes one, and the connect argument or mapping that
// reaches it. Device paths are shown as /dev paths whatever dev_root is.
bool port_entries_in(std::vector<PortInfo>& out, const std::string& sys_root, const std::string& dev_root,
                     const std::vector<std::pair<int, std::string>>& mappings);

// The same entries, written as --list-ports shows them. 0, or -1 as list_ports.
int list_ports_in(std::FILE* out, const std::string& sys_root, const std::string& dev_root,
                  const std::vector<std::pair<int, std::string>>& mappings);

}  // namespace orvhost
