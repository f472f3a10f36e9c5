#include "angles/angles.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "console/console.h"
#include "console/findings.h"
#include "text/numbers.h"

namespace orvhost {

namespace {

// A fault in the angle's text, reported as a finding of the line the file parser above is
// reading (the angle parser itself knows no lines).
[[gnu::format(printf, 1, 2)]] void fault(const char* format, ...)
{
    std::va_list args;
    va_start(args, format);
    Finding finding{FindingLine::current(), 0, vformat_text(format, args), {}, true, false};
    va_end(args);
    report_finding(finding);
}

bool is_letter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Strictly inside (-limit, limit); written so that NaN fails.
bool inside_open(double value, double limit)
{
    return value > -limit && value < limit;
}

bool has_minus(const char* begin, const char* end)
{
    for (const char* p = begin; p < end; ++p) {
        if (*p == '-') return true;
    }
    return false;
}

enum class Notation { colon, dotted, dmc };

struct Census {
    int minus = 0;
    int colons = 0;
    int periods = 0;
    int letters = 0;
};

// What the notation checks decide: the notation, and the south or west letter if one was
// written (a DMC text only).
struct Classified {
    Notation notation = Notation::dotted;
    const char* negative_dir = nullptr;
};

// The numbers read from the text, before the range checks.
struct Parts {
    float deg = 0, min = 0, sec = 0;
    bool deg_text_minus = false;  // "-0" degrees still make a negative angle
};

// One pass over the whole text counts what decides the notation.
Census take_census(const char* inp)
{
    Census census;
    for (const char* p = inp; *p != '\0'; ++p) {
        if (*p == '-') ++census.minus;
        else if (*p == ':') ++census.colons;
        else if (*p == '.') ++census.periods;
        else if (is_letter(*p)) ++census.letters;
    }
    return census;
}

// The notation and its checks, in a fixed order so that each text gets the same one
// message. False after that message.
bool classify(const char* inp, Classified& out)
{
    Census census = take_census(inp);
    if (census.minus > 1) {
        fault("Error: too man minus signs: %d: only one is allowed", census.minus);
        return false;
    }
    if (census.colons > 0) {
        if (census.colons != 2) {
            fault("Error: Colon format: must have 2 colons: [s][D]DD:MM:SS[.F*]");
            return false;
        }
        if (census.periods > 1) {
            fault("Error: Colon format: too many periods: [s][D]DD:MM:SS[.F*]");
            return false;
        }
        if (census.letters > 0) {
            fault("Error: Colon format: has alpha characters: [s][D]DD:MM:SS[.F*]");
            return false;
        }
        out.notation = Notation::colon;
        return true;
    }
    if (census.letters > 0) {
        if (std::strpbrk(inp, "DdMmCc") == nullptr) {
            fault("Error: DMC format must have at least one of [DdMmCc] identifiers\n"
                     "\tor Dotted format: found illegal character: [s][D]DD.MM.[F*]");
            return false;
        }
        const char* positive_dir = std::strpbrk(inp, "NnEe");
        const char* negative_dir = std::strpbrk(inp, "SsWw");
        if (census.minus > 0 && (positive_dir != nullptr || negative_dir != nullptr)) {
            fault("Error: DMC format: both minus (-) and direction char %c cannot be specified",
                       positive_dir != nullptr ? *positive_dir : *negative_dir);
            return false;
        }
        if (positive_dir != nullptr && negative_dir != nullptr) {
            fault("Error: DMC format: both direction chars %c and %c cannot be specified",
                       *positive_dir, *negative_dir);
            return false;
        }
        out.notation = Notation::dmc;
        out.negative_dir = negative_dir;
        return true;
    }
    if (census.periods == 0) {
        fault("Error: Unrecognized format: must be one of Dotted, Colon or DMC");
        return false;
    }
    if (census.periods != 2) {
        fault("Error: Dotted format: must have 2 periods: [s][D]DD.MM.[F*]\n"
                 "\tor DMC format must have at least one of [DdMmCc] identifiers");
        return false;
    }
    out.notation = Notation::dotted;
    return true;
}

// A scan that ran to the end must have used every character: in the DMC notation each
// number has to be closed by a unit or direction letter. False after the message.
bool used_everything(bool closed, const char* field, const char* end)
{
    if (closed || field == end) return true;
    fault("Internal Error: pointer mismatch");
    return false;
}

// The colon and dotted notations: degrees up to the first separator, minutes up to the
// second, and behind it the seconds (colon) or the minutes' fraction (dotted).
bool scan_fixed(const char* inp, Notation notation, Parts& parts)
{
    const char separator = notation == Notation::colon ? ':' : '.';
    const char* field = inp;
    const char* p = inp;
    bool closed = false;  // the scan ended at the second separator
    int separators = 0;
    for (; *p != '\0' && *p != '\n' && !closed; ++p) {
        if (*p != separator) continue;
        if (++separators == 1) {
            parts.deg = static_cast<float>(to_int_dec(field));
            parts.deg_text_minus = has_minus(inp, p);
            field = p + 1;
        } else if (notation == Notation::colon) {
            parts.min = static_cast<float>(to_int_dec(field));
            parts.sec = to_single(to_real(p + 1));
            closed = true;
        } else {
            // Reads through the second period: the digits behind it are the fraction.
            parts.min = to_single(to_real(field));
            closed = true;
        }
    }
    return used_everything(closed, field, p);
}

// Minutes or seconds in the DMC notation: the number in front of the unit letter, taken
// once; a second one is refused with the value already read. False after the message.
bool take_unit(const char* field, const char* unit, float& value, bool& have)
{
    if (have) {
        fault("Error: DMC format: already have %s (%f)", unit, static_cast<double>(value));
        return false;
    }
    value = to_single(to_real(field));
    have = true;
    return true;
}

// The DMC notation: each number is closed by its unit letter (D, M, C) or a direction
// letter, in any order, each unit at most once. False after the message.
bool scan_dmc(const char* inp, Parts& parts)
{
    bool have_deg = false, have_min = false, have_sec = false;
    const char* field = inp;  // where the number being read begins
    const char* p = inp;
    for (; *p != '\0' && *p != '\n'; ++p) {
        char c = *p;
        switch (c) {
        case 'D':
        case 'd': {
            if (have_deg) {
                fault("Error: DMC format: already have degrees (%f)", static_cast<double>(parts.deg));
                return false;
            }
            char work[20];
            std::size_t length = static_cast<std::size_t>(p - field);
            if (length >= sizeof work) {
                fault("Error: DMC format: degrees longer than %d characters",
                           static_cast<int>(sizeof work - 1));
                return false;
            }
            std::memcpy(work, field, length);
            work[length] = '\0';
            parts.deg = to_single(to_real(work));
            parts.deg_text_minus = std::strchr(work, '-') != nullptr;
            have_deg = true;
            field = p + 1;
            break;
        }
        case 'M':
        case 'm':
            if (!take_unit(field, "minutes", parts.min, have_min)) return false;
            field = p + 1;
            break;
        case 'C':
        case 'c':
            if (!take_unit(field, "seconds", parts.sec, have_sec)) return false;
            field = p + 1;
            break;
        case 'N': case 'n': case 'E': case 'e':
        case 'S': case 's': case 'W': case 'w':
            // A direction letter closes the field: a number in front of it is dropped.
            field = p + 1;
            break;
        case '0': case '1': case '2': case '3': case '4':
        case '5': case '6': case '7': case '8': case '9':
        case '+': case '-': case '.': case ' ': case '\t':
            break;
        default:
            fault("Error: DMC format: invalid char: %c (0x%02x)", c,
                       static_cast<unsigned>(static_cast<unsigned char>(c)));
            return false;
        }
    }
    return used_everything(false, field, p);
}

// The range checks and the signed result in degrees, or ANGLE_ERROR after the message.
double checked_degrees(Parts parts, bool south_or_west)
{
    if (!inside_open(parts.sec, 60)) {
        fault("Error: sec %f is out of range [0..59.99]", static_cast<double>(parts.sec));
        return ANGLE_ERROR;
    }
    if (!inside_open(parts.min, 60)) {
        fault("Error: min %f is out of range [0..59.99]", static_cast<double>(parts.min));
        return ANGLE_ERROR;
    }
    if (south_or_west) parts.deg = -parts.deg;
    double fraction =
        static_cast<double>(parts.sec) * (1.0 / 3600.0) + static_cast<double>(parts.min) * (1.0 / 60.0);
    bool negative = parts.deg < 0 || (parts.deg == 0 && (south_or_west || parts.deg_text_minus));
    double deg = static_cast<double>(parts.deg);
    double result = negative ? deg - fraction : deg + fraction;
    if (!(result >= -360.0 && result <= 360.0)) {
        fault("Error: deg %f is out of range [-180..180]", result);
        return ANGLE_ERROR;
    }
    return result;
}

}  // namespace

double dmctodeg(const char* inp)
{
    if (inp == nullptr || inp[0] == '\0') {
        out_puts("dmctodeg: Error: invalid param inp\n");
        return ANGLE_ERROR;
    }
    Classified classified;
    if (!classify(inp, classified)) return ANGLE_ERROR;
    Parts parts;
    bool scanned = classified.notation == Notation::dmc ? scan_dmc(inp, parts)
                                                        : scan_fixed(inp, classified.notation, parts);
    if (!scanned) return ANGLE_ERROR;
    return checked_degrees(parts, classified.negative_dir != nullptr);
}

// Printed by the angles command, which adds one newline of its own.
const char angles_help[] =
    "Colon, Dotted and DMC formats for Angles, Latitudes and Longitudes\n"
    "\n"
    "Positions and angles may be written in any of three notations. The notation\n"
    "is recognised from the characters used: colons, periods, or letters.\n"
    "Every angle is read into decimal degrees, North and East positive.\n"
    "\n"
    "Colon format\n"
    "\tA fixed-position notation with colon separators. Every numeric value\n"
    "\tis optional, but the two colons are always required, and no embedded\n"
    "\twhite space is allowed.\n"
    "\n"
    "\t [s][DD]:[s][MM]:[s][SS][.F*]\tfor Latitudes\n"
    "\t[s][DDD]:[s][MM]:[s][SS][.F*]\tfor Longitudes\n"
    "\n"
    "\tWhere:\n"
    "\t\ts\toptional negative sign (-) meaning a South latitude\n"
    "\t\t\tor a West longitude; only one is allowed\n"
    "\t\tDD\ttwo digits of latitude degrees\n"
    "\t\tDDD\tthree digits of longitude degrees\n"
    "\t\tMM\ttwo digits of minutes\n"
    "\t\tSS\ttwo digits of whole seconds\n"
    "\t\t.F*\toptional decimal point and digits: fractional seconds\n"
    "\n"
    "\tExamples:\t45:22:33  -103:00:00  -38:33:29.222  45:18:  -::.5  :30:\n"
    "\n"
    "\t\t45:22:33\t45 degrees 22 minutes 33 seconds North or East\n"
    "\t\t-103:00:00\t103 degrees West or South\n"
    "\t\t-38:33:29.222\t38 degrees 33 minutes 29.222 seconds South\n"
    "\t\t45:18:\t\t45 degrees 18 minutes, no seconds\n"
    "\t\t-::.5\t\thalf a second South or West\n"
    "\t\t:30:\t\t30 minutes North or East\n"
    "\n"
    "Dotted format\n"
    "\tA fixed-position notation with period separators. Every numeric value\n"
    "\tis optional, but the two periods are always required, and no embedded\n"
    "\twhite space is allowed.\n"
    "\n"
    "\t [s][DD].[s][MM].[F*]\tfor Latitudes\n"
    "\t[s][DDD].[s][MM].[F*]\tfor Longitudes\n"
    "\n"
    "\tWhere:\n"
    "\t\ts\toptional negative sign (-) meaning a South latitude\n"
    "\t\t\tor a West longitude; only one is allowed\n"
    "\t\tDD\ttwo digits of latitude degrees\n"
    "\t\tDDD\tthree digits of longitude degrees\n"
    "\t\tMM\ttwo digits of minutes\n"
    "\t\tF*\toptional digits: the fraction of the minutes\n"
    "\n"
    "\tExamples:\t45.22.64  -103.00.  -38.33.379  ..  -..33\n"
    "\n"
    "\t\t45.22.64\t45 degrees 22.64 minutes North or East\n"
    "\t\t-103.00.\t103 degrees West or South\n"
    "\t\t-38.33.379\t38 degrees 33.379 minutes South or West\n"
    "\t\t..\t\tzero\n"
    "\t\t-..33\t\t0.33 minutes South or West\n"
    "\n"
    "DMC format\n"
    "\tDMC stands for Degrees, Minutes and seConds. The letter S cannot mark\n"
    "\tthe seconds because it is reserved for the South direction.\n"
    "\n"
    "\tAngle identifiers; each must follow its number (integer or decimal):\n"
    "\t\tD, d\tDegrees\n"
    "\t\tM, m\tMinutes\n"
    "\t\tC, c\tseConds\n"
    "\n"
    "\tDirection identifiers; each may stand before or after any of the\n"
    "\tangle parts:\n"
    "\t\tN, n\tNorth\n"
    "\t\tS, s\tSouth\n"
    "\t\tE, e\tEast\n"
    "\t\tW, w\tWest\n"
    "\n"
    "\tDirections are optional: without a direction letter or a minus sign,\n"
    "\tlatitudes are North and longitudes are East.\n"
    "\tA single minus sign (-) may be used instead of a direction letter,\n"
    "\tnormally on the degrees, but never together with one.\n"
    "\tEvery part may carry a decimal fraction.\n"
    "\tThe parts may come in any order.\n"
    "\tNo embedded white space is allowed.\n"
    "\n"
    "\tExamples, each line one and the same position:\n"
    "\t\t51d28m40.5cN  0d0m5.6cW\n"
    "\t\t51D28M40.5CN  0D0M5.6CW\n"
    "\t\t51d28.675mn  0d0.093mw\n"
    "\t\t51.477917d  -0.001556d\n"
    "\t\tN51d28m40.5c  W0d0m5.6c\n"
    "\t\t51.477917dN  0.001556dW\n"
    "\n"
    "\t\t-42.5d\t\t42.5 degrees South latitude or West longitude\n"
    "\t\t12d30mW\t\t12.5 degrees West, the same as W12d30m\n"
    "\t\t30mS\t\t30 minutes South\n"
    "\n"
    "\t\t28m40.5c51dN\tthe degrees last: 51 degrees 28 minutes\n"
    "\t\t\t\t40.5 seconds North\n"
    "\n"
    "Minutes and seconds must be less than 60, and no angle may lie beyond\n"
    "360 degrees either way; a latitude, a longitude or a rule angle has its\n"
    "own narrower range, checked where it is used.\n";

}  // namespace orvhost
