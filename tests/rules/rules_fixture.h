// Shared ground for the rules tests: the rule state as at start-up, Rules files written to a
// private temporary directory, and records compared byte by byte.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>

#include "config/config_record.h"
#include "console/console.h"
#include "rules/rule_record.h"
#include "rules/rules.h"
#include "support/temp_dir.h"

namespace orvhost {

namespace rules_test {

// The record as hexadecimal bytes, so that a mismatch shows where the bytes differ.
inline std::string hex(const RuleRecord& rule)
{
    unsigned char bytes[sizeof rule];
    std::memcpy(bytes, &rule, sizeof rule);
    std::string text;
    char two[4];
    for (std::size_t i = 0; i < sizeof bytes; ++i) {
        std::snprintf(two, sizeof two, "%02x%s", bytes[i], (i % 6 == 5 && i < 24) ? "|" : " ");
        text += two;
    }
    return text;
}

inline RuleRecord blank_rule(char kind, std::uint8_t flags, int line = 1)
{
    RuleRecord rule;
    std::memset(&rule, 0, sizeof rule);
    rule.kind = kind;
    rule.flags = flags;
    rule.line_number = static_cast<std::int16_t>(line);
    return rule;
}

inline RuleRecord call_rule(char kind, std::uint8_t flags, const char* call, std::uint8_t ssid = 0)
{
    RuleRecord rule = blank_rule(kind, flags);
    std::memcpy(rule.call_rule.call, call, std::strlen(call));
    rule.call_rule.ssid = ssid;
    return rule;
}

inline RuleRecord circle_rule(std::uint8_t flags, float radius, float latitude, float longitude)
{
    RuleRecord rule = blank_rule(RULE_CIRCLE, flags);
    rule.circle.radius.value = radius;
    rule.circle.latitude.value = latitude;
    rule.circle.longitude.value = longitude;
    return rule;
}

inline RuleRecord compass_rule(std::uint8_t flags, std::uint8_t direction, float latitude, float longitude)
{
    RuleRecord rule = blank_rule(RULE_COMPASS, flags);
    rule.compass.direction = direction;
    rule.compass.latitude.value = latitude;
    rule.compass.longitude.value = longitude;
    return rule;
}

inline RuleRecord rectangle_rule(std::uint8_t flags, float lat1, float lon1, float lat2, float lon2)
{
    RuleRecord rule = blank_rule(RULE_RECTANGLE, flags);
    rule.rectangle.latitude1.value = lat1;
    rule.rectangle.longitude1.value = lon1;
    rule.rectangle.latitude2.value = lat2;
    rule.rectangle.longitude2.value = lon2;
    return rule;
}

inline RuleRecord sector_rule(std::uint8_t flags, float angle1, float angle2, float inner, float outer)
{
    RuleRecord rule = blank_rule(RULE_SECTOR, flags);
    rule.sector.angle1.value = angle1;
    rule.sector.angle2.value = angle2;
    rule.sector.inner_range.value = inner;
    rule.sector.outer_range.value = outer;
    return rule;
}

// Each test starts from the rule state of a fresh program and writes its files into a
// directory of its own, so that tests may run side by side.
class RulesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        reset_config();
        std::memset(rule_table, 0, sizeof rule_table);
        rules_processed = 0;
    }

    std::string write_file(const std::string& bytes, const std::string& name = "test.rul")
    {
        return temp_.write(name, bytes);
    }

    // Runs the parser on a file holding bytes; returns its result, output in out.
    int run(const std::string& bytes, std::string& out, std::string* path_out = nullptr)
    {
        std::string path = write_file(bytes);
        if (path_out != nullptr) *path_out = path;
        CapturedOutput captured;
        int rc = rules_process(path.c_str());
        out = captured.out();
        return rc;
    }

    testsupport::TempDir temp_{"rules"};
    std::filesystem::path dir_{temp_.path()};
};

}  // namespace rules_test

}  // namespace orvhost
