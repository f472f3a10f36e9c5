// One compiled rule as the device reads it, and the table of rules that the download sends.
// The records are a wire format: the download sends the first rule_count entries of
// rule_table byte for byte, so the layout below is fixed to the byte.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

namespace orvhost {

static_assert(std::endian::native == std::endian::little,
              "rule records are sent as their in-memory image, which must be little-endian");

constexpr int MAX_RULES = 50;

// Rule kind codes, one ASCII character in the record.
constexpr char RULE_DESTIN = '2';
constexpr char RULE_SOURCE = '3';
constexpr char RULE_CIRCLE = '4';
constexpr char RULE_COMPASS = '5';
constexpr char RULE_RECTANGLE = '6';
constexpr char RULE_SECTOR = '7';

// The flags byte: the action of the rule line in the low nibble, modifiers of call rules in
// the high nibble. The action value is stored exactly as the action word gives it, so a line
// whose action word is implicit sets 0x10, the same bit as MOD_WILDCARD; the device and the
// display read it as a wildcard.
constexpr std::uint8_t ACTION_DROP = 0x04;
constexpr std::uint8_t ACTION_PASS = 0x08;
constexpr std::uint8_t ACTION_IMPLICIT = 0x10;
constexpr std::uint8_t MOD_WILDCARD = 0x10;  // call written with an asterisk after it
constexpr std::uint8_t MOD_ANY = 0x20;       // a lone asterisk; always set with MOD_WILDCARD
constexpr std::uint8_t MOD_SSID = 0x40;      // ssid holds the SSID that was given

constexpr std::uint8_t ACTION_MASK = 0x0F;
constexpr std::uint8_t MODIFIER_MASK = 0xF0;

// Compass direction codes 1..8 name N, NE, E, SE, S, SW, W, NW; 0 is never stored.
constexpr int DIRECTION_COUNT = 8;

#pragma pack(push, 1)

// A single-precision argument occupies the first 4 bytes of its 6-byte field; the other two
// stay zero.
struct RealArg {
    float value;
    std::uint8_t zero[2];
};

struct CallRuleArgs {            // destin and source
    char call[6];                // as typed, NUL-padded; 6 characters leave no NUL
    std::uint8_t ssid;           // 0..15, meaningful only with MOD_SSID
    std::uint8_t zero[17];
};

struct CircleRuleArgs {
    RealArg radius;              // miles, as written
    RealArg latitude;            // degrees
    RealArg longitude;           // degrees
    std::uint8_t zero[6];
};

struct CompassRuleArgs {
    std::uint8_t direction;      // 1..8
    std::uint8_t zero[5];
    RealArg latitude;
    RealArg longitude;
    std::uint8_t zero2[6];
};

struct RectangleRuleArgs {
    RealArg latitude1;
    RealArg longitude1;
    RealArg latitude2;
    RealArg longitude2;
};

struct SectorRuleArgs {
    RealArg angle1;              // degrees 0..360
    RealArg angle2;
    RealArg inner_range;         // as written
    RealArg outer_range;         // 0 when the line gave none
};

struct RuleRecord {
    // Four 6-byte argument fields whose meaning depends on kind. Each rule is written and
    // read through the member of its own kind only.
    union {
        std::uint8_t field[4][6];
        CallRuleArgs call_rule;
        CircleRuleArgs circle;
        CompassRuleArgs compass;
        RectangleRuleArgs rectangle;
        SectorRuleArgs sector;
    };
    char kind;
    std::uint8_t flags;
    std::int16_t line_number;    // 1-based line of the Rules file that defined the rule
};

#pragma pack(pop)

static_assert(sizeof(RealArg) == 6);
static_assert(sizeof(CallRuleArgs) == 24 && offsetof(CallRuleArgs, ssid) == 6);
static_assert(sizeof(CircleRuleArgs) == 24);
static_assert(offsetof(CircleRuleArgs, radius) == 0 && offsetof(CircleRuleArgs, latitude) == 6 &&
              offsetof(CircleRuleArgs, longitude) == 12);
static_assert(sizeof(CompassRuleArgs) == 24);
static_assert(offsetof(CompassRuleArgs, direction) == 0 && offsetof(CompassRuleArgs, latitude) == 6 &&
              offsetof(CompassRuleArgs, longitude) == 12);
static_assert(sizeof(RectangleRuleArgs) == 24);
static_assert(offsetof(RectangleRuleArgs, latitude1) == 0 && offsetof(RectangleRuleArgs, longitude1) == 6 &&
              offsetof(RectangleRuleArgs, latitude2) == 12 && offsetof(RectangleRuleArgs, longitude2) == 18);
static_assert(sizeof(SectorRuleArgs) == 24);
static_assert(offsetof(SectorRuleArgs, angle1) == 0 && offsetof(SectorRuleArgs, angle2) == 6 &&
              offsetof(SectorRuleArgs, inner_range) == 12 && offsetof(SectorRuleArgs, outer_range) == 18);
static_assert(sizeof(RuleRecord) == 28);
static_assert(offsetof(RuleRecord, field) == 0);
static_assert(offsetof(RuleRecord, kind) == 24);
static_assert(offsetof(RuleRecord, flags) == 25);
static_assert(offsetof(RuleRecord, line_number) == 26);

using RuleTable = RuleRecord[MAX_RULES];

// The compiled rule set, filled from index 0. The valid entries are the first rules_count.
extern RuleTable rule_table;

// The rules' share of the configuration record, written by the Rules file parser alone: the
// number of rules in rule_table and the implicit action (IMPLICIT_DROP or IMPLICIT_PASS).
// The download writes both into the record it sends.
extern int rules_count;
extern std::uint16_t rules_implicit_action;

// 1 when the last Rules file was read to its end without error, else 0.
extern int rules_processed;

}  // namespace orvhost
