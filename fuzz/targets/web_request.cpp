// What the workbench server reads from a request and from its device session, without a
// socket: the first byte chooses the reader, the rest is its input. The gate takes five
// lines (Host, Origin, Sec-Fetch-Site, Cookie, target; every cookie of the session's name is
// tried); a file name is also tried as a command line's argument (never two commands, never
// longer than the session reads whole); a JSON body that parses and names a kind goes on to
// the parser check, whose answer stays within its bounds.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "web/check.h"
#include "web/child_channel.h"
#include "web/hints.h"
#include "web/ports.h"
#include "web/request.h"
#include "web/session_text.h"

using namespace orvhost;

namespace {

std::vector<std::string_view> lines(std::string_view text, std::size_t count)
{
    std::vector<std::string_view> out;
    while (out.size() + 1 < count) {
        std::size_t lf = text.find('\n');
        if (lf == std::string_view::npos) break;
        out.push_back(text.substr(0, lf));
        text = text.substr(lf + 1);
    }
    out.push_back(text);
    while (out.size() < count) out.emplace_back();
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) return 0;
    std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 8) {
    case 0: {
        auto f = lines(input, 5);
        web::GateRequest r;
        if (!f[0].empty()) r.host.push_back(f[0]);
        if (!f[1].empty()) r.origin.push_back(f[1]);
        if (!f[2].empty()) r.sec_fetch_site.push_back(f[2]);
        if (!f[3].empty()) r.cookie.push_back(f[3]);
        r.target = f[4];
        web::GateSecrets secrets{8080, "00112233445566778899aabbccddeeff", "ffeeddccbbaa99887766554433221100"};
        web::GateResult g = web::check_gate(r, secrets);
        if (g.verdict == web::GateVerdict::refused && g.reason.empty()) std::abort();
        break;
    }
    case 1: {
        if (auto t = web::split_target(input)) {
            if (auto q = web::parse_query(t->query)) {
                for (const auto& [name, value] : *q) (void)web::file_name_problem(value);
            }
        }
        break;
    }
    case 2: {
        std::string problem = web::file_name_problem(input);
        // A name that passes never climbs out of the folder or names another one.
        if (problem.empty() && (input.find('/') != std::string_view::npos ||
                                input.find('\\') != std::string_view::npos || input.find("..") != std::string_view::npos ||
                                input.front() == '.'))
            std::abort();
        // A name or a port a command line takes never splits it or makes it longer than
        // the session reads whole.
        auto splits = [](std::string_view text, std::string_view enders) {
            return text.find_first_of(enders) != std::string_view::npos;
        };
        if (web::command_name_problem(input).empty() && splits(input, std::string_view(",\t\n\r\0", 5)))
            std::abort();
        if (web::command_port_problem(input).empty() && splits(input, std::string_view(", \t\n\r\0", 6)))
            std::abort();
        for (const char* kind : {"config", "rules", "hex"}) {
            std::string line = std::string(kind[0] == 'c' ? "configure " : kind[0] == 'r' ? "rules " : "firmware 1 ") +
                               std::string(input);
            if (web::load_problem(input, kind).empty() && !web::command_line_problem(line).empty()) std::abort();
        }
        if (web::command_line_problem(input).empty() != (input.size() <= web::COMMAND_LINE_MAX)) std::abort();
        break;
    }
    case 3: {
        std::string error;
        auto json = web::parse_json(input, error);
        if (!json) break;
        // What the writer makes of any string, the parser reads back.
        if (json->type == web::Json::Type::string) {
            std::string back_error;
            if (!web::parse_json(web::json_string(json->string), back_error)) std::abort();
        }
        if (json->member("kind") != nullptr) {
            int status = 0;
            std::string out = web::check_request(*json, status);
            std::string out_error;
            if (!web::parse_json(out, out_error)) std::abort();
            // Bounded whatever the text: 500 messages, 500 hints, 64 KiB of parser text, the
            // display and the rule table.
            if (out.size() > 4 * input.size() + (2u << 20)) std::abort();
        }
        break;
    }
    case 4: {
        // The channel from the session child, cut at any point.
        web::FrameReader reader;
        reader.feed(input.substr(0, input.size() / 2));
        while (auto frame = reader.next()) (void)web::parse_child_event(*frame);
        reader.feed(input.substr(input.size() / 2));
        while (auto frame = reader.next()) (void)web::parse_child_event(*frame);
        break;
    }
    case 5: {
        (void)web::last_lines(input, 8);
        break;
    }
    case 6: {
        // Device names and sysfs strings come from outside: their JSON must stay valid.
        PortInfo entry;
        entry.name = entry.path = entry.line = std::string(input);
        entry.usb_vendor = static_cast<std::uint16_t>(size);
        entry.usb_product = static_cast<std::uint16_t>(size * 7);
        std::string error;
        if (!web::parse_json(web::ports_json({entry}), error)) std::abort();
        break;
    }
    default: {
        (void)web::config_hints(input, static_cast<int>(size % 5));
        (void)web::rules_hints(input, static_cast<int>(size % 5));
        break;
    }
    }
    // Any bytes make valid JSON text.
    std::string error;
    if (!web::parse_json(web::json_string(input), error)) std::abort();
    return 0;
}
