// The wire trace: a trace into a file of the work folder (in memory where there is one), its
// taps called in an order and with bytes, lengths, names and reasons taken from the input,
// and the decoded lines of a download packet and of the firmware records through their
// writers, whose device answers come from the input as well (see tests/download/fake_port.h).
// Once stopped, every line of the trace must be a time stamp and one line of printable text:
// a raw line end or control character from the port, a name or a reason would break the
// trace apart.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "download/packets.h"
#include "fake_port.h"
#include "firmware/firmware.h"
#include "serial/serial_port.h"
#include "serial/trace.h"
#include "support/fuzz_support.h"

using namespace orvhost;

namespace {

constexpr int MAX_EVENTS = 64;

struct Input {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;

    std::size_t left() const { return size - at; }
    std::uint8_t byte() { return at < size ? data[at++] : 0; }
    std::uint32_t u32()
    {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v = (v << 8) | byte();
        return v;
    }
    // A length-prefixed run of bytes, as far as the input lasts.
    std::string text()
    {
        std::size_t n = std::min<std::size_t>(byte(), left());
        std::string s(reinterpret_cast<const char*>(data + at), n);
        at += n;
        return s;
    }
};

// A name or reason: a text up to its first NUL, or now and then none at all.
const char* c_text(Input& in, std::string& keep)
{
    keep = in.text();
    return keep == "\xff" ? nullptr : keep.c_str();
}

void check_lines(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::string trace((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (trace.empty() || trace.back() != '\n') std::abort();
    std::size_t start = 0;
    while (start < trace.size()) {
        std::size_t end = trace.find('\n', start);
        // "%10.3f " : the milliseconds, then the event.
        if (end - start < 12 || trace[start + 10] != ' ' || trace[start + 6] != '.') std::abort();
        for (std::size_t i = start; i < end; ++i) {
            auto c = static_cast<unsigned char>(trace[i]);
            if (c < 0x20 || c == 0x7F) std::abort();
        }
        start = end + 1;
    }
}

// The program's session records the port and ends with "Disconnected"; here only the
// port needs closing.
void opening_port(const char*, std::int32_t) {}
void end_firmware() { close_port(); }
constexpr FirmwareSession firmware_session{opening_port, end_firmware};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const std::string path = fuzz::work_path("trace");
    if (trace_start(path.c_str()) != 0) std::abort();
    Input in{data, size};
    std::string a, b, c;
    for (int n = 0; n < MAX_EVENTS && in.left() > 0; ++n) {
        switch (in.byte() % 12) {
        case 0: {
            const char* port = c_text(in, a);
            const char* device = c_text(in, b);
            trace_open(port, device, in.u32());
            break;
        }
        case 1: {
            const char* port = c_text(in, a);
            const char* device = c_text(in, b);
            trace_open_failed(port, device, c_text(in, c));
            break;
        }
        case 2: trace_rate(in.u32()); break;
        case 3: trace_purge(); break;
        case 4: trace_close(); break;
        case 5: {
            // The backend never reports more written than it was asked to write.
            std::uint32_t rate = in.u32();
            a = in.text();
            auto requested = static_cast<std::int32_t>(a.size());
            std::uint8_t cut = in.byte();
            std::int32_t written = cut == 0xFF ? -1 : cut < requested ? cut : requested;
            trace_write(rate, a.data(), requested, written);
            break;
        }
        case 6: {
            std::uint32_t rate = in.u32();
            auto written = static_cast<std::int32_t>(in.u32());
            auto requested = static_cast<std::int32_t>(in.u32());
            trace_write_failed(rate, written, requested, c_text(in, a));
            break;
        }
        case 7: {
            // A read in chunks, as the platform delivered them, then its end.
            for (int chunks = in.byte() % 4; chunks > 0; --chunks) {
                a = in.text();
                trace_read_chunk(a.data(), a.size());
            }
            std::uint32_t rate = in.u32();
            std::uint32_t asked = in.u32();
            std::uint32_t got = in.u32();
            trace_read_done(rate, asked, got, (in.byte() & 1) != 0);
            break;
        }
        case 8: {
            for (int chunks = in.byte() % 3; chunks > 0; --chunks) {
                a = in.text();
                trace_read_chunk(a.data(), a.size());
            }
            std::uint32_t rate = in.u32();
            trace_read_failed(rate, c_text(in, a));
            break;
        }
        case 9:
            // Stopped, the taps write nothing; started again, the file begins anew.
            trace_stop();
            if ((in.byte() & 1) != 0 && trace_start(path.c_str()) != 0) std::abort();
            break;
        case 10: {
            // One download packet, its length from the input and its answers from the bytes
            // after it.
            std::size_t len = DWN_MIN_PKT + in.byte() % (DWN_MAX_PKT - DWN_MIN_PKT + 1);
            std::vector<std::uint8_t> packet(len);
            for (std::uint8_t& p : packet) p = in.byte();
            std::size_t script = std::min<std::size_t>(in.byte(), in.left());
            fake::feed(data + in.at, script);
            in.at += script;
            dwn_write_pkt("COM1", packet.data(), static_cast<int>(len));
            break;
        }
        case 11:
            // The firmware update of the example image; the loader's answers take the rest.
            fake::feed(data + in.at, in.left());
            in.at = size;
            fuzz::empty_stdin();
            firmware("COM1", fuzz::source_file("examples/firmware.hex"), firmware_session);
            break;
        }
    }
    trace_stop();
    if (trace_active()) std::abort();
    check_lines(path);
    return 0;
}
