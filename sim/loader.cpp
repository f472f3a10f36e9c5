// The device's firmware loader: after "reset" it talks at 19200 baud only, announces
// itself with ENQ about once a second while the host listens at that rate, synchronises on
// SYN, takes the host's identifier and then the firmware record line by record line, each
// ended by a carriage return and answered by one status byte. Once it has accepted the
// end-of-file record the device restarts at once with its new firmware. An update that
// stops before then (the host gave up, aborted or went away) has left the device without
// firmware: it stays in its loader and announces itself again until a host synchronises
// and a whole image arrives.
//
// Faults for tests: --loader-no-enq, --loader-no-sync-ack, --loader-no-id-ack (the loader
// answers NAK instead of ACK), --loader-answer N:B[,B...] (record line N is answered with
// these bytes on its first receipts, counted over every update, 0 meaning silence, before
// normal validation takes over), --loader-hangup-at N (the line goes dead when record line
// N arrives), --loader-hangup-enq N (the line goes dead instead of the Nth announcement).
// --loader-late N:MS[,MS...] (the answers to the first receipts of record line N are held
// back by these times, as a slow loader or a loaded line would).
// The report's "loader lines" section shows every line received and the answer it got, so
// the loader's memory can be rebuilt from it. A line that repeats the line accepted just
// before is the host sending it again (its ACK was late or garbled): it keeps that line's
// number, and the loader stores it again, at the same address.
// --image FILE keeps the accepted record lines of the latest update, in order, one per
// line. --no-firmware starts the device in its loader, as one whose update broke off.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "orvsim.h"

namespace orvsim {

namespace {

constexpr std::uint32_t LOADER_RATE = 19200;
constexpr std::uint8_t ENQ = 0x05, ACK = 0x06, NAK = 0x15, SYN = 0x16;
constexpr std::uint8_t NO_START = 0x11, BAD_CHECKSUM = 0x12, INVALID = 0x15;
constexpr char IDENTIFIER[] = "OrvDel1.0";
constexpr std::size_t IDENTIFIER_LENGTH = sizeof IDENTIFIER - 1;

// The announcement is repeated this often until a host synchronises.
constexpr int ANNOUNCE_MS = 1000;
// The host purges its port right after setting the rate; the first announcement waits
// until then.
constexpr int PROMPT_DELAY_MS = 100;
// A record line stalled this long is dropped. A host that says nothing for longer than
// HOST_GONE_MS in the middle of an update (it answers each byte of ours within a fraction
// of a second) has gone, and the loader announces itself again for the next one.
constexpr int LINE_STALL_MS = 1000;
constexpr int HOST_GONE_MS = 5000;
constexpr std::size_t MAX_LINE = 600;
// The longest an answer may be held back: far beyond any time-out of the host.
constexpr int MAX_HOLD_MS = 60000;

long long now_ms()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int hex_value(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

bool parse_byte(const char* text, int& value)
{
    char* end = nullptr;
    long v = std::strtol(text, &end, 0);
    if (end == text || *end != '\0' || v < 0 || v > 255) return false;
    value = static_cast<int>(v);
    return true;
}

// The loader's own check of a record line (without its carriage return): the answer byte
// and, for a valid line, its record type.
std::uint8_t validate(const std::string& line, int& type)
{
    if (line.empty() || line[0] != ':') return NO_START;
    if ((line.size() - 1) % 2 != 0 || line.size() < 11) return INVALID;
    unsigned sum = 0;
    std::vector<int> bytes;
    for (std::size_t i = 1; i < line.size(); i += 2) {
        int hi = hex_value(line[i]), lo = hex_value(line[i + 1]);
        if (hi < 0 || lo < 0) return INVALID;
        bytes.push_back(hi * 16 + lo);
        sum += static_cast<unsigned>(hi * 16 + lo);
    }
    if ((sum & 0xFF) != 0) return BAD_CHECKSUM;
    if (static_cast<std::size_t>(bytes[0]) + 5 != bytes.size() || bytes[3] > 5) return INVALID;
    type = bytes[3];
    return ACK;
}

std::string hex_byte(int b)
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%02x", b);
    return text;
}

class Loader {
public:
    explicit Loader(Device& device) : dev_(device), opt_(device.options().loader) {}
    ~Loader() { close_image(); }

