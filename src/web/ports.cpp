/*
 * Turns the port entries into the JSON object the workbench serves. The text is built by hand, one
 * object per entry in the given order. Strings are escaped through json_string, and the usb ids
 * and latency are written as null when they are absent.
 */
#include "web/ports.h"

#include <cstdio>

#include "web/request.h"

namespace orvhost::web {

namespace {

// Gives null unless both ids are present; each id gets four lower-case digits, so 0x1a becomes
// "001a".
std::string usb_ids(const PortInfo& e)
{
    if (!e.usb_vendor || !e.usb_product) return "null";
    char ids[64];
    std::snprintf(ids, sizeof ids, "{\"vendor\":\"%04x\",\"product\":\"%04x\"}", static_cast<unsigned>(*e.usb_vendor),
                  static_cast<unsigned>(*e.usb_product));
    return ids;
}

}  // namespace

std::string ports_json(const std::vector<PortInfo>& entries)
{
    std::string s = "{\"ports\":[";
    bool first = true;
    for (const PortInfo& e : entries) {
        if (!first) s += ',';
        first = false;
        s += "{\"port\":" + json_string(e.connect.empty() ? e.name : e.connect) + ",\"name\":" + json_string(e.name) +
             ",\"path\":" + json_string(e.path) + ",\"kind\":" + json_string(port_kind_name(e.kind)) +
             ",\"line\":" + json_string(e.line) + ",\"usb\":" + usb_ids(e) +
             ",\"latency_ms\":" + (e.latency_ms ? std::to_string(*e.latency_ms) : std::string("null")) +
             ",\"present\":" + (e.present ? "true" : "false") + "}";
    }
    s += "]}";
    return s;
}

}  // namespace orvhost::web
