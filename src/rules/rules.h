// The Rules file: rule record and table, parser and display.
#pragma once

#include "rules/rule_record.h"

// Compiles a Rules file into rule_table and sets rule_count and implicit_action in
// current_config. 0 on success, a negative code naming the fault otherwise.
int rules_process(const char* rfp);

// The drules command.
void rules_display();

// The rule table as the bytes the download sends: the records one after the other in
// table order, 28 bytes each, 50 of them (the first rule_count are the rules).
const void* rule_block();
