// orvhost --web end to end: the real binary serving on loopback, orvsim on a pseudo-terminal
// as COM1, and plain HTTP requests from the test.
#include <gtest/gtest.h>

#include <chrono>
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "http_client.h"
#include "support/device.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "web/request.h"

namespace orvhost {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The console text that the console events of a stream carry, as a tab puts it together.
std::string console_text(const std::string& stream)
{
    const std::string head = "event: console\ndata: ";
    std::string text;
    for (std::size_t pos = 0; (pos = stream.find(head, pos)) != std::string::npos;) {
        pos += head.size();
        std::size_t end = stream.find("\n\n", pos);
        if (end == std::string::npos) break;
        std::string error;
        auto event = web::parse_json(stream.substr(pos, end - pos), error);
        EXPECT_TRUE(event) << error;
        if (!event) break;
        if (event->member("reset")->boolean) text.clear();
        text += event->member("text")->string;
        pos = end;
    }
    return testsupport::normalize_output(text);
}

class Workbench : public ::testing::Test {
protected:
    explicit Workbench(const std::vector<std::string>& sim_options = {}) : sim_(sim_options) {}

    void SetUp() override
    {
        std::ofstream(dir_ / "site.cfg") << "call n0call\nssid 3\n";
        testsupport::Env env;
        sim_.map_port(1, env);
        // The host under test: the native orvhost, or orvhost.exe under Wine in the Windows leg.
        std::vector<std::string> argv = testsupport::orvhost_command();
        for (const char* a : {"--web", "--web-port", "0", "--web-dir"}) argv.push_back(a);
        argv.push_back(dir_.string());
        host_ = std::make_unique<testsupport::Process>(argv, env);
        std::string line = host_->read_line(30s);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::string head = "orvhost workbench: http://127.0.0.1:";
        ASSERT_EQ(line.rfind(head, 0), 0u) << line;
        port_ = static_cast<unsigned>(std::stoul(line.substr(head.size())));
        std::size_t at = line.find("/?token=");
        ASSERT_NE(at, std::string::npos);
        token_ = line.substr(at + 8);
        ASSERT_GE(token_.size(), 32u);
        ASSERT_EQ(token_.find_first_not_of("0123456789abcdef"), std::string::npos);

        webtest::Response first = webtest::request(port_, "GET", "/?token=" + token_, "");
        ASSERT_EQ(first.status, 200);
        std::string set = first.header("Set-Cookie");
        ASSERT_EQ(set.rfind("orvhost_session_" + std::to_string(port_) + "=", 0), 0u) << set;
        EXPECT_NE(set.find("; HttpOnly; SameSite=Strict; Path=/"), std::string::npos);
        cookie_ = set.substr(0, set.find(';'));
    }

    void TearDown() override
    {
        if (host_) host_->kill_now();
    }

    webtest::Response get(const std::string& target) { return webtest::request(port_, "GET", target, cookie_); }
    webtest::Response post(const std::string& target, const std::string& body)
    {
        return webtest::request(port_, "POST", target, cookie_, body);
    }

    // The state once no operation runs (after one that was started).
    std::string idle_state()
    {
        auto deadline = std::chrono::steady_clock::now() + 30s;
        std::string body;
        while (std::chrono::steady_clock::now() < deadline) {
            body = get("/api/state").body;
            // Line ends as the console's JSON shows them on Windows ("\r\n") compare as "\n".
            for (std::size_t at; (at = body.find("\\r\\n")) != std::string::npos;) body.replace(at, 4, "\\n");
            if (body.find("\"busy\":null") != std::string::npos) return body;
            std::this_thread::sleep_for(50ms);
        }
        ADD_FAILURE() << "still busy: " << body;
        return body;
    }

