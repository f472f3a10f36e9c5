// The device's download receiver: takes the configuration and the rules in CRC-checked
// packets after the command interpreter has read "download", and reports what arrived.
#include <cstdlib>
#include <cstring>
#include <string>

#include "download_packets.h"
#include "orvsim.h"

namespace orvsim {

namespace {

constexpr int INTERRUPT = 0x03;
// How long the receiver waits for a byte before it looks again whether orvsim must stop.
constexpr int WAIT_SLICE_MS = 200;
// Quiet that ends a packet whose framing was lost: many character times even at 4800.
constexpr int RESYNC_QUIET_MS = 50;

// "N" or "N:M" with N at least 1 and M in [low_m, high_m]; M keeps its value when absent.
bool packet_and_value(const char* text, int& packet, long& value, long low_m, long high_m)
{
    if (text == nullptr) return false;
    char* end = nullptr;
    long n = std::strtol(text, &end, 10);
    if (end == text || n < 1 || n > 100000) return false;
    if (*end == ':') {
        const char* second = end + 1;
        long m = std::strtol(second, &end, 0);
        if (end == second || *end != '\0' || m < low_m || m > high_m) return false;
        value = m;
    } else if (*end != '\0') {
        return false;
    }
    packet = static_cast<int>(n);
    return true;
}

std::string hex(const Bytes& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (std::uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 0xF];
    }
    return out;
}

// Every download adds its own sections, so that a second one never mixes with the first.
void report(Device& device, const DownloadRecord& rec, const std::string& ending, int number)
{
    std::string section = "download " + std::to_string(number);
    Report& r = device.report();
    r.set("download", "count", std::to_string(number));
    r.set(section, "result", rec.finished ? "complete" : ending);
    r.set(section, "packets taken", std::to_string(rec.packets));
    r.set(section, "packets received", std::to_string(rec.transmissions));
    r.set(section, "bad crc", std::to_string(rec.crc_errors));
    for (const auto& p : rec.problems) r.add(section, "problem: " + p);
    r.set(section, "config bytes", hex(rec.config));
    r.set(section, "rules bytes", hex(rec.rules));

    std::string text = describe_download(rec);
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        r.add(section + " decoded", text.substr(start, end - start));
        start = end + 1;
    }
}

int downloads = 0;

}  // namespace

int parse_download_option(int argc, char** argv, int i, DownloadOptions& options)
{
    std::string arg = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    if (arg == "--download-nak") {
        long times = 1;
        if (!packet_and_value(value, options.nak_packet, times, 1, 1000)) {
            std::fprintf(stderr, "orvsim: --download-nak needs N or N:K (packet N from 1, K NAKs from 1)\n");
            return -1;
        }
        options.nak_times = static_cast<int>(times);
        return 2;
    }
    if (arg == "--download-wrong") {
        long byte = options.wrong_byte;
        if (!packet_and_value(value, options.wrong_packet, byte, 0, 255)) {
            std::fprintf(stderr, "orvsim: --download-wrong needs N or N:BYTE (packet N from 1, a byte value)\n");
            return -1;
        }
        options.wrong_byte = static_cast<std::uint8_t>(byte);
        return 2;
    }
    if (arg == "--download-silent" || arg == "--download-hangup") {
        int& target = arg == "--download-silent" ? options.silent_packet : options.hangup_packet;
        long unused = 0;
        if (!packet_and_value(value, target, unused, 0, 0) || std::strchr(value, ':') != nullptr) {
            std::fprintf(stderr, "orvsim: %s needs a packet number from 1\n", arg.c_str());
            return -1;
        }
        return 2;
    }
    return 0;
}

void print_download_usage(std::FILE* out)
{
    std::fputs("Download receiver (packets count from 1: \"conf\" command 1, configuration 2-4,\n"
               "\"rules\" command 5, ...; a packet sent again keeps its number):\n"
               "  --download-nak N[:K]   answer packet N with NAK K times (default 1), then take it\n"
               "  --download-wrong N[:B] answer packet N with byte B (default 0x41) instead of ACK\n"
               "  --download-silent N    never answer packet N nor anything after it\n"
               "  --download-hangup N    hang up the line when packet N arrives\n"
               "The report gets a section \"download <n>\" per download (result, counts, the raw\n"
               "blocks in hex) and \"download <n> decoded\" (every configuration field, every rule).\n",
               out);
}

void run_download_receiver(Device& device)
{
    DownloadReceiver receiver(device.options().download);
    int number = ++downloads;
    std::string ending = "stopped";
    while (!receiver.finished()) {
        if (device.stopping()) {
            ending = "line closed";
            break;
        }
        int c = device.read_byte(WAIT_SLICE_MS);
        if (c < 0) continue;
        // A host that gave up interrupts the device between packets (a length field never
        // starts with 0x03); the rest of what it sent belongs to the command interpreter.
        if (c == INTERRUPT && (receiver.at_packet_start() || receiver.silent())) {
            ending = "interrupted";
            break;
        }
        auto byte = static_cast<std::uint8_t>(c);
        Bytes answers = receiver.feed(&byte, 1);
        if (receiver.lost_framing()) {
            // A garbled length field: the rest of the packet is still on the line. Taken
            // as packets of their own, its bytes would draw a NAK each, and the host would
            // count them against its resends. The host sends nothing more until it has its
            // answer, so a quiet line means the packet has passed.
            while (!device.stopping() && device.read_byte(RESYNC_QUIET_MS) >= 0) {
            }
        }
        if (!answers.empty()) device.send(answers.data(), answers.size());
        if (receiver.hung_up()) {
            ending = "hung up";
            report(device, receiver.record(), ending, number);
            device.hang_up("download packet " + std::to_string(receiver.record().packets + 1));
            return;
        }
    }
    report(device, receiver.record(), ending, number);
}

}  // namespace orvsim
