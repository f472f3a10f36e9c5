// The Configuration file: parser and display.
#pragma once

#include <cstddef>

#include "config/config_record.h"

namespace orvhost {

// Reads a Configuration file into current_config, starting from the defaults (keeping the
// rule fields). 0 when the whole file was read; -1 no name, -2 not opened, -7 unknown or
// ambiguous keyword, -8 argument only behind a comment or bad icon, -11 other bad argument.
int conf_process(const char* file_name);

// The same parser over the len bytes of text in memory, as if they were the file's
// contents (the workbench checks an editor's text before it is saved): the same messages
// and results. file_name only names the text in messages.
int conf_process_text(const char* text, std::size_t len, const char* file_name);

// The dconfigure command: prints a configuration record (the one the download would send)
// in its fifteen-line layout.
void conf_display(const ConfigRecord& record);

}  // namespace orvhost