    // Waits until the state holds text; false when it never did.
    bool state_shows(const std::string& text)
    {
        auto deadline = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < deadline) {
            if (get("/api/state").body.find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

    // The folder is made before the host starts in it and goes after the host has ended.
    testsupport::TempDir temp_{"web"};
    fs::path dir_{temp_.path()};
    testsupport::Orvsim sim_;
    std::unique_ptr<testsupport::Process> host_;
    unsigned port_ = 0;
    std::string token_, cookie_;
};

TEST_F(Workbench, RefusesEveryRequestWithoutItsCredentialsOrFromElsewhere)
{
    const std::string host = "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n";
    const struct {
        const char* label;
        std::string request;
        int status;
    } cases[] = {
        {"no token", "GET /api/state HTTP/1.1\r\n" + host + "\r\n", 403},
        {"no token, page", "GET / HTTP/1.1\r\n" + host + "\r\n", 403},
        {"no token, unknown path", "DELETE /nothing HTTP/1.1\r\n" + host + "\r\n", 403},
        {"another host", "GET /api/state?token=" + token_ + " HTTP/1.1\r\nHost: attacker.example:" +
                             std::to_string(port_) + "\r\n\r\n", 403},
        {"another origin", "POST /api/disconnect HTTP/1.1\r\n" + host + "Cookie: " + cookie_ +
                               "\r\nOrigin: http://attacker.example\r\nContent-Length: 0\r\n\r\n", 403},
        {"cross-site", "GET /api/state HTTP/1.1\r\n" + host + "Cookie: " + cookie_ + "\r\nSec-Fetch-Site: cross-site\r\n\r\n", 403},
        {"malformed", "GET /api/state HTTP/1.1\r\nHost 127\r\n\r\n", 400},
        {"unknown route", "GET /api/nothing HTTP/1.1\r\n" + host + "Cookie: " + cookie_ + "\r\n\r\n", 404},
        {"unknown page", "GET /nothing.js HTTP/1.1\r\n" + host + "Cookie: " + cookie_ + "\r\n\r\n", 404},
        {"wrong method", "DELETE /api/state HTTP/1.1\r\n" + host + "Cookie: " + cookie_ + "\r\n\r\n", 405},
        {"body over the limit", "PUT /api/file?name=a.cfg HTTP/1.1\r\n" + host + "Cookie: " + cookie_ +
                                    "\r\nContent-Length: 3000000\r\n\r\nx", 413},
        {"outside the folder", "GET /api/file?name=..%2Fsite.cfg HTTP/1.1\r\n" + host + "Cookie: " + cookie_ + "\r\n\r\n", 400},
        {"bad json", "POST /api/connect HTTP/1.1\r\n" + host + "Cookie: " + cookie_ +
                         "\r\nContent-Length: 5\r\n\r\n{\"por", 400},
        {"a connect field past the line", "POST /api/connect HTTP/1.1\r\n" + host + "Cookie: " + cookie_ +
                         "\r\nContent-Length: 276\r\n\r\n{\"port\":\"" + std::string(255, 'Z') + "\",\"rate\":3000000}", 400},
        {"a body larger than the route takes", "POST /api/check HTTP/1.1\r\n" + host + "Cookie: " + cookie_ +
                         "\r\nContent-Length: 70000000\r\n\r\n", 413},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        webtest::Response r = webtest::exchange(port_, c.request);
        EXPECT_EQ(r.status, c.status) << r.raw;
        EXPECT_EQ(r.body.rfind("{\"error\":\"", 0), 0u) << r.body;
        EXPECT_EQ(r.header("Cache-Control"), "no-store");
        EXPECT_EQ(r.header("X-Content-Type-Options"), "nosniff");
        EXPECT_EQ(r.header("Referrer-Policy"), "no-referrer");
        EXPECT_NE(r.header("Content-Security-Policy").find("frame-ancestors 'none'"), std::string::npos);
    }
    // The server is still there for the next request.
    EXPECT_EQ(get("/api/state").status, 200);
}

TEST_F(Workbench, ServesThePageAndTheFilesOfItsFolder)
{
    // HEAD: the headers alone, and the connection goes on with the next answer.
    const std::string head_then_get = "HEAD / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\nCookie: " +
                                      cookie_ + "\r\n\r\nGET /api/nothing HTTP/1.1\r\nHost: 127.0.0.1:" +
                                      std::to_string(port_) + "\r\nCookie: " + cookie_ + "\r\nConnection: close\r\n\r\n";
    std::string both = webtest::exchange(port_, head_then_get).raw;
    std::size_t second = both.find("HTTP/1.1 404");
    ASSERT_NE(second, std::string::npos) << both;
    EXPECT_EQ(both.compare(second - 4, 4, "\r\n\r\n"), 0) << both.substr(0, 600);
    EXPECT_EQ(both.find("<html"), std::string::npos);

    webtest::Response page = get("/");
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_NE(page.body.find("<html"), std::string::npos);

    // The port the test mapped, as --list-ports shows it, with what connect takes.
    std::string ports = get("/api/ports").body;
    EXPECT_NE(ports.find(R"({"port":"1","name":"COM1","path":")"), std::string::npos) << ports;
    EXPECT_NE(ports.find(R"(","line":"COM1 -> )"), std::string::npos) << ports;
    EXPECT_NE(get("/api/files").body.find(R"({"name":"site.cfg","kind":"config","size":19,)"), std::string::npos);
    EXPECT_EQ(get("/api/file?name=site.cfg").body, "call n0call\nssid 3\n");
    EXPECT_EQ(webtest::request(port_, "PUT", "/api/file?name=new.rul&create=1", cookie_, "pass implicit\n").status, 200);
    EXPECT_EQ(webtest::request(port_, "PUT", "/api/file?name=new.rul&create=1", cookie_, "x").status, 409);
    EXPECT_EQ(get("/api/file?name=new.rul").body, "pass implicit\n");

    webtest::Response hex = post("/api/upload?name=fw.hex", ":00000001FF\n");
    EXPECT_EQ(hex.status, 200);
    EXPECT_EQ(hex.body, R"({"ok":true,"records":1,"console":""})");
    webtest::Response bad = post("/api/upload?name=bad.hex", ":0000000100\n");
    EXPECT_NE(bad.body.find(R"({"ok":false,"records":null,"console":"\u0007\u0007Error: checksum)"),
              std::string::npos)
        << bad.body;
}

// The page is ES modules: each must come as JavaScript, or the browser refuses to run it.
TEST_F(Workbench, ServesThePagesModulesAsJavaScript)
{
    for (const char* name : {"/app.js", "/api.js", "/store.js", "/editor.js", "/view-files.js"}) {
        webtest::Response r = get(name);
        EXPECT_EQ(r.status, 200) << name;
        EXPECT_EQ(r.header("Content-Type"), "text/javascript; charset=utf-8") << name;
    }
    EXPECT_NE(get("/").body.find(R"(<script type="module" src="app.js"></script>)"), std::string::npos);
}

// A HEX file with data records off their 4-byte boundary is refused with the way to mend it;
// the srec_cat command it gives makes a file that passes.
TEST_F(Workbench, AMisalignedHexFileIsRefusedWithTheCommandThatRealignsIt)
{
    webtest::Response bad = post("/api/upload?name=boot.hex", ":0400020001020304F0\n:050011000506070809C7\n:00000001FF\n");
    ASSERT_EQ(bad.status, 200);
    std::string error;
    auto answer = web::parse_json(bad.body, error);
    ASSERT_TRUE(answer) << error;
    EXPECT_FALSE(answer->member("ok")->boolean);
    EXPECT_NE(answer->member("console")->string.find("data record offset boundary error for line 1"), std::string::npos);
    ASSERT_NE(answer->member("advice"), nullptr) << bad.body;
    const std::string advice = answer->member("advice")->string;
    const std::string command = advice.substr(advice.rfind('\n') + 1);
    EXPECT_EQ(command, "srec_cat boot.hex -intel -fill 0xFF -within boot.hex -intel -range-padding 4 -o boot-aligned.hex -intel");
    // Other refusals carry no advice.
    EXPECT_EQ(post("/api/upload?name=sum.hex", ":0000000100\n").body.find("advice"), std::string::npos);

    if (std::system("srec_cat --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "srecord is not installed";
    ASSERT_EQ(std::system(("cd '" + dir_.string() + "' && " + command).c_str()), 0);
    webtest::Response good = post("/api/hexcheck?name=boot-aligned.hex", "");
    EXPECT_EQ(good.body, R"({"ok":true,"records":4,"console":""})");
}

TEST_F(Workbench, ConnectAndSerialTestRunInTheDeviceSessionOneAtATime)
{
    webtest::EventStream events(port_, cookie_);
    // A tab that opens the stream gets the console so far, from the banner on.
    EXPECT_NE(events.read_until("Command> ", 10s).find("\"reset\":true"), std::string::npos);

    EXPECT_EQ(post("/api/connect", R"({"port":"1","rate":null})").status, 202);
    std::string state = idle_state();
    EXPECT_NE(state.find(R"("connected":true,"port":"COM1","rate":9600)"), std::string::npos) << state;
    EXPECT_NE(state.find(R"("last":{"command":"connect","ok":true,"text":"connect 1\nConnecting at 9600...)"),
              std::string::npos)
        << state;

    EXPECT_EQ(post("/api/serialtest", R"({"count":3})").status, 202);
    webtest::Response refused = post("/api/baud", R"({"rate":19200})");
    // Unless the serial test already ended, the second operation is refused.
    if (refused.status != 202) {
        EXPECT_EQ(refused.status, 409);
        EXPECT_NE(refused.body.find("another operation is running"), std::string::npos);
    }
    state = idle_state();
    if (refused.status == 202) state = idle_state();
    EXPECT_EQ(post("/api/serialtest", R"({"count":0})").status, 400);

    // The firmware update talks at 9600: after baud chose another rate the page is told.
    EXPECT_EQ(post("/api/baud", R"({"rate":38400})").status, 202);
    state = idle_state();
    EXPECT_NE(state.find(R"("rate":38400)"), std::string::npos) << state;
    EXPECT_NE(state.find(R"("firmware_warning":"The device on COM1 was set to 38400 baud)"), std::string::npos) << state;
    EXPECT_EQ(post("/api/baud", R"({"rate":9600})").status, 202);
    EXPECT_NE(idle_state().find(R"("firmware_warning":null)"), std::string::npos);

    EXPECT_EQ(post("/api/disconnect", "").status, 202);
    state = idle_state();
    EXPECT_NE(state.find(R"("connected":false)"), std::string::npos) << state;

    // The console pane's text is what the console shows: every line after its prompt.
    const std::string& seen = events.read_until("Disconnected\\n", 10s);
    std::string console = console_text(seen);
    EXPECT_NE(console.find("\nCommand> connect 1\nConnecting at 9600...\n\aConnected at 9600\n"
                           "Command> serialtest 3\n...\nSerial test passed: wrote 189 characters\n"),
              std::string::npos)
        << console;
    EXPECT_NE(seen.find("event: trace\ndata: "), std::string::npos);
    EXPECT_TRUE(sim_.report().has_line("interpreter", "serialtest echoed: 189"));
}

// A POSIX signal to Wine's loader is not a console Ctrl-C to the Windows program.
bool signals_reach_the_host()
{
    const char* host = std::getenv("ORVHOST_TEST_HOST");
    return host == nullptr || *host == '\0';
}

TEST_F(Workbench, CtrlCClosesThePortAsDisconnectWouldAndEndsWithStatusZero)
{
    if (!signals_reach_the_host()) GTEST_SKIP() << "signals do not reach a program under Wine as Ctrl-C";
    webtest::EventStream events(port_, cookie_);
    ASSERT_EQ(post("/api/connect", R"({"port":"1"})").status, 202);
    EXPECT_NE(idle_state().find(R"("connected":true)"), std::string::npos);
    ::kill(host_->pid(), SIGINT);
    // The stream goes on until the session has read its exit (and ends with the server).
    std::string console = console_text(events.read_until("exit\\n", 10s));
    EXPECT_NE(console.find("Command> disconnect\nDisconnected\nCommand> exit\n"), std::string::npos) << console;
    testsupport::RunResult end = host_->finish(15s);
    EXPECT_EQ(end.status, 0);
    // Nothing but the address line on standard output.
    EXPECT_EQ(std::count(end.out.begin(), end.out.end(), '\n'), 1) << end.out;
    host_.reset();
}

TEST_F(Workbench, SigtermEndsAnIdleServerWithStatusZero)
{
    if (!signals_reach_the_host()) GTEST_SKIP() << "signals do not reach a program under Wine as Ctrl-C";
    ::kill(host_->pid(), SIGTERM);
    testsupport::RunResult end = host_->finish(15s);
    EXPECT_EQ(end.status, 0);
    EXPECT_EQ(end.err, "");
    host_.reset();
}

// A device that never answers the download's third packet: the download retries for a long
// while, time enough to press Ctrl-C during it.
class WorkbenchSilentDownload : public Workbench {
protected:
    WorkbenchSilentDownload() : Workbench({"--download-silent", "3"}) {}
};

TEST_F(WorkbenchSilentDownload, FirstCtrlCWaitsForTheDownloadASecondEndsAtOnce)
{
    if (!signals_reach_the_host()) GTEST_SKIP() << "signals do not reach a program under Wine as Ctrl-C";
    std::ofstream(dir_ / "site.rul") << "pass implicit\n";
    ASSERT_EQ(post("/api/load", R"({"config":"site.cfg","rules":"site.rul"})").status, 202);
    idle_state();
    ASSERT_EQ(post("/api/connect", R"({"port":"1"})").status, 202);
    idle_state();
    ASSERT_EQ(post("/api/download", "").status, 202);
    ASSERT_TRUE(state_shows(R"("progress":{"kind":"download","done":)"));

    ::kill(host_->pid(), SIGINT);
    const std::string waiting = "waiting for the download to end; press Ctrl-C again to stop at once";
    ASSERT_NE(host_->read_err_until(waiting, 10s).find(waiting), std::string::npos);
    // Still serving, the download still running, and new operations refused.
    webtest::Response state = get("/api/state");
    EXPECT_NE(state.body.find(R"("busy":"download")"), std::string::npos) << state.body;
    EXPECT_NE(state.body.find(R"("progress":{"kind":"download","done":)"), std::string::npos) << state.body;
    EXPECT_EQ(post("/api/disconnect", "").status, 409);

    auto before = std::chrono::steady_clock::now();
    ::kill(host_->pid(), SIGINT);
    testsupport::RunResult end = host_->finish(15s);
    EXPECT_LT(std::chrono::steady_clock::now() - before, 10s);  // not the download's 25 s of retries
    EXPECT_EQ(end.status, 0);
    EXPECT_NE(end.err.find(waiting), std::string::npos) << end.err;
    host_.reset();
}

// A device that hangs up as soon as the host talks to it: a fatal fault of the port.
class WorkbenchHangup : public Workbench {
protected:
    WorkbenchHangup() : Workbench({"--hangup-after", "1"}) {}
};

// The files loaded one after the other are both held, in the order they were loaded, and a
// new session loads both again in that order.
TEST_F(WorkbenchHangup, AFatalFaultEndsTheOperationAndANewSessionLoadsTheFilesAgain)
{
    std::ofstream(dir_ / "site.rul") << "drop implicit\npass destin N0CALL\n";
    ASSERT_EQ(post("/api/load", R"({"config":null,"rules":"site.rul"})").status, 202);
    idle_state();
    ASSERT_EQ(post("/api/load", R"({"config":"site.cfg","rules":null})").status, 202);
    std::string loaded = idle_state();
    EXPECT_NE(loaded.find(R"("loaded":{"config":"site.cfg","rules":"site.rul","order":["rules","config"],)"),
              std::string::npos)
        << loaded;
    EXPECT_NE(loaded.find(R"("station":"N0CALL-3","host":"19200","rule_count":"1","implicit":"drop")"),
              std::string::npos)
        << loaded;
    ASSERT_EQ(post("/api/connect", R"({"port":"1"})").status, 202);
    // The operation ends with the reason; a new session starts and loads the files again.
    auto deadline = std::chrono::steady_clock::now() + 30s;
    std::string state;
    while (std::chrono::steady_clock::now() < deadline) {
        state = idle_state();
        if (state.find(R"("session":2)") != std::string::npos) break;
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_NE(state.find(R"("last":{"command":"connect","ok":false,"text":"connect 1\nConnecting at 9600...\n)"),
              std::string::npos)
        << state;
    EXPECT_NE(state.find(R"x(\nThe device session ended after a fatal error on the port (status 3)"})x"), std::string::npos)
        << state;
    EXPECT_NE(state.find(R"("connected":false)"), std::string::npos);
    // The console kept what the ended session printed, with why it ended; the new session
    // loaded the rules, then the configuration, as the ended one had.
    webtest::EventStream events(port_, cookie_);
    std::string console = console_text(events.read_until("Configuration items processed 2", 10s));
    EXPECT_NE(console.find("Command> connect 1\nConnecting at 9600...\n"), std::string::npos) << console;
    std::size_t again = console.rfind("Command> rules site.rul\nRules processed 1, implicit 1\n"
                                      "Command> configure site.cfg\nConfiguration items processed 2\n");
    EXPECT_NE(again, std::string::npos) << console;
    EXPECT_GT(again, console.find("Command> connect 1\n")) << console;
    state = idle_state();
    EXPECT_NE(state.find(R"("loaded":{"config":"site.cfg","rules":"site.rul","order":["rules","config"],)"),
              std::string::npos)
        << state;
    EXPECT_EQ(get("/api/state").status, 200);
}

// orvsim keeps the image its loader received.
class WorkbenchFirmware : public Workbench {
protected:
    WorkbenchFirmware() : Workbench({"--image", image_path()}) {}
    ~WorkbenchFirmware() override { fs::remove(image_path()); }
    // orvsim starts before the fixture's own members exist, so the image has a folder for
    // the whole run.
    static std::string image_path()
    {
        static const testsupport::TempDir images("web-image");
        return images.file("received.hex");
    }

    // Waits for the question the session asks and returns its kind and whole text as the
    // state shows them.
    std::pair<std::string, std::string> question()
    {
        auto deadline = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < deadline) {
            std::string error;
            auto state = orvhost::web::parse_json(get("/api/state").body, error);
            if (state && state->member("question") &&
                state->member("question")->type == orvhost::web::Json::Type::object)
                return {state->member("question")->member("kind")->string,
                        state->member("question")->member("text")->string};
            std::this_thread::sleep_for(20ms);
        }
        return {};
    }
};

TEST_F(WorkbenchFirmware, UpdateAnswersTheQuestionsThroughThePageAndSendsTheWholeImage)
{
    fs::copy_file(fs::path(ORVHOST_SOURCE_DIR) / "examples" / "firmware.hex", dir_ / "firmware.hex");
    webtest::EventStream events(port_, cookie_);
    EXPECT_EQ(post("/api/answer", R"({"text":"y"})").status, 409);  // nothing asks yet
    ASSERT_EQ(post("/api/firmware", R"({"port":"1","file":"firmware.hex"})").status, 202);
    // The session's own words, whole, and the kind of answer it takes.
    EXPECT_EQ(question(), (std::pair<std::string, std::string>{
                              "yesno", "\a\aWARNING! This will alter the Orvandelle firmware!\n"
                                       "Do you want to continue (n or y)? [n]: "}));
    EXPECT_EQ(post("/api/answer", R"({"text":"y\n"})").status, 400);
    ASSERT_EQ(post("/api/answer", R"({"text":"y"})").status, 202);
    auto [kind, text] = question();
    EXPECT_EQ(kind, "enter");
    EXPECT_EQ(text.rfind("\n\a\aWARNING! The Orvandelle Firmware is about to be updated!\n", 0), 0u) << text;
    ASSERT_EQ(post("/api/answer", R"({"text":""})").status, 202);
    // The progress is the session's count of acknowledged records, out of the file's: the
    // state events show it rise to the total.
    std::string stream = events.read_until(R"("last":{"command":"firmware")", 30s);
    std::size_t first = stream.find(R"("progress":{"kind":"firmware","done":1,"total":)");
    ASSERT_NE(first, std::string::npos) << stream.substr(0, 2000);
    std::size_t total_at = first + std::string(R"("progress":{"kind":"firmware","done":1,"total":)").size();
    const std::string total = stream.substr(total_at, stream.find(',', total_at) - total_at);
    EXPECT_NE(stream.find(R"("progress":{"kind":"firmware","done":)" + total + R"(,"total":)" + total + ","),
              std::string::npos);
    std::string state = idle_state();
    EXPECT_NE(state.find(R"("last":{"command":"firmware","ok":true,)"), std::string::npos) << state;
    EXPECT_NE(state.find(R"( 100.0%=====)"), std::string::npos) << state;

    // The loader received every record line of the file.
    std::ifstream file(dir_ / "firmware.hex"), image(image_path());
    std::string line, records, received;
    while (std::getline(file, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && line[0] == ':') records += line + "\n";
    }
    while (std::getline(image, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        received += line + "\n";
    }
    EXPECT_FALSE(records.empty());
    EXPECT_EQ(received, records);
}

TEST_F(Workbench, ChecksAnEditorsTextInTheServer)
{
    webtest::Response r = post("/api/check", R"({"kind":"config","text":"call n0call\nssid 09\n"})");
    EXPECT_EQ(r.status, 200);
    EXPECT_NE(r.body.find(R"("hints":[{"line":2,"text":"ssid 09: a leading zero makes the number octal)"),
              std::string::npos)
        << r.body;
}

// Fields and planted names that would make a command line longer than the session reads
// whole: refused before anything is written, so nothing of them runs in the session.
TEST_F(Workbench, AFieldTooLongForOneCommandLineRunsNothing)
{
    const std::string z(247, 'Z');
    webtest::Response r = post("/api/connect", R"({"port":")" + z + R"(s","rate":3000000})");
    EXPECT_EQ(r.status, 400);
    EXPECT_NE(r.body.find("the console reads 255 at most"), std::string::npos) << r.body;
    std::ofstream(dir_ / "f 1 big.hex") << ":00000001FF\n";
    EXPECT_EQ(post("/api/firmware", R"({"port":")" + z + R"(","file":"f 1 big.hex"})").status, 400);

    // A name of the folder whose tail would be the command "x": listed, not loadable.
    const std::string planted = std::string(245, 'p') + "x q.cfg";
    std::ofstream(dir_ / planted) << "call n0call\n";
    std::string files = get("/api/files").body;
    std::size_t at = files.find(planted);
    ASSERT_NE(at, std::string::npos) << files;
    EXPECT_NE(files.find(R"("unusable":"the name is too long for a command line: at most 245 bytes")", at),
              std::string::npos)
        << files;
    EXPECT_EQ(post("/api/load", R"({"config":")" + planted + R"(","rules":null})").status, 400);

    // The next operation is the first command line the session sees.
    ASSERT_EQ(post("/api/disconnect", "").status, 202);
    std::string state = idle_state();
    EXPECT_NE(state.find(R"("session":1)"), std::string::npos) << state;
    webtest::EventStream events(port_, cookie_);
    std::string console = console_text(events.read_until("not Connected!", 10s));
    std::size_t first = console.find("Command> ") + 9;
    EXPECT_EQ(console.substr(first, 11), "disconnect\n") << console;
    EXPECT_EQ(console.find("Command> serialtest"), std::string::npos);
    EXPECT_EQ(console.find("Command> Command>"), std::string::npos);
}

// The session's process, found among the server's children.
int session_pid(int server)
{
    for (const auto& entry : fs::directory_iterator("/proc")) {
        if (entry.path().filename().string().find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        std::size_t close = text.rfind(')');
        if (close == std::string::npos) continue;
        int ppid = 0;
        char state = 0;
        if (std::sscanf(text.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == server)
            return std::stoi(entry.path().filename().string());
    }
    return -1;
}

bool process_gone(int pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::size_t close = text.rfind(')');
    return close == std::string::npos || text.compare(close, 4, ") Z ") == 0;
}

// A server killed without a chance to clean up: its session ends too and lets go of the
// port, and a new server listens on the same port and connects to the same device.
TEST_F(Workbench, TheSessionEndsWhenItsServerIsKilled)
{
    if (!signals_reach_the_host() || !fs::exists("/proc/self/stat")) GTEST_SKIP() << "needs Linux's process table";
    ASSERT_EQ(post("/api/connect", R"({"port":"1"})").status, 202);
    ASSERT_NE(idle_state().find(R"("connected":true)"), std::string::npos);
    int child = session_pid(host_->pid());
    ASSERT_GT(child, 0);
    ::kill(host_->pid(), SIGKILL);
    host_->finish(15s);
    host_.reset();
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!process_gone(child) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(process_gone(child));

    testsupport::Env env;
    sim_.map_port(1, env);
    std::vector<std::string> argv = testsupport::orvhost_command();
    for (const char* a : {"--web", "--web-port"}) argv.push_back(a);
    argv.push_back(std::to_string(port_));
    argv.push_back("--web-dir");
    argv.push_back(dir_.string());
    host_ = std::make_unique<testsupport::Process>(argv, env);
    std::string line = host_->read_line(30s);
    ASSERT_NE(line.find("127.0.0.1:" + std::to_string(port_) + "/?token="), std::string::npos)
        << line << host_->finish(5s).err;
    token_ = line.substr(line.find("/?token=") + 8);
    cookie_ = webtest::request(port_, "GET", "/?token=" + token_, "").header("Set-Cookie");
    cookie_ = cookie_.substr(0, cookie_.find(';'));
    ASSERT_EQ(post("/api/connect", R"({"port":"1"})").status, 202);
    std::string state = idle_state();
    EXPECT_NE(state.find(R"("connected":true)"), std::string::npos) << state;
}

// Connections from another local program that never show the token: the operator's
// requests are still answered, and the idle ones are closed within seconds.
TEST_F(Workbench, IdleConnectionsWithoutTheTokenDoNotLockTheOperatorOut)
{
    webtest::EventStream events(port_, cookie_);
    events.read_until("Command> ", 10s);
    std::vector<int> idle;
    for (int i = 0; i < 80; ++i) {
        // Half say nothing, half start a request they never finish.
        int fd = webtest::open_connection(port_, i % 2 == 0 ? "" : "GET /api/state HTTP/1.1\r\nHost: 127.0.0.1\r\n");
        ASSERT_GE(fd, 0);
        idle.push_back(fd);
    }
    webtest::Response state = get("/api/state");
    EXPECT_EQ(state.status, 200) << state.raw;
    EXPECT_EQ(post("/api/disconnect", "").status, 202);
    int closed = 0;
    for (int fd : idle) closed += webtest::wait_for_close(fd, 20s) ? 1 : 0;
    EXPECT_EQ(closed, 80);
    // The stream of the page that had shown its cookie is still open.
    EXPECT_NE(events.read_until("not Connected!", 10s).find("not Connected!"), std::string::npos);
}

// A save replaces the file through a new one: the new one takes the old one's mode, so a
// private file stays private.
TEST_F(Workbench, ASaveKeepsThePermissionsOfThePrivateFile)
{
    if (!signals_reach_the_host()) GTEST_SKIP() << "POSIX modes are not what Wine keeps";
    std::ofstream(dir_ / "private.cfg") << "call n0call\n";
    fs::permissions(dir_ / "private.cfg", fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(webtest::request(port_, "PUT", "/api/file?name=private.cfg", cookie_, "call n1call\n").status, 200);
    EXPECT_EQ(get("/api/file?name=private.cfg").body, "call n1call\n");
    EXPECT_EQ(fs::status(dir_ / "private.cfg").permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

}  // namespace

}  // namespace orvhost
