/*
 * These tests cover the host's web side. FrameReader cuts the child's byte stream into frames of a
 * name and a payload, and parse_child_event turns each frame into a typed event or refuses it.
 * ConsoleLog and TraceRing keep bounded recent output. last_lines trims text for error reports,
 * and ports_json renders port entries that the tests read back through parse_json.
 */
#include "web/child_channel.h"
#include "web/session_text.h"
#include "web/ports.h"
#include "web/request.h"

#include <gtest/gtest.h>

#include <string>


namespace orvhost {

namespace {

// The channel is cut into frames wherever the pipe's reads split it, and a header that is
// no frame's stops the reading for good rather than taking payload bytes for events.
TEST(ChildChannel, FramesAreCutWhateverTheReadsAndABrokenHeaderStopsThem)
{
    // Each header is a name, a space and a payload length, then a newline. For example, "out 9" is
    // followed by the 9 bytes of "Command> ", and "ask 29" carries a payload of 29 bytes that
    // itself contains a newline.
    const std::string stream = "out 9\nCommand> ready 0\nask 29\nyesno Use it?\n(yes|no) [no]: state 23\n"
                               "1 9600 2.3 /dev/my port";
    // The stream is fed one byte at a time, in 7-byte slices and all at once, and every split must
    // give the same four frames.
    for (std::size_t step : {std::size_t{1}, std::size_t{7}, stream.size()}) {
        SCOPED_TRACE(step);
        web::FrameReader reader;
        std::vector<web::ChildFrame> frames;
        for (std::size_t at = 0; at < stream.size(); at += step) {
            reader.feed(std::string_view(stream).substr(at, step));
            while (auto f = reader.next()) frames.push_back(*f);
        }
        ASSERT_EQ(frames.size(), 4u);
        EXPECT_EQ(frames[0].name, "out");
        EXPECT_EQ(frames[0].payload, "Command> ");
        EXPECT_EQ(frames[1].name, "ready");
        EXPECT_EQ(frames[2].payload, "yesno Use it?\n(yes|no) [no]: ");
        EXPECT_EQ(frames[3].payload, "1 9600 2.3 /dev/my port");
        EXPECT_FALSE(reader.broken());
    }
    // The bad headers are a missing length, a non-numeric length, an overflowing length, a
    // negative length and an empty name. A valid frame fed after any of them must still yield
    // nothing.
    for (const char* bad : {"out\nx", "out x\n", "out 99999999999\n", "out -1\n", " 3\nabc"}) {
        SCOPED_TRACE(bad);
        web::FrameReader reader;
        reader.feed(bad);
        reader.feed("ready 0\n");
        EXPECT_FALSE(reader.next());
        EXPECT_TRUE(reader.broken());
    }
    // A header line of 100 bytes with no newline counts as broken, so the reader must give up
    // before then rather than wait for a newline.
    web::FrameReader endless;
    endless.feed(std::string(100, 'x'));
    EXPECT_FALSE(endless.next());
    EXPECT_TRUE(endless.broken());
}

TEST(ChildChannel, EventsCarryWhatTheChildKnowsAndOthersAreRefused)
{
    auto event = [](const char* name, const std::string& payload) {
        return web::parse_child_event(web::ChildFrame{name, payload});
    };
    // The path is the rest of the payload, so it may hold spaces. In the next check "-" stands for
    // an empty version and an empty path.
    auto state = event("state", "1 19200 2.3 /dev/serial/by-id/usb FTDI port");
    ASSERT_TRUE(state);
    EXPECT_EQ(state->state, (web::DeviceState{true, 19200, "2.3", "/dev/serial/by-id/usb FTDI port"}));
    EXPECT_EQ(event("state", "0 9600 - -")->state, (web::DeviceState{false, 9600, "", ""}));

    // The payload is tab-separated key/value pairs. "config" has an empty value, so it is not
    // among the files, while "station" and "implicit" land in values.
    auto loaded = event("loaded", "rules\tsite.rul\tconfig\t\tstation\tAB1CD-7\timplicit\tdrop");
    ASSERT_TRUE(loaded);
    ASSERT_EQ(loaded->loaded.files.size(), 1u);
    EXPECT_EQ(*loaded->loaded.name_of("rules"), "site.rul");
    EXPECT_EQ(loaded->loaded.name_of("config"), nullptr);
    EXPECT_EQ(loaded->loaded.values.size(), 2u);
    // The files keep the order in which they arrive, not the order of their names.
    auto order = event("loaded", "rules\tb c.rul\tconfig\ta.cfg");
    ASSERT_TRUE(order);
    EXPECT_EQ(order->loaded.files,
              (std::vector<std::pair<std::string, std::string>>{{"rules", "b c.rul"}, {"config", "a.cfg"}}));

    auto progress = event("progress", "download 4 9");
    ASSERT_TRUE(progress);
    EXPECT_EQ(progress->operation, "download");
    EXPECT_EQ(progress->done, 4u);
    EXPECT_EQ(progress->total, 9u);
    auto ask = event("ask", "enter \nWARNING!\nType the Enter key...");
    ASSERT_TRUE(ask);
    EXPECT_FALSE(ask->yes_no);
    EXPECT_EQ(ask->text, "\nWARNING!\nType the Enter key...");
    auto result = event("result", "firmware -2");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->operation, "firmware");
    EXPECT_EQ(result->code, -2);
    // "-" gives an empty operation here as well.
    EXPECT_EQ(event("result", "- 0")->operation, "");
    // An "out" payload goes through unchanged, carriage return included.
    EXPECT_EQ(event("out", "\r 5s TTC")->text, "\r 5s TTC");

