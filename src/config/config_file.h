// The Configuration file: parser and display.
#pragma once

// Reads a Configuration file into current_config, starting from the defaults (keeping the
// rule fields). 0 when the whole file was read; -1 no name, -2 not opened, -7 unknown or
// ambiguous keyword, -8 argument only behind a comment or bad icon, -11 other bad argument.
int conf_process(const char* file_name);

// The dconfigure command: prints current_config in its fifteen-line layout.
void conf_display();
