// The port listing on Linux, from sysfs and /dev: which tty devices have a serial line
// behind them, what the USB ones are, and how to reach each from orvhost.
#include "console/console.h"
#include "serial/com_port.h"
#include "serial/port_list.h"
#include "serial/port_list_posix.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

extern char** environ;

namespace orvhost {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t MAX_ATTRIBUTE = 4096;  // a sysfs attribute is at most a page

// The contents of a small file, or nullopt when it cannot be read.
std::optional<std::string> read_attribute(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text(MAX_ATTRIBUTE, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    return text;
}

// Kinds of tty that are serial lines, and their order in the listing.
int kind_of(const std::string& name)
{
    static const char* const prefixes[] = {"ttyS", "ttyUSB", "ttyACM"};
    for (int k = 0; k < 3; ++k) {
        std::string_view prefix = prefixes[k];
        if (name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0 &&
            std::all_of(name.begin() + static_cast<long>(prefix.size()), name.end(),
                        [](unsigned char c) { return std::isdigit(c) != 0; }))
            return k;
    }
    return -1;
}

const char* uart_name(int type)
{
    switch (type) {
    case 1: return "8250";
    case 2: return "16450";
    case 3: return "16550";
    case 4: return "16550A";
    case 6: return "16650";
    case 7: return "16650V2";
    case 8: return "16750";
    case 10: return "16C950";
    default: return nullptr;
    }
}

struct Device {
    int kind;
    long number;
    std::string name;  // the node's name under /dev
    std::string description;
    std::optional<std::uint16_t> vendor, product;
    std::optional<int> latency_ms;
};

// The nearest directory at or above start, inside root, that describes a USB device.
std::optional<fs::path> usb_device_above(const fs::path& start, const fs::path& root)
{
    std::error_code ec;
    for (fs::path dir = start; !dir.empty() && dir != root && dir != dir.parent_path(); dir = dir.parent_path()) {
        if (dir.native().compare(0, root.native().size(), root.native()) != 0) break;
        if (fs::exists(dir / "idVendor", ec)) return dir;
    }
    return std::nullopt;
}

// The latency timer a USB serial driver publishes beside its port (ftdi_sio does, in the
// port's own directory between the tty and the USB device), in milliseconds.
std::optional<int> latency_timer_below(const fs::path& tty, const fs::path& usb)
{
    for (fs::path dir = tty; !dir.empty() && dir != usb && dir != dir.parent_path(); dir = dir.parent_path()) {
        if (auto text = read_attribute(dir / "latency_timer")) return parse_latency_timer(*text);
    }
    return std::nullopt;
}

std::string usb_description(const fs::path& usb, Device& d)
{
    std::string text = "USB";
    auto vendor = read_attribute(usb / "idVendor");
    auto product = read_attribute(usb / "idProduct");
    std::optional<std::uint16_t> vid = vendor ? parse_usb_id(*vendor) : std::nullopt;
    std::optional<std::uint16_t> pid = product ? parse_usb_id(*product) : std::nullopt;
    if (vid && pid) {
        d.vendor = vid;
        d.product = pid;
        char ids[16];
        std::snprintf(ids, sizeof ids, " %04x:%04x", static_cast<unsigned>(*vid), static_cast<unsigned>(*pid));
        text += ids;
    }
    for (const char* attribute : {"manufacturer", "product", "serial"}) {
        auto value = read_attribute(usb / attribute);
        if (!value) continue;
        std::string shown = parse_sysfs_string(*value);
        if (shown.empty()) continue;
        text += std::string(" ") + attribute + " \"" + shown + "\"";
    }
    return text;
}

// Whether a device node exists. A /dev path is looked up under dev_root, so that the
// fixture trees of the tests answer for it as /dev does.
bool node_exists(const std::string& path, const std::string& dev_root)
{
    std::error_code missing;
    if (path.compare(0, 5, "/dev/") == 0) return fs::exists(fs::path(dev_root) / path.substr(5), missing);
    return fs::exists(path, missing);
}

// The stable names: /dev/serial/by-id/<name> links to ../../ttyUSB0 and the like; for each
// device the first of its names. The directories are walked with error codes throughout:
// a range-for would throw from its increment, and a device unplugged while the listing runs
// must not end orvhost.
std::map<std::string, std::string> stable_names(const std::string& dev_root)
{
    std::map<std::string, std::string> by_id;
    std::error_code walk;
    for (fs::directory_iterator it(fs::path(dev_root) / "serial" / "by-id", walk), end; !walk && it != end;
         it.increment(walk)) {
        const fs::directory_entry& entry = *it;
        std::error_code link_error;
        fs::path target = fs::read_symlink(entry.path(), link_error);
        if (link_error) continue;
        std::string device = target.filename().string();
        std::string name = "/dev/serial/by-id/" + entry.path().filename().string();
        auto [at, fresh] = by_id.emplace(device, name);
        if (!fresh && name < at->second) at->second = name;
    }
    return by_id;
}

// A ttyS port's description, or nullopt where no UART answered: most machines declare more
// 8250 ports than they have, and only a port where a UART answered has a type.
std::optional<std::string> uart_description(const fs::path& tty)
{
    auto type_text = read_attribute(tty / "type");
    std::optional<int> type = type_text ? parse_uart_type(*type_text) : std::nullopt;
    if (!type || *type == 0) return std::nullopt;
    const char* uart = uart_name(*type);
    return uart != nullptr ? std::string("UART ") + uart : "UART type " + std::to_string(*type);
}

// A USB port's description: the device above it in sysfs and, where its driver publishes
// one, the latency timer, which adds up to its length to every answer the device sends;
// shown so that an operator can see what the line costs before connecting.
std::string usb_port_description(const fs::path& tty, const fs::path& root, Device& d)
{
    std::error_code resolve_error;
    fs::path real = fs::canonical(tty, resolve_error);
    auto usb = resolve_error ? std::nullopt : usb_device_above(real, root);
    if (!usb) return "USB";
    std::string text = usb_description(*usb, d);
    d.latency_ms = latency_timer_below(real, *usb);
    if (d.latency_ms) text += ", latency timer " + std::to_string(*d.latency_ms) + " ms";
    return text;
}

// The serial devices under sys_root, in listing order. False (with the reason on standard
// error) when sysfs is there but cannot be read; without sysfs (another POSIX system, a
// bare container) there are none.
bool find_serial_devices(const std::string& sys_root, std::vector<Device>& devices)
{
    std::error_code ec;
    fs::path root = fs::weakly_canonical(sys_root, ec);
    fs::directory_iterator ttys(fs::path(sys_root) / "class" / "tty", ec);
    if (ec && ec != std::errc::no_such_file_or_directory) {
        err_printf("orvhost: cannot read %s/class/tty: %s\n", sys_root.c_str(), ec.message().c_str());
        return false;
    }
    for (fs::directory_iterator end; !ec && ttys != end; ttys.increment(ec)) {
        const fs::directory_entry& entry = *ttys;
        std::string name = entry.path().filename().string();
        int kind = kind_of(name);
        if (kind < 0) continue;
        // strtol, not atol: a name with more digits than a long holds gives LONG_MAX, not UB.
        Device d{kind, std::strtol(name.c_str() + (kind == 0 ? 4 : 6), nullptr, 10), name, "", {}, {}, {}};
        if (auto uevent = read_attribute(entry.path() / "uevent")) {
            auto fields = parse_uevent(*uevent);
            auto devname = fields.find("DEVNAME");
            if (devname != fields.end() && !devname->second.empty() &&
                devname->second.find("..") == std::string::npos)
                d.name = devname->second;
        }
        if (kind == 0) {
            auto uart = uart_description(entry.path());
            if (!uart) continue;
            d.description = *uart;
        } else {
            d.description = usb_port_description(entry.path(), root, d);
        }
        devices.push_back(d);
    }
    std::sort(devices.begin(), devices.end(), [](const Device& a, const Device& b) {
        return a.kind != b.kind ? a.kind < b.kind : a.number < b.number;
    });
    return true;
}

// How to reach a device: a COM number mapped to it, the COM number whose default it is, or
// else its path (the stable one, where there is one). Sets what connect takes and returns
// the words the listing shows.
std::string way_to_reach(const Device& d, const std::string& path, const std::string& stable,
                         const std::vector<std::pair<int, std::string>>& mappings, std::string& connect)
{
    for (const auto& [number, mapped] : mappings) {
        if (mapped == path || (!stable.empty() && mapped == stable)) {
            connect = std::to_string(number);
            return "connect " + connect + " (ORVHOST_COM" + connect + ")";
        }
    }
    int number = d.kind == 0 ? com_of_tty_s(d.number) : 0;
    bool overridden =
        std::any_of(mappings.begin(), mappings.end(), [&](const auto& m) { return m.first == number; });
    if (number != 0 && !overridden) {
        connect = std::to_string(number);
        return "connect " + connect;
    }
    connect = !stable.empty() ? stable : path;
    return "connect " + connect + ", or ORVHOST_COM<n>=" + connect;
}

constexpr PortKind device_kinds[] = {PortKind::uart, PortKind::usb, PortKind::acm};

}  // namespace

std::map<std::string, std::string> parse_uevent(std::string_view text)
{
    std::map<std::string, std::string> fields;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        std::size_t eq = line.find('=');
        if (eq == std::string_view::npos || eq == 0) continue;
        fields[std::string(line.substr(0, eq))] = std::string(line.substr(eq + 1));
    }
    return fields;
}

