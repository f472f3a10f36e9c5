/*
 * Receives a download the host sends as framed packets and answers each with one byte. feed
 * buffers the raw bytes and cuts them into packets by a 2-byte big-endian length that counts the
 * whole packet. take_packet applies the configured faults and the CRC check, then passes the
 * payload between the length and the 2-byte trailer on by the state in expect_. Command packets
 * announce how many configuration or rule bytes follow, and data packets fill record_.config or
 * record_.rules until that count is met. describe_download turns the finished record into readable
 * text.
 */
#include "download_packets.h"

#include <cstdio>
#include <cstring>

namespace orvsim {

namespace {

constexpr std::uint8_t ACK = 0x06;
constexpr std::uint8_t NAK = 0x15;
constexpr int NO_ANSWER = -1;
// Two length bytes plus two trailer bytes leave room for at least one payload byte.
constexpr std::size_t MIN_PACKET = 5;
constexpr std::size_t MAX_PACKET = 64;  // the host never frames more than 60 payload bytes
// A 12-byte command word followed by up to 5 decimal digits of length.
constexpr std::size_t COMMAND_PAYLOAD = 17;
constexpr std::size_t WORD_BYTES = 12;
// One rule record: kind byte at 24, flag byte at 25, a signed 16-bit line number at 26.
constexpr std::size_t RULE_BYTES = 28;

// Formats into a 256-byte buffer, so a result is cut to 255 characters.
std::string format(const char* fmt, auto... args)
{
    char buf[256];
    std::snprintf(buf, sizeof buf, fmt, args...);
    return buf;
}

// A NUL-terminated (or full) text field, with anything unprintable escaped.
std::string text_field(const std::uint8_t* p, std::size_t width)
{
    std::string out;
    for (std::size_t i = 0; i < width && p[i] != 0; ++i) {
        // Quote and backslash are escaped as well, so the text between the quotes of quoted() is
        // never ambiguous; byte 0x07 becomes \x07.
        if (p[i] >= 0x20 && p[i] < 0x7F && p[i] != '"' && p[i] != '\\')
            out += static_cast<char>(p[i]);
        else
            out += format("\\x%02x", p[i]);
    }
    return out;
}

std::string quoted(const std::uint8_t* p, std::size_t width)
{
    std::string out = "\"";
    out += text_field(p, width);
    out += '"';
    return out;
}

std::uint32_t u32(const Bytes& b, std::size_t off)
{
    // Little-endian: bytes 80 25 00 00 read as 0x2580, which is 9600.
    return static_cast<std::uint32_t>(b[off]) | (static_cast<std::uint32_t>(b[off + 1]) << 8) |
           (static_cast<std::uint32_t>(b[off + 2]) << 16) | (static_cast<std::uint32_t>(b[off + 3]) << 24);
}

unsigned u16(const Bytes& b, std::size_t off)
{
    return static_cast<unsigned>(b[off]) | (static_cast<unsigned>(b[off + 1]) << 8);
}

float f32(const Bytes& b, std::size_t off)
{
    std::uint32_t bits = u32(b, off);
    float f;
    // The four bytes are taken as the bit pattern of a float, not converted from an integer.
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

std::string describe_config(const Bytes& c)
{
    // A record of any other size gets this single line and no fields.
    if (c.size() != 178) return format("configuration: %zu bytes, not a 178-byte record\n", c.size());
    std::string out = "configuration (178 bytes):\n";
    out += format("  host_baud         %u\n", u32(c, 0));
    out += format("  dstar_baud        %u\n", u32(c, 4));
    out += format("  tnc_baud          %u\n", u32(c, 8));
    out += format("  altitude          %d\n", static_cast<std::int32_t>(u32(c, 12)));
    out += format("  latitude          %.6f\n", static_cast<double>(f32(c, 16)));
    out += format("  longitude         %.6f\n", static_cast<double>(f32(c, 20)));
    out += "  call              ";
    out += quoted(&c[24], 8);
    out += "\n";
    struct Field {
        const char* name;
        std::size_t offset;
    };
    static constexpr Field shorts[] = {
        {"ssid", 32},      {"param34", 34},     {"param36", 36},          {"param38", 38},
        {"param40", 40},   {"nsr", 42},         {"use_dstar_baud", 44},   {"dupewin", 46},
        {"beacon", 48},
    };
    for (const auto& f : shorts) out += format("  %-17s %u\n", f.name, u16(c, f.offset));
    unsigned icon = u16(c, 50);
    // The high byte is the table character and the low byte the code, each shown as '?' when not
    // printable.
    out += format("  icon              0x%04x (table '%c', code '%c')\n", icon,
                  (icon >> 8) >= 0x20 && (icon >> 8) < 0x7F ? static_cast<int>(icon >> 8) : '?',
                  (icon & 0xFF) >= 0x20 && (icon & 0xFF) < 0x7F ? static_cast<int>(icon & 0xFF) : '?');
    static constexpr Field more[] = {
        {"log", 52},      {"haltonerr", 54},        {"dropmangld", 56},  {"fixvalid", 58},
        {"pass_no_position", 60}, {"ratelimcall", 62},
    };
    for (const auto& f : more) out += format("  %-17s %u\n", f.name, u16(c, f.offset));
    unsigned action = u16(c, 64);
    out += format("  implicit_action   0x%04x (%s)\n", action,
                  action == 'p' ? "pass" : action == 'd' ? "drop" : "invalid");
    out += format("  rule_count        %u\n", u16(c, 66));
    out += format("  param68           %u\n", u16(c, 68));
    out += "  digipath         ";
    bool any = false;
    // Eight 8-byte call slots run from offset 70 to 134; a slot whose first byte is zero is empty
    // and skipped.
    for (std::size_t slot = 0; slot < 8; ++slot) {
        if (c[70 + slot * 8] == 0) continue;
        out += ' ';
        out += text_field(&c[70 + slot * 8], 8);
        any = true;
    }
    out += any ? "\n" : " (none)\n";
    out += "  bcomment          ";
    // The comment fills the last 44 bytes, from 134 to the record's end at 178.
    out += quoted(&c[134], 44);
    out += "\n";
    return out;
}

std::string describe_flags(unsigned flags, bool call_rule)
{
    std::string out;
    if (flags & 0x04) out += " drop";
    if (flags & 0x08) out += " pass";
    // Bit 0x10 means wildcard on a call rule and implicit on any other kind.
    if (!call_rule && (flags & 0x10)) out += " implicit";
    if (call_rule && (flags & 0x10)) out += " wildcard";
    if (flags & 0x20) out += " any";
    if (flags & 0x40) out += " ssid";
    return out;
}

std::string describe_rule(const Bytes& r, std::size_t index)
{
    std::size_t at = index * RULE_BYTES;
    Bytes rec(r.begin() + static_cast<std::ptrdiff_t>(at), r.begin() + static_cast<std::ptrdiff_t>(at + RULE_BYTES));
    auto kind = static_cast<char>(rec[24]);
    unsigned flags = rec[25];
    int line = static_cast<std::int16_t>(u16(rec, 26));
    std::string out = format("  rule %zu (line %d) flags 0x%02x:", index + 1, line, flags);
    // Real fields sit 6 bytes apart (0, 6, 12, 18), and each is read as 4 bytes.
    auto real = [&](const char* name, std::size_t off) {
        return format(" %s %.6f", name, static_cast<double>(f32(rec, off)));
    };
    switch (kind) {
    case '2':
    case '3':
        out += kind == '2' ? " destin" : " source";
        out += " call ";
        out += quoted(&rec[0], 6);
        out += format(" ssid %u", rec[6]);
        break;
    case '4':
        out += " circle" + real("radius", 0) + real("lat", 6) + real("lon", 12);
        break;
    case '5': {
        static constexpr const char* names[] = {"Error", "N", "NE", "E", "SE", "S", "SW", "W", "NW"};
        // Directions are indexed 1 to 8 from north clockwise; 0 and anything above 8 print as
        // Error.
        out += format(" compass direction %s", rec[0] <= 8 ? names[rec[0]] : "Error");
        out += real("lat", 6) + real("lon", 12);
        break;
    }
    case '6':
        out += " rectangle" + real("lat1", 0) + real("lon1", 6) + real("lat2", 12) + real("lon2", 18);
        break;
    case '7':
        out += " sector" + real("angle1", 0) + real("angle2", 6) + real("inner", 12) + real("outer", 18);
        break;
    default:
        out += format(" unknown kind 0x%02x", rec[24]);
        break;
    }
    return out + describe_flags(flags, kind == '2' || kind == '3') + "\n";
}

}  // namespace

std::uint16_t packet_crc(const std::uint8_t* data, std::size_t size)
{
    // A 16-bit shift register seeded with all ones takes data bits most significant first, XORing
    // in 0x1021 whenever a one bit shifts out at the top. Run over a packet that ends with its own
    // check value, trailer included, it yields zero, and take_packet relies on this.
    std::uint16_t reg = 0xFFFF;
    for (std::size_t i = 0; i < size; ++i) {
        for (int bit = 7; bit >= 0; --bit) {
            bool top = (reg & 0x8000) != 0;
            reg = static_cast<std::uint16_t>((reg << 1) | ((data[i] >> bit) & 1));
            if (top) reg ^= 0x1021;
        }
    }
    return reg;
}

DownloadReceiver::DownloadReceiver(const DownloadOptions& faults) : faults_(faults) {}

Bytes DownloadReceiver::feed(const std::uint8_t* data, std::size_t size)
{
    Bytes answers;
    // Cleared on every call, so it tells only whether this call lost the framing.
    lost_framing_ = false;
    if (hung_up_ || silent_ || record_.finished) return answers;
    pending_.insert(pending_.end(), data, data + size);
    while (pending_.size() >= 2 && !hung_up_ && !silent_ && !record_.finished) {
        std::size_t len = (static_cast<std::size_t>(pending_[0]) << 8) | pending_[1];
        // Example: a buffer starting 00 03 gives length 3, below the minimum, so every buffered
        // byte is dropped and a NAK is sent, since no later packet boundary can be trusted.
        if (len < MIN_PACKET || len > MAX_PACKET) {
            // The framing is lost: drop what arrived and ask for the packet again.
            record_.problems.push_back(format("bad length field %zu", len));
            ++record_.transmissions;
            pending_.clear();
            lost_framing_ = true;
            answers.push_back(NAK);
            break;
        }
        // A partial packet stays in pending_ until a later feed completes it.
        if (pending_.size() < len) break;
        Bytes pkt(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(len));
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(len));
        int answer = take_packet(pkt);
        if (answer != NO_ANSWER) answers.push_back(static_cast<std::uint8_t>(answer));
    }
    return answers;
}

int DownloadReceiver::take_packet(const Bytes& pkt)
{
    ++record_.transmissions;
    // The number counts only accepted packets, so a packet resent after a NAK keeps the same
    // number, and each fault fires on every attempt at it.
    int number = record_.packets + 1;
    if (number == faults_.hangup_packet) {
        hung_up_ = true;
        return NO_ANSWER;
    }
    if (number == faults_.silent_packet) {
        silent_ = true;
        return NO_ANSWER;
    }
    // The wrong answer byte is given before the CRC check, whatever the packet holds.
    if (number == faults_.wrong_packet) return faults_.wrong_byte;
    if (packet_crc(pkt.data(), pkt.size()) != 0) {
        ++record_.crc_errors;
        record_.problems.push_back(format("packet %d: bad CRC", number));
        return NAK;
    }
    // Forced NAKs come only for a packet with a good CRC and are counted per packet: naks_given_
    // returns to zero after each ACK.
    if (number == faults_.nak_packet && naks_given_ < faults_.nak_times) {
        ++naks_given_;
        return NAK;
    }

    Bytes payload(pkt.begin() + 2, pkt.end() - 2);
    std::size_t problems_before = record_.problems.size();
    switch (expect_) {
    case Expect::Command:
        take_command(payload);
        break;
    case Expect::ConfigData:
    case Expect::RuleData: {
        Bytes& block = expect_ == Expect::ConfigData ? record_.config : record_.rules;
        std::size_t announced = expect_ == Expect::ConfigData ? record_.announced_config : record_.announced_rules;
        // A data packet that would go past the announced count is rejected whole; none of its
        // bytes are kept.
        if (block.size() + payload.size() > announced) {
            record_.problems.push_back(format("packet %d: %zu bytes beyond the announced %zu", number,
                                              block.size() + payload.size() - announced, announced));
            break;
        }
        block.insert(block.end(), payload.begin(), payload.end());
        // An exact fill returns to expecting commands, so the next packet must be a command.
        if (block.size() == announced) expect_ = Expect::Command;
        break;
    }
    case Expect::Done:
        break;
    }
    // Any problem added while handling the payload turns the answer into a NAK and leaves the
    // packet count unchanged.
    if (record_.problems.size() != problems_before) return NAK;
    ++record_.packets;
    naks_given_ = 0;
    return ACK;
}

void DownloadReceiver::take_command(const Bytes& payload)
{
    int number = record_.packets + 1;
    if (payload.size() != COMMAND_PAYLOAD) {
        record_.problems.push_back(format("packet %d: a command packet must carry 17 bytes, got %zu", number,
                                          payload.size()));
        return;
    }
    std::string word = text_field(payload.data(), WORD_BYTES);
    std::size_t length = 0;
    // Digits are read until a NUL or the end of the field; "178" followed by NULs gives 178.
    for (std::size_t i = WORD_BYTES; i < COMMAND_PAYLOAD && payload[i] != 0; ++i) {
        if (payload[i] < '0' || payload[i] > '9') {
            record_.problems.push_back(format("packet %d: length field is not decimal", number));
            return;
        }
        length = length * 10 + (payload[i] - '0');
    }
    if (word == "conf") {
        record_.announced_config = length;
        record_.config.clear();
        // A zero length expects no data at all, and a repeated conf throws away the bytes an
        // earlier one collected.
        expect_ = length > 0 ? Expect::ConfigData : Expect::Command;
    } else if (word == "rules") {
        record_.announced_rules = length;
        record_.rules.clear();
        expect_ = length > 0 ? Expect::RuleData : Expect::Command;
    } else if (word == "-cestfini-") {
        record_.finished = true;
        expect_ = Expect::Done;
    } else {
        record_.problems.push_back(format("packet %d: unknown command \"%s\"", number, word.c_str()));
    }
}

std::string describe_download(const DownloadRecord& rec)
{
    std::string out = format("download %s: %d packets taken, %d received, %d with a bad CRC\n",
                             rec.finished ? "complete" : "incomplete", rec.packets, rec.transmissions,
                             rec.crc_errors);
    for (const auto& p : rec.problems) out += "  problem: " + p + "\n";
    if (rec.announced_config > 0 || !rec.config.empty()) out += describe_config(rec.config);
    // Only whole 28-byte records are shown as rules; a shorter tail is reported as left-over
    // bytes.
    std::size_t count = rec.rules.size() / RULE_BYTES;
    out += format("rules (%zu bytes, %zu rules):\n", rec.rules.size(), count);
    for (std::size_t i = 0; i < count; ++i) out += describe_rule(rec.rules, i);
    if (rec.rules.size() % RULE_BYTES != 0)
        out += format("  %zu bytes left over after the last whole rule\n", rec.rules.size() % RULE_BYTES);
    return out;
}

}  // namespace orvsim
