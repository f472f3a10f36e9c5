// The Rules file: rule record and table, parser and display.
#pragma once

#include <cstddef>

#include "rules/rule_record.h"

namespace orvhost {

// Compiles a Rules file into rule_table, rules_count and rules_implicit_action. 0 on success, a negative code naming the fault otherwise.
int rules_process(const char* rfp);

// The same parser over the len bytes of text in memory, as if they were the file's
// contents (the workbench checks an editor's text before it is saved): the same messages
// and results. file_name names the text in messages.
int rules_process_text(const char* text, std::size_t len, const char* file_name);

// True when the last Rules file was read to its end without error: what the download asks
// before it offers the implicit rule alone.
bool rules_ready();

// Back to no rules: the state of start-up, and of a file that failed.
void reset_rules();

// The drules command.
void rules_display();

// The rule table as the bytes the download sends: the records one after the other in
// table order, 28 bytes each, 50 of them (the first rule_count are the rules).
const void* rule_block();

}  // namespace orvhost
