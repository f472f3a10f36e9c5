// The serial ports present on this machine, for --list-ports and the workbench. Each
// platform has its own reader beside its serial backend; both faces take the same entries.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace orvhost {

// What kind of port an entry stands for.
enum class PortKind {
    mapped,  // a COM name an environment variable leads to a device path
    com,     // a COM name the system knows (Windows)
    uart,    // a built-in serial line (ttyS)
    usb,     // a USB serial adapter (ttyUSB)
    acm,     // a USB modem-class device (ttyACM)
};

const char* port_kind_name(PortKind kind);  // "mapped", "com", "uart", "usb", "acm"

struct PortInfo {
    std::string name;     // "COM3" or the device path
    std::string path;     // where the name leads: the device path, or the system's device name
    PortKind kind = PortKind::uart;
    std::string connect;  // what connect takes to reach it, "" when connect takes nothing that does
    std::optional<std::uint16_t> usb_vendor, usb_product;
    std::optional<int> latency_ms;  // the USB driver's latency timer, where it publishes one
    bool present = true;            // false for a mapping whose device is not there
    std::string line;               // the line --list-ports prints for it, without its line end
};

// The ports present, in listing order. False when the system could not be asked (the reason
// is written to stderr).
bool port_entries(std::vector<PortInfo>& out);

// Writes the ports present, one line each, to out ("No serial ports found" when there are
// none). Returns 0, or -1 when the system could not be asked (the reason is written to stderr).
int list_ports(std::FILE* out);

// Writes the lines of entries as list_ports does.
void print_port_entries(std::FILE* out, const std::vector<PortInfo>& entries);

}  // namespace orvhost
