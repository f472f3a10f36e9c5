// Secrets of the workbench (the token, the session cookie, temporary names), drawn from the
// system's own random source.
#pragma once

#include <cstddef>
#include <string>

namespace orvhost::web {

// bytes random bytes as 2 * bytes lower-case hexadecimal digits. The bytes come from
// getrandom on Linux, arc4random_buf on the BSDs and macOS, BCryptGenRandom on Windows;
// when the system cannot give them the program ends with a message rather than go on with
// a guessable secret.
std::string random_hex(std::size_t bytes);

}  // namespace orvhost::web
