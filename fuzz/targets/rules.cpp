// The Rules file parser on a file holding the input, then the display of the compiled
// rules, as rules and drules do. The same input as text in memory (what the workbench
// checks while the file is edited) must give the same messages, result and rule table;
// any difference stops the run. So does a circle radius or a sector range that is not
// finite as stored: the device would get a distance nobody can have meant.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "console/console.h"
#include "rules/rule_record.h"
#include "rules/rules.h"
#include "support/fuzz_support.h"

using namespace orvhost;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const char* path = fuzz::input_file(data, size);
    CapturedOutput output;

    int file_result = rules_process(path);
    const int file_count = rules_count;
    const std::uint16_t file_implicit = rules_implicit_action;
    const int file_processed = rules_processed;
    static RuleTable file_table;
    std::memcpy(&file_table, &rule_table, sizeof rule_table);
    const std::string file_output = output.text();

    output.clear();
    int text_result = rules_process_text(reinterpret_cast<const char*>(data), size, path);
    if (text_result != file_result || output.text() != file_output || rules_processed != file_processed ||
        rules_count != file_count || rules_implicit_action != file_implicit ||
        std::memcmp(&rule_table, &file_table, sizeof rule_table) != 0)
        std::abort();

    for (int i = 0; i < rules_count; ++i) {
        const RuleRecord& rule = rule_table[i];
        if (rule.kind == RULE_CIRCLE && !std::isfinite(rule.circle.radius.value)) std::abort();
        if (rule.kind == RULE_SECTOR &&
            (!std::isfinite(rule.sector.inner_range.value) || !std::isfinite(rule.sector.outer_range.value)))
            std::abort();
    }

    rules_display();
    return 0;
}
