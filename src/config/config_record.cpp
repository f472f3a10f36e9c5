#include "config/config_record.h"

namespace orvhost {

// The default station position is the Royal Observatory, Greenwich: an unmistakable
// placeholder that shows on any map that the station has not been configured.
const ConfigRecord default_config = {
    .host_baud = 19200,
    .dstar_baud = 9600,
    .tnc_baud = 19200,
    .altitude = 0,
    .latitude = 51.477928f,
    .longitude = -0.001545f,
    .call = {'N', 'O', 'T', 'S', 'E', 'T', 0, 0},
    .ssid = 0,
    .device_param34 = 3,
    .device_param36 = 6,
    .device_param38 = 0,
    .device_param40 = 0,
    .nsr = 0,
    .use_dstar_baud = 1,
    .dupewin = 28,
    .beacon = 600,
    .icon = 0x2F23,
    .log = 1,
    .haltonerr = 0,
    .dropmangld = 1,
    .fixvalid = 1,
    .pass_no_position = 0,
    .ratelimcall = 0,
    .implicit_action = IMPLICIT_PASS,
    .rule_count = 0,
    .device_param68 = 0,
    .digipath = {},
    .bcomment = {},
};

ConfigRecord current_config = default_config;
int digipath_count = 0;
int config_processed = 0;

bool config_ready() { return config_processed != 0; }

void reset_config()
{
    current_config = default_config;
    digipath_count = 0;
}

std::uint32_t default_baud()
{
    return current_config.use_dstar_baud != 0 ? current_config.dstar_baud : current_config.host_baud;
}

}  // namespace orvhost
