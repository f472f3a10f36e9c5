#include "web/ports.h"

namespace orvhost::web {

namespace {

// "COM12" -> "12"; "" when the word is not a COM name.
std::string com_number(std::string_view word)
{
    if (word.size() < 4 || word.substr(0, 3) != "COM") return "";
    for (char c : word.substr(3))
        if (c < '0' || c > '9') return "";
    return std::string(word.substr(3));
}

}  // namespace

std::vector<PortEntry> parse_port_lines(std::string_view text)
{
    std::vector<PortEntry> out;
    while (!text.empty()) {
        std::size_t lf = text.find('\n');
        std::string_view line = text.substr(0, lf);
        text = lf == std::string_view::npos ? std::string_view{} : text.substr(lf + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line == "No serial ports found") continue;
        PortEntry e;
        e.line = std::string(line);
        std::size_t arrow = line.find(" -> ");
        std::size_t colon = line.find(": ");
        if (arrow != std::string_view::npos && (colon == std::string_view::npos || arrow < colon)) {
            // A COM name and where it leads: "COM1 -> /dev/pts/3 (ORVHOST_COM1)" or, on
            // Windows, "COM3 -> \Device\Serial0; connect 3".
            e.name = std::string(line.substr(0, arrow));
        } else if (colon != std::string_view::npos) {
            // A device: "/dev/ttyUSB0: USB ...; connect 1" or "...; connect /dev/..., or ...".
            e.name = std::string(line.substr(0, colon));
        } else {
            continue;
        }
        std::size_t connect = line.rfind("; connect ");
        if (connect != std::string_view::npos) {
            std::string_view rest = line.substr(connect + 10);
            std::size_t end = rest.find_first_of(" ,");
            e.port = std::string(rest.substr(0, end));
        } else if (std::string n = com_number(e.name); !n.empty()) {
            e.port = n;
        } else {
            e.port = e.name;
        }
        out.push_back(std::move(e));
    }
    return out;
}

}  // namespace orvhost::web
