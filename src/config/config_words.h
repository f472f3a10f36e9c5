// The words of the Configuration file: its keywords and how each argument is cut. The
// parser reads by this table, and so do the workbench's hints, so the two cannot differ
// about which word names which setting.
#pragma once

namespace orvhost {

// What a keyword sets, and so how its argument is read.
enum class ConfigKind { call, ssid, position, lat, lon, altitude, flag, baud, dupewin, ratelimcall, digipath, beacon, icon, bcomment };

// The field a flag or rate keyword stores into; none for the keywords with their own kind.
enum class ConfigField { none, log, dropmangld, haltonerr, fixvalid, nsr, host_baud, tnc_baud, dstar_baud };

struct ConfigKeyword {
    const char* name;
    ConfigKind kind;
    ConfigField field;
};

// Matched by unique case-insensitive prefix, in this order.
inline constexpr ConfigKeyword config_keywords[21] = {
    {"call", ConfigKind::call, ConfigField::none},
    {"ssid", ConfigKind::ssid, ConfigField::none},
    {"position", ConfigKind::position, ConfigField::none},
    {"base", ConfigKind::position, ConfigField::none},
    {"lat", ConfigKind::lat, ConfigField::none},
    {"lon", ConfigKind::lon, ConfigField::none},
    {"altitude", ConfigKind::altitude, ConfigField::none},
    {"log", ConfigKind::flag, ConfigField::log},
    {"dropmangld", ConfigKind::flag, ConfigField::dropmangld},
    {"haltonerr", ConfigKind::flag, ConfigField::haltonerr},
    {"fixvalid", ConfigKind::flag, ConfigField::fixvalid},
    {"host", ConfigKind::baud, ConfigField::host_baud},
    {"tnc", ConfigKind::baud, ConfigField::tnc_baud},
    {"dstar", ConfigKind::baud, ConfigField::dstar_baud},
    {"nsr", ConfigKind::flag, ConfigField::nsr},
    {"dupewin", ConfigKind::dupewin, ConfigField::none},
    {"ratelimcall", ConfigKind::ratelimcall, ConfigField::none},
    {"digipath", ConfigKind::digipath, ConfigField::none},
    {"beacon", ConfigKind::beacon, ConfigField::none},
    {"icon", ConfigKind::icon, ConfigField::none},
    {"bcomment", ConfigKind::bcomment, ConfigField::none},
};

// The characters that start a comment anywhere on a line.
inline constexpr char config_comment_chars[] = "#/;";
// Separator sets: the keyword (and the coordinates); ordinary one-word arguments; the
// arguments that run to the end of the line, spaces and commas included; the icon, whose
// symbols may be comment characters.
inline constexpr char config_keyword_set[] = " \t,";
inline constexpr char config_standard_set[] = "#/; \t,";
inline constexpr char config_rest_of_line_set[] = "#/;\t";
inline constexpr char config_icon_set[] = " \t";

// The keywords whose number is read with the base its prefix gives (0x, 0) rather than
// always in decimal.
constexpr bool config_number_is_automatic(ConfigKind kind)
{
    return kind == ConfigKind::ssid || kind == ConfigKind::altitude || kind == ConfigKind::beacon;
}

}  // namespace orvhost