    // Runs until a whole image has arrived (true) or orvsim stops (false).
    bool run(const std::string& how)
    {
        dev_.report().add("loader", how);
        dev_.set_rate(LOADER_RATE);
        while (!dev_.stopping()) {
            if (!await_host() || !identify()) continue;
            open_image();
            if (receive_records()) {
                dev_.report().add("loader", "restarted with the new firmware");
                return true;
            }
            if (!dev_.stopping()) dev_.report().add("loader", "update broken off: no firmware, announcing again");
        }
        return false;
    }

private:
    // Announces the loader once a second while the host listens at 19200, until a SYN
    // comes; true once it has been answered with ACK. The cadence holds across failed
    // handshakes, so a host that was just refused hears the next announcement a second on.
    bool await_host()
    {
        while (!dev_.stopping()) {
            if (dev_.host_rate() != LOADER_RATE) {
                if (!dev_.wait_for_host_rate(LOADER_RATE, -1)) return false;
                next_announcement_ms_ = std::max(next_announcement_ms_, now_ms() + PROMPT_DELAY_MS);
            }
            long long left = next_announcement_ms_ - now_ms();
            if (left <= 0) {
                announce();
                next_announcement_ms_ = now_ms() + ANNOUNCE_MS;
                continue;
            }
            int c = dev_.read_byte(static_cast<int>(left));
            if (c != SYN) continue;
            dev_.report().add("loader", "sync");
            std::uint8_t answer = opt_.no_sync_ack ? NAK : ACK;
            dev_.send(&answer, 1);
            if (answer == ACK) return true;
        }
        return false;
    }

    void announce()
    {
        ++announcements_;
        dev_.report().set("loader", "announcements", std::to_string(announcements_));
        if (announcements_ == opt_.hangup_enq) {
            dev_.hang_up("loader at announcement " + std::to_string(announcements_));
            return;
        }
        if (!opt_.no_enq) dev_.send(&ENQ, 1);
    }

    bool identify()
    {
        char id[IDENTIFIER_LENGTH];
        std::size_t got = dev_.read(reinterpret_cast<std::uint8_t*>(id), sizeof id, HOST_GONE_MS);
        std::string text(id, got);
        dev_.report().add("loader", "identifier: " + text);
        bool known = text == IDENTIFIER;
        std::uint8_t answer = known && !opt_.no_id_ack ? ACK : NAK;
        dev_.send(&answer, 1);
        return answer == ACK;
    }

    // Each update writes the image afresh: it holds what the latest one delivered.
    void open_image()
    {
        close_image();
        if (opt_.image_path.empty()) return;
        image_ = std::fopen(opt_.image_path.c_str(), "w");
        if (image_ == nullptr) dev_.report().add("loader", "cannot write " + opt_.image_path);
    }

    void close_image()
    {
        if (image_ != nullptr) std::fclose(image_);
        image_ = nullptr;
    }

    // Reads one line up to its carriage return; false when the host has gone quiet or the
    // device stops.
    bool read_line(std::string& line, bool& too_long)
    {
        line.clear();
        too_long = false;
        for (;;) {
            int c = dev_.read_byte(line.empty() ? HOST_GONE_MS : LINE_STALL_MS);
            if (c < 0) {
                if (dev_.stopping() || line.empty()) return false;
                dev_.report().add("loader", "stalled line dropped");
                line.clear();
                too_long = false;
                continue;
            }
            if (c == '\r') return true;
            if (line.size() < MAX_LINE)
                line += static_cast<char>(c);
            else
                too_long = true;
        }
    }

