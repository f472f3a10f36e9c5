// The Linux port listing's readers: every sysfs file parser on the input as it stands, then
// the whole listing over a small sysfs and /dev tree built from the input in the work
// folder (in memory where there is one).
//
// The input is pieces split at NUL bytes. The first piece is the text for the parsers. Each
// later entry is a piece whose first byte says what it adds and whose rest is a name,
// followed by the pieces it needs:
//   S name uevent type      a tty below a platform device, with its uevent and type files
//   U name uevent vendor product manufacturer product-string serial
//                           a tty two levels below a USB device with those attributes
//   D name                  a node under /dev
//   B name target           a link under /dev/serial/by-id
//   L text                  the latency_timer file of the last U entry's port, holding text
//   E text                  an environment entry, for the COM mappings
// A name is one path component: '/' becomes '_', and "." and ".." are left out.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "serial/port_list_posix.h"
#include "support/fuzz_support.h"

using namespace orvhost;

namespace {

namespace fs = std::filesystem;

constexpr int MAX_ENTRIES = 8;  // enough for every pairing, few enough to stay fast

struct Pieces {
    std::string_view rest;
    bool more() const { return rest.data() != nullptr; }
    std::string_view next()
    {
        if (rest.data() == nullptr) return {};
        std::size_t end = rest.find('\0');
        std::string_view piece = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        return piece;
    }
};

std::string component(std::string_view text)
{
    std::string name(text.substr(0, 200));
    for (char& c : name) {
        if (c == '/') c = '_';
    }
    return name == "." || name == ".." ? std::string{} : name;
}

void put(const fs::path& path, std::string_view text)
{
    std::error_code ignored;
    fs::create_directories(path.parent_path(), ignored);
    std::ofstream(path, std::ios::binary).write(text.data(), static_cast<std::streamsize>(text.size()));
}

void link(const fs::path& at, const std::string& target)
{
    std::error_code ignored;
    fs::create_directories(at.parent_path(), ignored);
    fs::create_symlink(target, at, ignored);
}

void check_parsers(std::string_view text)
{
    parse_uevent(text);
    parse_usb_id(text);
    parse_uart_type(text);
    if (auto latency = parse_latency_timer(text); latency && (*latency < 0 || *latency > 255)) std::abort();
    std::string shown = parse_sysfs_string(text);
    // What is shown is one short line of printable text.
    if (shown.size() > 126) std::abort();
    for (char c : shown) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Pieces pieces{std::string_view(reinterpret_cast<const char*>(data), size)};
    check_parsers(pieces.next());

    static const fs::path root = fuzz::work_path("tree");
    std::error_code ignored;
    fs::remove_all(root, ignored);
    const fs::path sys = root / "sys", dev = root / "dev";
    fs::create_directories(sys / "class/tty", ignored);

    std::vector<std::string> environment;
    std::string last_usb;
    for (int n = 0; n < MAX_ENTRIES && pieces.more(); ++n) {
        std::string_view head = pieces.next();
        if (head.empty()) continue;
        char kind = head[0];
        std::string name = component(head.substr(1));
        if (kind == 'E') {
            environment.emplace_back(head.substr(1));
            continue;
        }
        if (kind == 'L') {
            if (!last_usb.empty()) put(sys / "devices/usb1" / last_usb / "1.0/latency_timer", head.substr(1));
            continue;
        }
        if (name.empty()) continue;
        std::string device = std::to_string(n);  // each entry its own device folder
        switch (kind) {
        case 'S': {
            fs::path tty = sys / "devices/platform" / device / "tty" / name;
            put(tty / "uevent", pieces.next());
            put(tty / "type", pieces.next());
            link(sys / "class/tty" / name, "../../devices/platform/" + device + "/tty/" + name);
            break;
        }
        case 'U': {
            fs::path usb = sys / "devices/usb1" / device;
            put(usb / "1.0/tty" / name / "uevent", pieces.next());
            for (const char* attribute : {"idVendor", "idProduct", "manufacturer", "product", "serial"})
                put(usb / attribute, pieces.next());
            link(sys / "class/tty" / name, "../../devices/usb1/" + device + "/1.0/tty/" + name);
            last_usb = device;
            break;
        }
        case 'D':
            put(dev / name, "");
            break;
        case 'B':
            link(dev / "serial/by-id" / name, std::string(pieces.next()));
            break;
        default:
            break;
        }
    }

    std::vector<const char*> env;
    for (const std::string& entry : environment) env.push_back(entry.c_str());
    env.push_back(nullptr);
    static std::FILE* sink = std::fopen("/dev/null", "w");
    list_ports_in(sink, sys.string(), dev.string(), com_mappings(env.data()));
    return 0;
}
