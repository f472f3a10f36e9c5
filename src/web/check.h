// /api/check: the Configuration and Rules parsers run on the editor's text inside the
// server, with what they print, the record they store and the hints of what they accept
// but an operator rarely means.
#pragma once

#include <string>

#include "web/request.h"

namespace orvhost::web {

// Answers the body of a check request; status is the HTTP status (200, or 400 with an
// error body).
std::string check_request(const Json& body, int& status);

}  // namespace orvhost::web