    // Takes record lines until the end-of-file record is accepted (true) or the host
    // stops sending them (false).
    bool receive_records()
    {
        std::string line;
        bool too_long = false;
        long record = 1;  // the record line awaited: a resend repeats the number
        long receipts = 0;
        long accepted = 0;
        std::string last_accepted;
        while (read_line(line, too_long)) {
            // The host sends the line just accepted again when it did not hear the ACK.
            bool again = !last_accepted.empty() && line == last_accepted;
            long number = again ? record - 1 : record;
            long receipt = ++receipts_of_record_[number];
            ++receipts;
            dev_.report().set("loader", "receipts", std::to_string(receipts));
            if (number == opt_.hangup_at) {
                dev_.hang_up("loader at record line " + std::to_string(number));
                return false;
            }
            int type = -1;
            std::uint8_t answer = too_long ? INVALID : validate(line, type);
            bool scripted = false;
            if (auto script = opt_.answers.find(number);
                script != opt_.answers.end() && receipt <= static_cast<long>(script->second.size())) {
                answer = static_cast<std::uint8_t>(script->second[static_cast<std::size_t>(receipt - 1)]);
                scripted = true;
                dev_.report().add("loader", "record " + std::to_string(number) + ": " + hex_byte(answer) + " scripted");
            } else if (answer != ACK) {
                dev_.report().add("loader", "record " + std::to_string(number) + ": " + hex_byte(answer));
            }
            long held = 0;
            if (auto late = opt_.late.find(number);
                late != opt_.late.end() && receipt <= static_cast<long>(late->second.size()))
                held = late->second[static_cast<std::size_t>(receipt - 1)];
            if (held > 0 && !dev_.pause(held)) return false;
            // A scripted 0 is silence: the host's wait for the answer runs out.
            if (answer != 0) dev_.send(&answer, 1);
            report_line(receipts, number, again, answer, scripted, held, line);
            if (answer != ACK) continue;
            ++accepted;
            dev_.report().set("loader", "accepted", std::to_string(accepted));
            if (image_ != nullptr) {
                std::fprintf(image_, "%s\n", line.c_str());
                std::fflush(image_);
            }
            if (again) continue;
            if (type == 1) return true;
            last_accepted = line;
            ++record;
        }
        return false;
    }

    // One line of the "loader lines" section: "receipt K: record N [again]: ANSWER
    // [scripted] [held MS ms]: LINE", the answer "0x06 ACK", "0x12", or "none" for silence.
    void report_line(long receipt, long number, bool again, std::uint8_t answer, bool scripted, long held,
                     const std::string& line)
    {
        std::string text = "receipt " + std::to_string(receipt) + ": record " + std::to_string(number);
        if (again) text += " again";
        text += ": ";
        text += answer == 0 ? std::string("none") : hex_byte(answer);
        if (answer == ACK) text += " ACK";
        if (scripted) text += " scripted";
        if (held > 0) text += " held " + std::to_string(held) + " ms";
        dev_.report().add("loader lines", text + ": " + line);
    }

