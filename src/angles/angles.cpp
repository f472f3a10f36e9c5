#include "angles/angles.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "console/console.h"
#include "text/numbers.h"

namespace {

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

}  // namespace

double dmctodeg(const char* inp)
{
    if (inp == nullptr || inp[0] == '\0') {
        out_puts("dmctodeg: Error: invalid param inp\n");
        return ANGLE_ERROR;
    }

    // Step 1: one pass over the whole text decides the notation.
    Census census;
    for (const char* p = inp; *p != '\0'; ++p) {
        if (*p == '-') ++census.minus;
        else if (*p == ':') ++census.colons;
        else if (*p == '.') ++census.periods;
        else if (is_letter(*p)) ++census.letters;
    }

    // Step 2: the notation and its checks, in a fixed order so that each text gets the
    // same one message.
    if (census.minus > 1) {
        out_printf("\a\aError: too man minus signs: %d: only one is allowed\n", census.minus);
        return ANGLE_ERROR;
    }
    Notation notation;
    const char* positive_dir = nullptr;
    const char* negative_dir = nullptr;
    if (census.colons > 0) {
        if (census.colons != 2) {
            out_puts("\a\aError: Colon format: must have 2 colons: [s][D]DD:MM:SS[.F*]\n");
            return ANGLE_ERROR;
        }
        if (census.periods > 1) {
            out_puts("\a\aError: Colon format: too many periods: [s][D]DD:MM:SS[.F*]\n");
            return ANGLE_ERROR;
        }
        if (census.letters > 0) {
            out_puts("\a\aError: Colon format: has alpha characters: [s][D]DD:MM:SS[.F*]\n");
            return ANGLE_ERROR;
        }
        notation = Notation::colon;
    } else if (census.letters > 0) {
        if (std::strpbrk(inp, "DdMmCc") == nullptr) {
            out_puts("\a\aError: DMC format must have at least one of [DdMmCc] identifiers\n"
                     "\tor Dotted format: found illegal character: [s][D]DD.MM.[F*]\n");
            return ANGLE_ERROR;
        }
        positive_dir = std::strpbrk(inp, "NnEe");
        negative_dir = std::strpbrk(inp, "SsWw");
        if (census.minus > 0 && (positive_dir != nullptr || negative_dir != nullptr)) {
            out_printf("\a\aError: DMC format: both minus (-) and direction char %c cannot be specified\n",
                       positive_dir != nullptr ? *positive_dir : *negative_dir);
            return ANGLE_ERROR;
        }
        if (positive_dir != nullptr && negative_dir != nullptr) {
            out_printf("\a\aError: DMC format: both direction chars %c and %c cannot be specified\n",
                       *positive_dir, *negative_dir);
            return ANGLE_ERROR;
        }
        notation = Notation::dmc;
    } else if (census.periods == 0) {
        out_puts("\a\aError: Unrecognized format: must be one of Dotted, Colon or DMC\n");
        return ANGLE_ERROR;
    } else if (census.periods != 2) {
        out_puts("\a\aError: Dotted format: must have 2 periods: [s][D]DD.MM.[F*]\n"
                 "\tor DMC format must have at least one of [DdMmCc] identifiers\n");
        return ANGLE_ERROR;
    } else {
        notation = Notation::dotted;
    }

    // Step 3: the values. The field start marks where the number being read begins.
    float deg = 0, min = 0, sec = 0;
    bool have_deg = false, have_min = false, have_sec = false;
    bool deg_text_minus = false;
    const char* field = inp;
    const char* p = inp;
    bool closed = false;  // the scan ended at the second separator
    int separators = 0;
    for (; *p != '\0' && *p != '\n' && !closed; ++p) {
        char c = *p;
        if (notation != Notation::dmc) {
            char separator = notation == Notation::colon ? ':' : '.';
            if (c != separator) continue;
            if (++separators == 1) {
                deg = static_cast<float>(to_int_dec(field));
                deg_text_minus = has_minus(inp, p);
                field = p + 1;
            } else if (notation == Notation::colon) {
                min = static_cast<float>(to_int_dec(field));
                sec = to_single(to_real(p + 1));
                closed = true;
            } else {
                // Reads through the second period: the digits behind it are the fraction.
                min = to_single(to_real(field));
                closed = true;
            }
            continue;
        }

        switch (c) {
        case 'D':
        case 'd': {
            if (have_deg) {
                out_printf("\a\aError: DMC format: already have degrees (%f)\n", static_cast<double>(deg));
                return ANGLE_ERROR;
            }
            char work[20];
            std::size_t length = static_cast<std::size_t>(p - field);
            if (length >= sizeof work) {
                out_printf("\a\aError: DMC format: degrees longer than %d characters\n",
                           static_cast<int>(sizeof work - 1));
                return ANGLE_ERROR;
            }
            std::memcpy(work, field, length);
            work[length] = '\0';
            deg = to_single(to_real(work));
            deg_text_minus = std::strchr(work, '-') != nullptr;
            have_deg = true;
            field = p + 1;
            break;
        }
        case 'M':
        case 'm':
            if (have_min) {
                out_printf("\a\aError: DMC format: already have minutes (%f)\n", static_cast<double>(min));
                return ANGLE_ERROR;
            }
            min = to_single(to_real(field));
            have_min = true;
            field = p + 1;
            break;
        case 'C':
        case 'c':
            if (have_sec) {
                out_printf("\a\aError: DMC format: already have seconds (%f)\n", static_cast<double>(sec));
                return ANGLE_ERROR;
            }
            sec = to_single(to_real(field));
            have_sec = true;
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
            out_printf("\a\aError: DMC format: invalid char: %c (0x%02x)\n", c,
                       static_cast<unsigned>(static_cast<unsigned char>(c)));
            return ANGLE_ERROR;
        }
    }
    // A scan that ran to the end must have used every character: in the DMC notation each
    // number has to be closed by a unit or direction letter.
    if (!closed && field != p) {
        out_puts("\a\aInternal Error: pointer mismatch\n");
        return ANGLE_ERROR;
    }

    // Step 4: ranges and result.
    if (!inside_open(sec, 60)) {
        out_printf("\a\aError: sec %f is out of range [0..59.99]\n", static_cast<double>(sec));
        return ANGLE_ERROR;
    }
    if (!inside_open(min, 60)) {
        out_printf("\a\aError: min %f is out of range [0..59.99]\n", static_cast<double>(min));
        return ANGLE_ERROR;
    }
    bool south_or_west = negative_dir != nullptr;
    if (south_or_west) deg = -deg;
    double fraction = static_cast<double>(sec) * (1.0 / 3600.0) + static_cast<double>(min) * (1.0 / 60.0);
    bool negative = deg < 0 || (deg == 0 && (south_or_west || deg_text_minus));
    double result = negative ? static_cast<double>(deg) - fraction : static_cast<double>(deg) + fraction;
    if (!(result >= -360.0 && result <= 360.0)) {
        out_printf("\a\aError: deg %f is out of range [-180..180]\n", result);
        return ANGLE_ERROR;
    }
    return result;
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