    // The refused cases include too few or malformed state fields, a duplicate loaded key, an
    // operation other than download, done greater than total, an unknown ask kind, a result with
    // no code and an unknown event name.
    const std::pair<const char*, const char*> refused[] = {
        {"ready", "x"},          {"state", "1 19200 2.3"},    {"state", "2 9600 - -"},
        {"state", "1 fast - -"}, {"state", "1 99999999999 - -"}, {"loaded", "config"},
        {"loaded", "config\ta\tconfig\tb"}, {"progress", "upload 1 2"}, {"progress", "download 3 2"},
        {"progress", "download x 2"}, {"ask", "maybe Go?"}, {"result", "connect"}, {"result", "x 1y"},
        {"hello", ""},
    };
    for (const auto& [name, payload] : refused) {
        SCOPED_TRACE(std::string(name) + " " + payload);
        EXPECT_FALSE(event(name, payload));
    }
}

TEST(ConsoleLog, KeepsTheLastTextWithinItsLimitAndOffsetsAcrossTheCut)
{
    web::ConsoleLog log(64);
    log.append("banner\nCommand> ");
    // total() counts every byte ever appended, so a mark taken here stays valid after older text
    // is dropped.
    std::uint64_t mark = log.total();
    log.append("connect 1\n");
    EXPECT_EQ(log.since(mark), "connect 1\n");
    for (int i = 0; i < 20; ++i) log.append("line " + std::to_string(i) + "\n");
    EXPECT_LE(log.text().size(), 64u);
    EXPECT_EQ(log.text().back(), '\n');
    EXPECT_EQ(log.text().substr(log.text().size() - 8), "line 19\n");
    // The mark now lies before the kept text, so since() returns all that is kept.
    EXPECT_EQ(log.since(mark), log.text());  // what is left of it
    EXPECT_EQ(log.since(log.total()), "");
    // One chunk larger than the limit.
    log.append(std::string(200, 'x'));
    // A chunk larger than the limit leaves only its last 64 bytes.
    EXPECT_EQ(log.text(), std::string(64, 'x'));
}

TEST(TraceRing, ReplaysTheLastLinesOnly)
{
    // With room for 3 lines, pushing l1 to l5 leaves l3, l4 and l5.
    web::TraceRing ring(3);
    for (char c = '1'; c <= '5'; ++c) ring.push(std::string{'l', c});
    ASSERT_EQ(ring.lines().size(), 3u);
    EXPECT_EQ(ring.lines().front(), "l3");
    EXPECT_EQ(ring.lines().back(), "l5");
}

TEST(SessionText, LastLinesSayWhyAnOperationEnded)
{
    // The trailing newline is dropped, and asking for more lines than exist returns the whole
    // text.
    EXPECT_EQ(web::last_lines("a\nb\nc\nd\n", 2), "c\nd");
    EXPECT_EQ(web::last_lines("only", 5), "only");
}

TEST(Ports, EntriesAsJsonWithWhatConnectTakes)
{
    PortInfo mapped;
    mapped.name = "COM1";
    mapped.path = "/dev/pts/4";
    mapped.kind = PortKind::mapped;
    mapped.connect = "1";
    mapped.line = "COM1 -> /dev/pts/4 (ORVHOST_COM1)";
    PortInfo usb;
    usb.name = usb.path = "/dev/ttyUSB0";
    usb.kind = PortKind::usb;
    usb.connect = "/dev/serial/by-id/usb-\"FTDI\"";
    // Vendor and product are expected back as four-digit hex strings, "0403" and "6001".
    usb.usb_vendor = 0x0403;
    usb.usb_product = 0x6001;
    usb.latency_ms = 16;
    usb.line = "/dev/ttyUSB0: USB 0403:6001";
    PortInfo beyond;
    beyond.name = "COM300";
    beyond.path = "\\Device\\VCP0";
    beyond.kind = PortKind::com;
    beyond.line = "COM300 -> \\Device\\VCP0; beyond the ports connect takes (1 to 50)";

    std::string error;
    auto json = web::parse_json(web::ports_json({mapped, usb, beyond}), error);
    ASSERT_TRUE(json) << error;
    const auto& ports = json->member("ports")->items;
    ASSERT_EQ(ports.size(), 3u);
    EXPECT_EQ(ports[0].member("port")->string, "1");
    EXPECT_EQ(ports[0].member("kind")->string, "mapped");
    // A port without USB data gets JSON null for usb and latency_ms rather than missing members.
    EXPECT_EQ(ports[0].member("usb")->type, web::Json::Type::null);
    EXPECT_EQ(ports[0].member("latency_ms")->type, web::Json::Type::null);
    // The embedded quotes must survive the JSON escaping and parsing.
    EXPECT_EQ(ports[1].member("port")->string, "/dev/serial/by-id/usb-\"FTDI\"");
    EXPECT_EQ(ports[1].member("usb")->member("vendor")->string, "0403");
    EXPECT_EQ(ports[1].member("usb")->member("product")->string, "6001");
    EXPECT_EQ(ports[1].member("latency_ms")->number, 16);
    EXPECT_EQ(ports[1].member("line")->string, usb.line);
    // A port connect cannot take is offered by its name.
    EXPECT_EQ(ports[2].member("port")->string, "COM300");
    EXPECT_EQ(ports[2].member("path")->string, beyond.path);
}

}  // namespace

}  // namespace orvhost
