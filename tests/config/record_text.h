// Helpers shared by the configuration tests: a readable text of a whole record, so that a
// comparison names the field that differs and also catches stray writes to any other byte.
#pragma once

#include <cstdio>
#include <string>

#include "config/config_record.h"

namespace orvhost {

namespace configtest {

inline std::string bytes_text(const char* bytes, std::size_t size)
{
    std::string out;
    char hex[8];
    for (std::size_t i = 0; i < size; ++i) {
        auto c = static_cast<unsigned char>(bytes[i]);
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out += static_cast<char>(c);
        } else {
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        }
    }
    return out;
}

// One "field=value" line per field of the record, every byte included.
inline std::string record_text(const ConfigRecord& c)
{
    char buf[512];
    std::snprintf(buf, sizeof buf,
                  "host_baud=%u\ndstar_baud=%u\ntnc_baud=%u\naltitude=%d\nlatitude=%.9g\nlongitude=%.9g\n"
                  "ssid=%u\nparams=%u,%u,%u,%u,%u\nnsr=%u\nuse_dstar_baud=%u\ndupewin=%u\nbeacon=%u\nicon=0x%04x\n"
                  "log=%u\nhaltonerr=%u\ndropmangld=%u\nfixvalid=%u\npass_no_position=%u\nratelimcall=%u\n"
                  "implicit_action=0x%02x\nrule_count=%u\n",
                  c.host_baud, c.dstar_baud, c.tnc_baud, c.altitude, static_cast<double>(c.latitude),
                  static_cast<double>(c.longitude), c.ssid, c.device_param34, c.device_param36, c.device_param38,
                  c.device_param40, c.device_param68, c.nsr, c.use_dstar_baud, c.dupewin, c.beacon, c.icon, c.log,
                  c.haltonerr, c.dropmangld, c.fixvalid, c.pass_no_position, c.ratelimcall, c.implicit_action,
                  c.rule_count);
    std::string out = buf;
    out += "call=" + bytes_text(c.call, sizeof c.call) + "\n";
    for (std::size_t i = 0; i < 8; ++i) out += "digipath[" + std::to_string(i) + "]=" + bytes_text(c.digipath[i], 8) + "\n";
    out += "bcomment=" + bytes_text(c.bcomment, sizeof c.bcomment) + "\n";
    return out;
}

}  // namespace configtest

}  // namespace orvhost
