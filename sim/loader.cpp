// The device's firmware loader: after "reset" it talks at 19200 baud only, announces
// itself with ENQ, synchronises on SYN, takes the host's identifier and then the firmware
// record line by record line, each ended by a carriage return and answered by one status
// byte.
//
// Faults for tests: --loader-no-enq, --loader-no-sync-ack, --loader-no-id-ack (the loader
// answers NAK instead of ACK), --loader-answer N:B[,B...] (record line N is answered with
// these bytes on its first receipts, 0 meaning silence, before normal validation takes
// over), --loader-hangup-at N (the line goes dead when record line N arrives). --image
// FILE keeps the accepted record lines, in order, one per line.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "orvsim.h"

namespace orvsim {

namespace {

constexpr std::uint32_t LOADER_RATE = 19200;
constexpr std::uint8_t ENQ = 0x05, ACK = 0x06, NAK = 0x15, SYN = 0x16;
constexpr std::uint8_t NO_START = 0x11, BAD_CHECKSUM = 0x12, INVALID = 0x15;
constexpr char IDENTIFIER[] = "OrvDel1.0";
constexpr std::size_t IDENTIFIER_LENGTH = sizeof IDENTIFIER - 1;

// How long the loader waits for the host to come back at its rate, and for the pieces of
// one exchange; a host that stays away sends the device back to its interpreter.
constexpr int HOST_RATE_WAIT_MS = 30000;
constexpr int HANDSHAKE_WAIT_MS = 30000;
// The host purges its port right after setting the rate; the prompt waits until then.
constexpr int PROMPT_DELAY_MS = 100;
// A line stalled this long is dropped; after an end-of-file record this much quiet means
// the transfer is over and the new firmware starts.
constexpr int LINE_STALL_MS = 1000;
constexpr int QUIET_AFTER_END_MS = 1000;
constexpr std::size_t MAX_LINE = 600;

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
    ~Loader()
    {
        if (image_ != nullptr) std::fclose(image_);
    }

    void run()
    {
        dev_.report().add("loader", "entered");
        dev_.set_rate(LOADER_RATE);
        if (!dev_.wait_for_host_rate(LOADER_RATE, HOST_RATE_WAIT_MS)) {
            dev_.report().add("loader", "host never came at 19200");
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(PROMPT_DELAY_MS));
        dev_.discard_input();
        if (!opt_.no_enq) {
            dev_.send(&ENQ, 1);
            dev_.report().add("loader", "enq");
        }
        if (!synchronise() || !identify()) return;
        if (!opt_.image_path.empty()) {
            image_ = std::fopen(opt_.image_path.c_str(), "w");
            if (image_ == nullptr) dev_.report().add("loader", "cannot write " + opt_.image_path);
        }
        receive_records();
    }

private:
    bool synchronise()
    {
        for (;;) {
            int c = dev_.read_byte(HANDSHAKE_WAIT_MS);
            if (c < 0) {
                dev_.report().add("loader", "no sync");
                return false;
            }
            if (c != SYN) continue;
            dev_.report().add("loader", "sync");
            std::uint8_t answer = opt_.no_sync_ack ? NAK : ACK;
            dev_.send(&answer, 1);
            return true;
        }
    }

    bool identify()
    {
        char id[IDENTIFIER_LENGTH];
        std::size_t got = dev_.read(reinterpret_cast<std::uint8_t*>(id), sizeof id, HANDSHAKE_WAIT_MS);
        std::string text(id, got);
        dev_.report().add("loader", "identifier: " + text);
        bool known = text == IDENTIFIER;
        std::uint8_t answer = known && !opt_.no_id_ack ? ACK : NAK;
        dev_.send(&answer, 1);
        return answer == ACK;
    }

    // Reads one line up to its carriage return; false when the line went quiet or the
    // device stops (after an end-of-file record, quiet ends the transfer).
    bool read_line(std::string& line, bool& too_long)
    {
        line.clear();
        too_long = false;
        for (;;) {
            int wait = line.empty() ? (ended_ ? QUIET_AFTER_END_MS : -1) : LINE_STALL_MS;
            int c = dev_.read_byte(wait);
            if (c < 0) {
                if (dev_.stopping() || line.empty()) return false;
                dev_.report().add("loader", "stalled line dropped");
                line.clear();
                continue;
            }
            if (c == '\r') return true;
            if (line.size() < MAX_LINE)
                line += static_cast<char>(c);
            else
                too_long = true;
        }
    }

    void receive_records()
    {
        std::string line;
        bool too_long = false;
        long record = 1;  // the record line awaited: a resend repeats the number
        long receipts = 0;
        long accepted = 0;
        while (read_line(line, too_long)) {
            ++receipts_of_record_;
            ++receipts;
            dev_.report().set("loader", "receipts", std::to_string(receipts));
            if (record == opt_.hangup_at) {
                dev_.hang_up("loader at record line " + std::to_string(record));
                return;
            }
            int type = -1;
            std::uint8_t answer = too_long ? INVALID : validate(line, type);
            auto script = opt_.answers.find(record);
            if (script != opt_.answers.end() && receipts_of_record_ <= static_cast<long>(script->second.size())) {
                answer = static_cast<std::uint8_t>(script->second[static_cast<std::size_t>(receipts_of_record_ - 1)]);
                dev_.report().add("loader", "record " + std::to_string(record) + ": " + hex_byte(answer) + " scripted");
            } else if (answer != ACK) {
                dev_.report().add("loader", "record " + std::to_string(record) + ": " + hex_byte(answer));
            }
            // A scripted 0 is silence: the host's wait for the answer runs out.
            if (answer != 0) dev_.send(&answer, 1);
            if (answer != ACK) continue;
            ++accepted;
            dev_.report().set("loader", "accepted", std::to_string(accepted));
            if (image_ != nullptr) {
                std::fprintf(image_, "%s\n", line.c_str());
                std::fflush(image_);
            }
            if (type == 1) ended_ = true;
            ++record;
            receipts_of_record_ = 0;
        }
        if (ended_ && !dev_.stopping()) dev_.report().add("loader", "restarted with the new firmware");
    }

    Device& dev_;
    const LoaderOptions& opt_;
    std::FILE* image_ = nullptr;
    bool ended_ = false;
    long receipts_of_record_ = 0;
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
    std::fputs("  --image FILE           write the accepted firmware record lines to FILE\n"
               "  --loader-no-enq        the loader never sends its ENQ prompt\n"
               "  --loader-no-sync-ack   the loader answers SYN with NAK\n"
               "  --loader-no-id-ack     the loader answers the identifier with NAK\n"
               "  --loader-answer N:B,.. the first receipts of record line N get these answers\n"
               "                         (0 is silence); repeatable\n"
               "  --loader-hangup-at N   hang up when record line N arrives\n",
               out);
}

void run_loader(Device& device)
{
    Loader(device).run();
    // The device restarts into its command interpreter at its configured rate.
    device.set_rate(device.options().baud);
}

}  // namespace orvsim