    Device& dev_;
    const LoaderOptions& opt_;
    std::FILE* image_ = nullptr;
    long announcements_ = 0;
    long long next_announcement_ms_ = 0;
    // Receipts of each record line over every update, for the scripted answers.
    std::map<long, long> receipts_of_record_;
};

}  // namespace

int parse_loader_option(int argc, char** argv, int i, LoaderOptions& options)
{
    std::string arg = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    if (arg == "--loader-no-enq") {
        options.no_enq = true;
        return 1;
    }
    if (arg == "--loader-no-sync-ack") {
        options.no_sync_ack = true;
        return 1;
    }
    if (arg == "--loader-no-id-ack") {
        options.no_id_ack = true;
        return 1;
    }
    if (arg == "--no-firmware") {
        options.no_firmware = true;
        return 1;
    }
    if (arg == "--image") {
        if (value == nullptr) {
            std::fprintf(stderr, "orvsim: --image needs a file name\n");
            return -1;
        }
        options.image_path = value;
        return 2;
    }
    if (arg == "--loader-hangup-at") {
        char* end = nullptr;
        long n = value != nullptr ? std::strtol(value, &end, 0) : 0;
        if (value == nullptr || *end != '\0' || n < 1) {
            std::fprintf(stderr, "orvsim: --loader-hangup-at needs a record line number of at least 1\n");
            return -1;
        }
        options.hangup_at = n;
        return 2;
    }
    if (arg == "--loader-hangup-enq") {
        char* end = nullptr;
        long n = value != nullptr ? std::strtol(value, &end, 0) : 0;
        if (value == nullptr || *end != '\0' || n < 1) {
            std::fprintf(stderr, "orvsim: --loader-hangup-enq needs an announcement number of at least 1\n");
            return -1;
        }
        options.hangup_enq = n;
        return 2;
    }
    if (arg == "--loader-late") {
        // N:MS[,MS...]
        const char* colon = value != nullptr ? std::strchr(value, ':') : nullptr;
        char* end = nullptr;
        long n = colon != nullptr ? std::strtol(value, &end, 0) : 0;
        bool ok = colon != nullptr && end == colon && n >= 1;
        std::vector<long> times;
        for (const char* p = ok ? colon + 1 : ""; ok;) {
            errno = 0;
            long ms = std::strtol(p, &end, 10);
            ok = end != p && errno == 0 && ms >= 0 && ms <= MAX_HOLD_MS && (*end == ',' || *end == '\0');
            times.push_back(ms);
            if (!ok || *end == '\0') break;
            p = end + 1;
        }
        if (!ok) {
            std::fprintf(stderr, "orvsim: --loader-late needs N:MS[,MS...], a record line number and times of 0 to %d ms\n",
                         MAX_HOLD_MS);
            return -1;
        }
        auto& list = options.late[n];
        list.insert(list.end(), times.begin(), times.end());
        return 2;
    }
    if (arg == "--loader-answer") {
        // N:B[,B...]
        const char* colon = value != nullptr ? std::strchr(value, ':') : nullptr;
        char* end = nullptr;
        long n = colon != nullptr ? std::strtol(value, &end, 0) : 0;
        bool ok = colon != nullptr && end == colon && n >= 1;
        std::vector<int> bytes;
        std::string rest = ok ? std::string(colon + 1) : "";
        for (std::size_t start = 0; ok;) {
            std::size_t comma = rest.find(',', start);
            std::string word = rest.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
            int b = 0;
            ok = parse_byte(word.c_str(), b);
            bytes.push_back(b);
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
        if (!ok) {
            std::fprintf(stderr, "orvsim: --loader-answer needs N:B[,B...], a record line number and byte values\n");
            return -1;
        }
        auto& list = options.answers[n];
        list.insert(list.end(), bytes.begin(), bytes.end());
        return 2;
    }
    return 0;
}

void print_loader_usage(std::FILE* out)
{
    std::fputs("Firmware loader (record lines count from 1 in the order sent; a line sent again\n"
               "keeps its number):\n"
               "  --no-firmware          start in the loader, as a device whose update broke off\n"
               "  --image FILE           write the record lines the latest update delivered to FILE\n"
               "  --loader-no-enq        the loader never sends its ENQ prompt\n"
               "  --loader-no-sync-ack   the loader answers SYN with NAK\n"
               "  --loader-no-id-ack     the loader answers the identifier with NAK\n"
               "  --loader-answer N:B,.. the first receipts of record line N get these answers\n"
               "                         (0 is silence); repeatable\n"
               "  --loader-late N:MS,..  hold the answers to the first receipts of record line N\n"
               "                         back by these times in ms; repeatable\n"
               "  --loader-hangup-at N   hang up when record line N arrives\n"
               "  --loader-hangup-enq N  hang up instead of the loader's Nth ENQ prompt\n",
               out);
}

void run_loader(Device& device, bool from_reset)
{
    Loader(device).run(from_reset ? "entered" : "started without firmware");
    // The device restarts into its command interpreter at its configured rate.
    device.set_rate(device.options().baud);
}

}  // namespace orvsim
