// Runs a piece of the console code inside the server and returns what it printed, so that
// the page sees exactly the console's text without the server's own output changing.
#pragma once

#include <functional>
#include <string>

namespace orvhost::web {

std::string capture_console(const std::function<void()>& work);

}  // namespace orvhost::web
