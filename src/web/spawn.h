// Starting this program again: the session child is orvhost itself.
#pragma once

#include <string>

namespace orvhost::web {

// The path of the running program, to start it again as the session child.
std::string own_executable(const char* argv0);

}  // namespace orvhost::web
