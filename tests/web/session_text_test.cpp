#include "web/session_text.h"
#include "web/ports.h"
#include "web/request.h"

#include <gtest/gtest.h>

#include <string>

#include "firmware/firmware.h"

namespace orvhost {

namespace {

TEST(ChildEvents, ReadsEachLineOfTheChannelAndRefusesOthers)
{
    auto state = web::parse_child_event("state 1 19200 2.3 /dev/serial/by-id/usb FTDI port");
    ASSERT_TRUE(state);
    EXPECT_EQ(state->kind, web::ChildEvent::Kind::state);
    EXPECT_EQ(state->state, (web::DeviceState{true, 19200, "2.3", "/dev/serial/by-id/usb FTDI port"}));
    auto none = web::parse_child_event("state 0 9600 - -");
    ASSERT_TRUE(none);
    EXPECT_EQ(none->state, (web::DeviceState{false, 9600, "", ""}));

    EXPECT_EQ(web::parse_child_event("ready")->kind, web::ChildEvent::Kind::ready);
    EXPECT_EQ(web::parse_child_event("ask\r")->kind, web::ChildEvent::Kind::ask);
    EXPECT_FALSE(web::parse_child_event("done 0")->failed);
    EXPECT_TRUE(web::parse_child_event("done 1")->failed);
    auto trace = web::parse_child_event("trace 12 write 9600 3/3: 61 62 63 \"abc\"");
    ASSERT_TRUE(trace);
    EXPECT_EQ(trace->text, "12 write 9600 3/3: 61 62 63 \"abc\"");

    for (const char* bad : {"", "readyx", "ready 1", "done", "done 2", "state 1 19200 2.3", "state 2 9600 - -",
                            "state 1 fast - -", "state 1 99999999999 - -", "hello"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(web::parse_child_event(bad));
    }
}

TEST(ConsoleLog, KeepsTheLastTextWithinItsLimitAndOffsetsAcrossTheCut)
{
    web::ConsoleLog log(64);
    log.append("banner\nCommand> ");
    std::uint64_t mark = log.total();
    log.append("connect 1\n");
    EXPECT_EQ(log.since(mark), "connect 1\n");
    for (int i = 0; i < 20; ++i) log.append("line " + std::to_string(i) + "\n");
    EXPECT_LE(log.text().size(), 64u);
    EXPECT_EQ(log.text().back(), '\n');
    EXPECT_EQ(log.text().substr(log.text().size() - 8), "line 19\n");
    EXPECT_EQ(log.since(mark), log.text());  // what is left of it
    EXPECT_EQ(log.since(log.total()), "");
    // One chunk larger than the limit.
    log.append(std::string(200, 'x'));
    EXPECT_EQ(log.text(), std::string(64, 'x'));
}

TEST(TraceRing, ReplaysTheLastLinesOnly)
{
    web::TraceRing ring(3);
    for (char c = '1'; c <= '5'; ++c) ring.push(std::string{'l', c});
    ASSERT_EQ(ring.lines().size(), 3u);
    EXPECT_EQ(ring.lines().front(), "l3");
    EXPECT_EQ(ring.lines().back(), "l5");
}

TEST(Progress, ReadsTheFiguresOfTheConsolesOwnProgressLine)
{
    char line[PROGRESS_TEXT_SIZE];
    format_progress(line, 5, 10, 70);
    std::string text = "Connected at 9600\n";
    text += line;
    format_progress(line, 12, 35, 70);
    text += line;
    auto f = web::last_progress_line(text);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->elapsed_s, 12);
    EXPECT_EQ(f->remaining_s, 12);
    EXPECT_DOUBLE_EQ(f->percent, 50.0);

    // A line cut before its percent sign: the one before it counts.
    std::string cut = text + "\r 13s TTC  1";
    EXPECT_EQ(web::last_progress_line(cut)->elapsed_s, 12);

    // The last line: the bar starts right after the percent sign.
    format_progress(line, 20, 70, 70);
    auto done = web::last_progress_line(text + line + "\nDisconnected\n");
    ASSERT_TRUE(done);
    EXPECT_DOUBLE_EQ(done->percent, 100.0);
    // Wide figures lose their last characters; the line counts once the next one follows.
    format_progress(line, 100, 1, 1000);
    std::string wide = line;
    EXPECT_EQ(wide.find('%'), std::string::npos) << wide;
    auto w = web::last_progress_line(wide + "\r");
    ASSERT_TRUE(w);
    EXPECT_EQ(w->elapsed_s, 100);
    EXPECT_EQ(w->remaining_s, 99900);
    EXPECT_FALSE(web::last_progress_line("no progress\r\n"));
    EXPECT_FALSE(web::last_progress_line("\rs TTC s % "));
}

TEST(SessionText, QuestionIsTheTextAfterTheLastLineEnd)
{
    EXPECT_EQ(web::question_text("download\nConfiguration not processed. Continue (y/n)? "),
              "Configuration not processed. Continue (y/n)? ");
    EXPECT_EQ(web::question_text("\r 10s TTC ===\r\nPress Enter"), "Press Enter");
    EXPECT_EQ(web::question_text("ends\n"), "");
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
    EXPECT_EQ(ports[0].member("usb")->type, web::Json::Type::null);
    EXPECT_EQ(ports[0].member("latency_ms")->type, web::Json::Type::null);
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
