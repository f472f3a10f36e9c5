// The drules command: the compiled rule set, one line per rule.
#include <cstdio>

#include "config/config_record.h"
#include "console/console.h"
#include "rules/rule_record.h"
#include "rules/rule_words.h"
#include "rules/rules.h"

namespace orvhost {

const char* rule_name_for_kind(char kind)
{
    for (const RuleKeyword& keyword : rule_keywords) {
        if (keyword.code == kind) return keyword.name;
    }
    return "?";
}

namespace {

// One argument text. Every value below 1,000,000,000 fits in 19 characters; a radius or
// range can be as large as a single-precision value gets (39 digits before the point), and
// is then shown in full rather than cut, so the field is made wide enough for that.
struct ArgText {
    char text[64] = "";

    template <class... Args>
    void set(const char* format, Args... args)
    {
        std::snprintf(text, sizeof text, format, args...);
    }
};

const char* action_name(std::uint8_t flags)
{
    switch (flags & ACTION_MASK) {
    case ACTION_DROP:
        return "Drop";
    case ACTION_PASS:
        return "Pass";
    default:
        return "?";
    }
}

const char* implicit_name(std::uint16_t implicit_action)
{
    if (implicit_action == IMPLICIT_DROP) return "Drop";
    if (implicit_action == IMPLICIT_PASS) return "Pass";
    return "?";
}

const char* direction_name(std::uint8_t code)
{
    return code <= DIRECTION_COUNT ? direction_names[code] : direction_names[0];
}

void format_call(const CallRuleArgs& args, std::uint8_t flags, ArgText& out)
{
    // The call field has no NUL when it holds six characters, hence the precision.
    const int width = static_cast<int>(sizeof args.call);
    if (flags & MOD_ANY)
        out.set("%s", "*");
    else if (flags & MOD_WILDCARD)
        out.set("%-.*s*", width, args.call);
    else if (flags & MOD_SSID)
        out.set("%-.*s-%u", width, args.call, static_cast<unsigned>(args.ssid));
    else
        out.set("%-.*s", width, args.call);
}

void print_rule(const RuleRecord& rule)
{
    ArgText a, b, c, d;
    // Members of a packed record are copied out before they are handed to the formatter.
    switch (rule.kind) {
    case RULE_DESTIN:
    case RULE_SOURCE: {
        const CallRuleArgs args = rule.call_rule;
        format_call(args, rule.flags, a);
        break;
    }
    case RULE_CIRCLE: {
        const CircleRuleArgs args = rule.circle;
        a.set("%-.3f mi R,", static_cast<double>(args.radius.value));
        b.set("%-10.6f D Lat,", static_cast<double>(args.latitude.value));
        c.set("%-11.5f D Lon", static_cast<double>(args.longitude.value));
        break;
    }
    case RULE_COMPASS: {
        const CompassRuleArgs args = rule.compass;
        a.set("%-2s Dir,", direction_name(args.direction));
        b.set("%-10.6f D Lat,", static_cast<double>(args.latitude.value));
        c.set("%-11.5f D Lon", static_cast<double>(args.longitude.value));
        break;
    }
    case RULE_RECTANGLE: {
        const RectangleRuleArgs args = rule.rectangle;
        a.set("%-10.6f D Lat1,", static_cast<double>(args.latitude1.value));
        b.set("%-11.5f D Lon1,", static_cast<double>(args.longitude1.value));
        c.set("%-10.6f D Lat2,", static_cast<double>(args.latitude2.value));
        d.set("%-11.5f D Lon2", static_cast<double>(args.longitude2.value));
        break;
    }
    case RULE_SECTOR: {
        const SectorRuleArgs args = rule.sector;
        a.set("%-.3f D Ang1,", static_cast<double>(args.angle1.value));
        b.set("%-.3f D Ang2,", static_cast<double>(args.angle2.value));
        c.set("%-.3f In R,", static_cast<double>(args.inner_range.value));
        d.set("%-.3f Out R", static_cast<double>(args.outer_range.value));
        break;
    }
    default:
        break;
    }
    out_printf("%-6s %-9s %02x   %s %s %s %s\n", action_name(rule.flags), rule_name_for_kind(rule.kind),
               static_cast<unsigned>(rule.flags & MODIFIER_MASK), a.text, b.text, c.text, d.text);
}

}  // namespace

void rules_display()
{
    const char* implicit = implicit_name(rules_implicit_action);
    const int count = rules_count;
    if (count == 0) {
        out_printf("No Rules are configured!  Implicit Rule Action is %s\n", implicit);
        return;
    }
    out_printf("Rule count %d plus Implicit\n", count);
    out_printf("\n%-6s %-9s %-s Arguments\n", "Action", "Command", "Mods");
    out_printf("%-6s %-9s\n", implicit, "Implicit");
    // The count never exceeds the table when the parser set it; the bound keeps it so.
    for (int i = 0; i < count && i < MAX_RULES; ++i) print_rule(rule_table[i]);
}

}  // namespace orvhost
