// Intel HEX record lines for tests, with the checksum computed here, independently of the
// verifier under test.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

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

// The lines, each ended by a line feed: the text of a file that holds them.
inline std::string joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    return text;
}

}  // namespace testsupport