std::optional<std::uint16_t> parse_usb_id(std::string_view text)
{
    if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    if (text.size() != 4) return std::nullopt;
    std::uint16_t value = 0;
    for (char c : text) {
        int digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                    : (c >= 'a' && c <= 'f')                    ? c - 'a' + 10
                    : (c >= 'A' && c <= 'F')                    ? c - 'A' + 10
                                                                : -1;
        if (digit < 0) return std::nullopt;
        value = static_cast<std::uint16_t>(value * 16 + digit);
    }
    return value;
}

std::string parse_sysfs_string(std::string_view text)
{
    std::string_view line = text.substr(0, text.find('\n'));
    if (line.size() > 126) line = line.substr(0, 126);
    std::string out(line);
    for (char& c : out) {
        auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) c = '?';
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

std::optional<int> parse_uart_type(std::string_view text)
{
    if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    if (text.empty() || text.size() > 6) return std::nullopt;
    int value = 0;
    for (char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

std::optional<int> parse_latency_timer(std::string_view text)
{
    std::optional<int> value = parse_uart_type(text);
    if (!value || *value > 255) return std::nullopt;
    return value;
}

std::vector<std::pair<int, std::string>> com_mappings(const char* const* environment)
{
    std::vector<std::pair<int, std::string>> found;
    constexpr std::string_view prefix = "ORVHOST_COM";
    for (const char* const* entry = environment; entry != nullptr && *entry != nullptr; ++entry) {
        std::string_view text = *entry;
        if (text.compare(0, prefix.size(), prefix) != 0) continue;
        std::size_t eq = text.find('=');
        if (eq == std::string_view::npos || eq == prefix.size() || eq > prefix.size() + 2) continue;
        std::string_view digits = text.substr(prefix.size(), eq - prefix.size());
        if (digits[0] == '0' || !std::all_of(digits.begin(), digits.end(),
                                             [](unsigned char c) { return std::isdigit(c) != 0; }))
            continue;
        int number = std::atoi(std::string(digits).c_str());
        std::string_view path = text.substr(eq + 1);
        if (number < 1 || number > MAX_COM_PORT || path.empty()) continue;
        found.emplace_back(number, std::string(path));
    }
    std::sort(found.begin(), found.end());
    return found;
}

bool port_entries_in(std::vector<PortInfo>& out, const std::string& sys_root, const std::string& dev_root,
                     const std::vector<std::pair<int, std::string>>& mappings)
{
    for (const auto& [number, path] : mappings) {
        PortInfo e;
        e.name = "COM" + std::to_string(number);
        e.path = path;
        e.kind = PortKind::mapped;
        e.connect = std::to_string(number);
        e.present = node_exists(path, dev_root);
        e.line = e.name + " -> " + path + " (ORVHOST_COM" + e.connect + ")" + (e.present ? "" : ", not present");
        out.push_back(std::move(e));
    }
    std::map<std::string, std::string> by_id = stable_names(dev_root);
    std::vector<Device> devices;
    if (!find_serial_devices(sys_root, devices)) return false;
    for (const Device& d : devices) {
        PortInfo e;
        e.path = e.name = "/dev/" + d.name;
        e.kind = device_kinds[d.kind];
        e.usb_vendor = d.vendor;
        e.usb_product = d.product;
        e.latency_ms = d.latency_ms;
        auto stable = by_id.find(d.name);
        e.line = e.path + ": " + d.description;
        if (stable != by_id.end()) e.line += ", " + stable->second;
        e.present = node_exists(e.path, dev_root);
        if (!e.present) e.line += ", no device node";
        e.line += "; " + way_to_reach(d, e.path, stable != by_id.end() ? stable->second : "", mappings, e.connect);
        out.push_back(std::move(e));
    }
    return true;
}

int list_ports_in(std::FILE* out, const std::string& sys_root, const std::string& dev_root,
                  const std::vector<std::pair<int, std::string>>& mappings)
{
    std::vector<PortInfo> entries;
    // The mapped ports are shown even when the devices cannot be read, as they always were.
    bool read = port_entries_in(entries, sys_root, dev_root, mappings);
    print_port_entries(out, entries);
    if (!read) return -1;
    if (entries.empty()) file_puts(out, "No serial ports found\n");
    return 0;
}

bool port_entries(std::vector<PortInfo>& out)
{
    return port_entries_in(out, "/sys", "/dev", com_mappings(environ));
}

int list_ports(std::FILE* out)
{
    return list_ports_in(out, "/sys", "/dev", com_mappings(environ));
}

}  // namespace orvhost
