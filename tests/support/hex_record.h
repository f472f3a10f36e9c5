// Intel HEX record lines for tests, with the checksum computed here, independently of the
// verifier under test.
#pragma once

#include <cstdio>
#include <string>

namespace testsupport {

// ":" + body + the checksum that makes all bytes of the line sum to 0 modulo 256.
inline std::string hex_record(const std::string& body)
{
    unsigned sum = 0;
    for (std::size_t i = 0; i + 1 < body.size(); i += 2) sum += static_cast<unsigned>(std::stoul(body.substr(i, 2), nullptr, 16));
    char tail[3];
    std::snprintf(tail, sizeof tail, "%02X", (0x100 - (sum & 0xFF)) & 0xFF);
    return ":" + body + tail;
}

}  // namespace testsupport
