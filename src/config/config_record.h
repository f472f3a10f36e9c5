// The device's whole configuration: one 178-byte record whose byte image is exactly what
// the download sends as the configuration block.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

namespace orvhost {

static_assert(std::endian::native == std::endian::little,
              "wire records are sent as their in-memory image, which must be little-endian");

#pragma pack(push, 1)
struct ConfigRecord {
    std::uint32_t host_baud;
    std::uint32_t dstar_baud;
    std::uint32_t tnc_baud;
    std::int32_t altitude;       // whole meters
    float latitude;              // degrees, north positive
    float longitude;             // degrees, east positive
    char call[8];                // upper case, NUL-terminated
    std::uint16_t ssid;
    std::uint16_t device_param34;  // device parameters that orvhost only carries
    std::uint16_t device_param36;
    std::uint16_t device_param38;
    std::uint16_t device_param40;
    std::uint16_t nsr;
    std::uint16_t use_dstar_baud;  // non-zero: connect uses dstar_baud by default
    std::uint16_t dupewin;
    std::uint16_t beacon;
    std::uint16_t icon;            // high byte symbol table character, low byte symbol code
    std::uint16_t log;
    std::uint16_t haltonerr;
    std::uint16_t dropmangld;
    std::uint16_t fixvalid;
    std::uint16_t pass_no_position;
    std::uint16_t ratelimcall;
    // The rules' share: 'd' drop or 'p' pass, and the rules sent after this record. The
    // rules own both; the download fills them in on the record it sends.
    std::uint16_t implicit_action;
    std::uint16_t rule_count;
    std::uint16_t device_param68;
    char digipath[8][8];            // an 8-character element fills its slot without NUL
    char bcomment[44];
};
#pragma pack(pop)

static_assert(sizeof(ConfigRecord) == 178);
static_assert(offsetof(ConfigRecord, host_baud) == 0);
static_assert(offsetof(ConfigRecord, dstar_baud) == 4);
static_assert(offsetof(ConfigRecord, tnc_baud) == 8);
static_assert(offsetof(ConfigRecord, altitude) == 12);
static_assert(offsetof(ConfigRecord, latitude) == 16);
static_assert(offsetof(ConfigRecord, longitude) == 20);
static_assert(offsetof(ConfigRecord, call) == 24);
static_assert(offsetof(ConfigRecord, ssid) == 32);
static_assert(offsetof(ConfigRecord, device_param34) == 34);
static_assert(offsetof(ConfigRecord, device_param36) == 36);
static_assert(offsetof(ConfigRecord, device_param38) == 38);
static_assert(offsetof(ConfigRecord, device_param40) == 40);
static_assert(offsetof(ConfigRecord, nsr) == 42);
static_assert(offsetof(ConfigRecord, use_dstar_baud) == 44);
static_assert(offsetof(ConfigRecord, dupewin) == 46);
static_assert(offsetof(ConfigRecord, beacon) == 48);
static_assert(offsetof(ConfigRecord, icon) == 50);
static_assert(offsetof(ConfigRecord, log) == 52);
static_assert(offsetof(ConfigRecord, haltonerr) == 54);
static_assert(offsetof(ConfigRecord, dropmangld) == 56);
static_assert(offsetof(ConfigRecord, fixvalid) == 58);
static_assert(offsetof(ConfigRecord, pass_no_position) == 60);
static_assert(offsetof(ConfigRecord, ratelimcall) == 62);
static_assert(offsetof(ConfigRecord, implicit_action) == 64);
static_assert(offsetof(ConfigRecord, rule_count) == 66);
static_assert(offsetof(ConfigRecord, device_param68) == 68);
static_assert(offsetof(ConfigRecord, digipath) == 70);
static_assert(offsetof(ConfigRecord, bcomment) == 134);

constexpr std::uint16_t IMPLICIT_DROP = 'd';
constexpr std::uint16_t IMPLICIT_PASS = 'p';

// The record being prepared, and the constant defaults it starts from.
extern ConfigRecord current_config;
extern const ConfigRecord default_config;

// Host-side companions of the record, never sent.
extern int digipath_count;     // elements stored in digipath, 0..8
extern int config_processed;   // 1 once a Configuration file was read to its end

// True once a Configuration file was read to its end: what the download asks before it
// offers the defaults.
bool config_ready();

// Copies the defaults over the current record, digipath_count = 0.
void reset_config();

// The rate connect uses when none is given: dstar_baud if use_dstar_baud, else host_baud.
std::uint32_t default_baud();

}  // namespace orvhost
