// The Configuration file parser on a stream that is already open. conf_process opens the
// named file and hands it here; the tests use it directly to feed streams that fail.
#pragma once

#include <cstdio>

namespace orvhost {

// Reads fp to its end (or to the first faulty line) into current_config; file_name only
// names the file in messages. The caller opens and closes fp. Results as conf_process.
int conf_process_stream(std::FILE* fp, const char* file_name);

}  // namespace orvhost
