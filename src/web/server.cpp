#include "web/server.h"

#include <chrono>
#include <cmath>
#include <filesystem>
#include <map>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <list>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#else
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
extern char** environ;
#endif

#include "firmware/hex_verify.h"
#include "serial/port_list.h"
#include "web/assets.h"
#include "web/capture.h"
#include "web/check.h"
#include "web/child_process.h"
#include "web/files.h"
#include "web/ports.h"
#include "web/request.h"
#include "web/session_text.h"

namespace orvhost::web {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr std::uint64_t HEX_UPLOAD_LIMIT = 64ull << 20;
constexpr std::uint64_t BODY_LIMIT = 2ull << 20;
constexpr std::size_t MAX_CONNECTIONS = 64;
// An SSE client that has this much unsent is too slow to follow; it is dropped and
// catches up with the replay when it reconnects.
constexpr std::size_t SSE_BACKLOG_LIMIT = 16u << 20;
constexpr auto READ_TIMEOUT = std::chrono::seconds(60);
constexpr std::string_view PROMPT = "Command> ";

const char* const CSP =
    "default-src 'self'; img-src 'self' data: blob:; style-src 'self'; script-src 'self'; connect-src 'self'; "
    "frame-ancestors 'none'";

std::string random_hex(std::size_t bytes)
{
    // std::random_device reads the system's random source (/dev/urandom, or the Windows
    // cryptographic provider) on the platforms orvhost is built for.
    std::random_device rd;
    std::string out;
    static const char digits[] = "0123456789abcdef";
    for (std::size_t i = 0; i < bytes; i += 4) {
        std::uint32_t v = rd();
        for (int k = 0; k < 4 && i + static_cast<std::size_t>(k) < bytes; ++k) {
            out += digits[(v >> 4) & 15];
            out += digits[v & 15];
            v >>= 8;
        }
    }
    return out;
}

std::string error_json(std::string_view text)
{
    return "{\"error\":" + json_string(text) + "}";
}

std::string folder_display_name(const std::string& dir)
{
    std::error_code ec;
    std::filesystem::path p = std::filesystem::absolute(dir.empty() ? "." : dir, ec);
    p = p.lexically_normal();
    std::string name = utf8_text(p.filename());
    if (name.empty()) name = utf8_text(p.parent_path().filename());
    if (name.empty()) name = utf8_text(p);
    return name;
}

struct LastResult {
    std::string command;
    bool ok = false;
    std::string text;
};

struct Operation {
    std::string busy;                // the state's name for it
    std::deque<std::string> lines;   // command lines still to send
    bool waiting_done = false;       // a line was sent and its done not yet seen
    bool sent_any = false;
    std::string first_line;
    bool silent = false;             // the load run again in a new session
    bool ok = true;
    std::uint64_t start = 0;         // console offset at its start
    // Progress.
    std::string kind;                // "download" or "firmware", else ""
    std::uint64_t total = 0;
    std::uint64_t done = 0;
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    std::optional<ProgressFigures> figures;
    std::string rate_asked;          // baud: the rate asked for
};

class Connection;

class Workbench {
public:
    Workbench(const ServerOptions& options)
        : options_(options), acceptor_(io_), signals_(io_, SIGINT, SIGTERM), restart_timer_(io_),
          shutdown_timer_(io_)
    {
        secrets_.token = random_hex(16);
        secrets_.session = random_hex(16);
        dir_ = options.dir.empty() ? "." : options.dir;
    }

    int run();

    asio::io_context& io() { return io_; }
    const GateSecrets& secrets() const { return secrets_; }
    void handle(const http::request_parser<http::string_body>& parser, const Target& target, bool set_cookie,
                std::shared_ptr<Connection> conn);
    // The limit of a request's body, by its route.
    std::uint64_t body_limit(const Target& target) const
    {
        return target.path == "/api/upload" ? HEX_UPLOAD_LIMIT : BODY_LIMIT;
    }
    void remove_sse(Connection* c);

private:
    void accept();
    void start_child();
    void on_output(std::string_view bytes);
    void on_event(std::string_view line);
    void on_child_end(int status);
    void send_next_line();
    void finish_operation(bool ok, std::string text);
    bool start_operation(const std::string& busy, std::vector<std::string> lines, std::string& error);
    void run_load_again();
    std::string state_json() const;
    void broadcast(const std::string& event, const std::string& data);
    void state_changed();
    void on_signal(int sig);
    void shut_down();
    void finish_shutdown();
    std::string operation_response(const std::string& path, const Json& body, int& status);
    std::string ports_json();
    std::string files_json();
    std::string hexcheck_json(const std::string& name, int& status);
    void open_browser(const std::string& url);

    ServerOptions options_;
    std::string dir_;
    asio::io_context io_;
    tcp::acceptor acceptor_;
    asio::signal_set signals_;
    asio::steady_timer restart_timer_;
    asio::steady_timer shutdown_timer_;
    GateSecrets secrets_;
    std::shared_ptr<std::size_t> connections_ = std::make_shared<std::size_t>(0);
    std::list<std::shared_ptr<Connection>> sse_;

    // The device session.
    std::unique_ptr<ChildProcess> child_;
    int session_ = 0;
    bool child_ready_ = false;
    ConsoleLog console_;
    TraceRing trace_;
    DeviceState device_;
    std::optional<Operation> op_;
    bool asking_ = false;
    std::string question_;
    std::optional<LastResult> last_;
    bool last_open_ = false;  // output that comes in may still belong to last_
    std::optional<std::string> loaded_config_, loaded_rules_;
    std::string firmware_warning_;
    std::string firmware_warning_port_;  // the port whose device the warning is about
    int firmware_warning_session_ = 0;   // the session that changed its rate
    std::string last_state_sent_;
    std::chrono::steady_clock::time_point last_start_{};

    // The end.
    int signals_seen_ = 0;
    bool shutting_down_ = false;
    bool stopping_child_ = false;
    bool stop_asked_ = false;  // the page asked to stop the running serial test
};

// One client connection: requests in turn, or once it asked for the events, the stream.
class Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(tcp::socket socket, Workbench& bench, std::shared_ptr<std::size_t> count)
        : stream_(std::move(socket)), bench_(bench), count_(std::move(count))
    {
        ++*count_;
    }
    ~Connection() { --*count_; }

    void start() { read_header(); }

    // Sends a response and goes on reading the next request unless it closes.
    void respond(http::response<http::string_body> res)
    {
        auto self = shared_from_this();
        auto sp = std::make_shared<http::response<http::string_body>>(std::move(res));
        sp->prepare_payload();
        bool close = sp->need_eof();
        stream_.expires_never();
        http::async_write(stream_, *sp, [self, sp, close](beast::error_code ec, std::size_t) {
            if (ec || close) {
                self->close();
                return;
            }
            self->read_header();
        });
    }

    // Turns the connection into an event stream: the header now, events as they come.
    void start_events(const std::string& header, const std::string& first)
    {
        sse_ = true;
        stream_.expires_never();
        queue(header + first);
        watch_for_close();
    }

    void queue(const std::string& bytes)
    {
        if (closed_) return;
        backlog_ += bytes.size();
        if (backlog_ > SSE_BACKLOG_LIMIT) {
            close();
            return;
        }
        out_.push_back(bytes);
        if (!writing_) write_next();
    }

    void close()
    {
        if (closed_) return;
        closed_ = true;
        beast::error_code ec;
        stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
        stream_.socket().close(ec);
        if (sse_) bench_.remove_sse(this);
    }

    bool is_sse() const { return sse_; }

private:
    // An event stream sends only; a read ends when the tab goes away, and with it the stream,
    // so that a closed tab does not hold its connection until the next event.
    void watch_for_close()
    {
        auto self = shared_from_this();
        stream_.socket().async_read_some(asio::buffer(discard_), [self](beast::error_code ec, std::size_t) {
            if (ec) {
                self->close();
                return;
            }
            self->watch_for_close();
        });
    }

    void write_next()
    {
        if (out_.empty() || closed_) {
            writing_ = false;
            return;
        }
        writing_ = true;
        auto self = shared_from_this();
        asio::async_write(stream_.socket(), asio::buffer(out_.front()), [self](beast::error_code ec, std::size_t n) {
            self->backlog_ -= n;
            self->out_.pop_front();
            if (ec) {
                self->close();
                return;
            }
            self->write_next();
        });
    }

    void read_header()
    {
        parser_.emplace();
        parser_->header_limit(16 * 1024);
        // The largest limit of any route while the header is read; the route's own once
        // the target is known.
        parser_->body_limit(HEX_UPLOAD_LIMIT);
        stream_.expires_after(READ_TIMEOUT);
        auto self = shared_from_this();
        http::async_read_header(stream_, buffer_, *parser_, [self](beast::error_code ec, std::size_t) {
            self->on_header(ec);
        });
    }

    void on_header(beast::error_code ec)
    {
        if (ec == http::error::end_of_stream || ec == asio::error::eof || ec == beast::error::timeout ||
            ec == asio::error::operation_aborted) {
            close();
            return;
        }
        if (ec == http::error::body_limit) {
            error_and_close(http::status::payload_too_large, "the request's body is over its limit");
            return;
        }
        if (ec) {
            error_and_close(ec == http::error::header_limit ? http::status::request_header_fields_too_large
                                                             : http::status::bad_request,
                            "malformed request");
            return;
        }
        auto& req = parser_->get();
        GateRequest gate;
        // Every value of each header: a request that repeats Host or Origin is refused.
        for (const auto& f : req) {
            std::string_view value(f.value().data(), f.value().size());
            beast::string_view name = f.name_string();
            if (beast::iequals(name, "Host")) gate.host.push_back(value);
            else if (beast::iequals(name, "Origin")) gate.origin.push_back(value);
            else if (beast::iequals(name, "Sec-Fetch-Site")) gate.sec_fetch_site.push_back(value);
            else if (beast::iequals(name, "Cookie")) gate.cookie.push_back(value);
        }
        gate.target = std::string_view(req.target().data(), req.target().size());
        GateResult verdict = check_gate(gate, bench_.secrets());
        if (verdict.verdict == GateVerdict::refused) {
            error_and_close(http::status::forbidden, verdict.reason);
            return;
        }
        set_cookie_ = verdict.verdict == GateVerdict::by_token;
        auto target = split_target(gate.target);
        if (!target) {
            error_and_close(http::status::bad_request, "malformed request target");
            return;
        }
        target_ = *target;
        std::uint64_t limit = bench_.body_limit(target_);
        if (auto length = parser_->content_length(); length && *length > limit) {
            error_and_close(http::status::payload_too_large, "the request's body is over its limit");
            return;
        }
        parser_->body_limit(limit);
        auto self = shared_from_this();
        http::async_read(stream_, buffer_, *parser_, [self](beast::error_code ec, std::size_t) {
            if (ec == http::error::body_limit) {
                self->error_and_close(http::status::payload_too_large, "the request's body is over its limit");
                return;
            }
            if (ec == beast::error::timeout || ec == asio::error::eof || ec == asio::error::operation_aborted ||
                ec == http::error::partial_message) {
                self->close();
                return;
            }
            if (ec) {
                self->error_and_close(http::status::bad_request, "malformed request");
                return;
            }
            self->bench_.handle(*self->parser_, self->target_, self->set_cookie_, self);
        });
    }

    void error_and_close(http::status status, std::string_view text)
    {
        http::response<http::string_body> res{status, 11};
        res.set(http::field::content_type, "application/json");
        res.set(http::field::cache_control, "no-store");
        res.set("X-Content-Type-Options", "nosniff");
        res.set("Content-Security-Policy", CSP);
        res.set("Referrer-Policy", "no-referrer");
        res.keep_alive(false);
        res.body() = error_json(text);
        respond(std::move(res));
    }

    beast::tcp_stream stream_;
    Workbench& bench_;
    // Shared, so that connections that end as the server is torn down count down safely.
    std::shared_ptr<std::size_t> count_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    Target target_;
    bool set_cookie_ = false;
    bool sse_ = false;
    bool closed_ = false;
    bool writing_ = false;
    std::deque<std::string> out_;
    std::size_t backlog_ = 0;
    char discard_[512];
};

void Workbench::remove_sse(Connection* c)
{
    sse_.remove_if([c](const std::shared_ptr<Connection>& p) { return p.get() == c; });
}

// ---- the device session ----

void Workbench::start_child()
{
    child_ready_ = false;
    asking_ = false;
    question_.clear();
    ChildProcess::Handlers h;
    h.output = [this](std::string_view b) { on_output(b); };
    h.event = [this](std::string_view l) { on_event(l); };
    h.ended = [this](int status) { on_child_end(status); };
    child_ = std::make_unique<ChildProcess>(io_, std::move(h));
    ++session_;
    last_start_ = std::chrono::steady_clock::now();
    std::string error;
    if (!child_->start(options_.executable, error)) {
        std::fprintf(stderr, "orvhost: cannot start the device session: %s\n", error.c_str());
        child_.reset();
        // Tried again shortly: the page keeps showing that no session is there.
        restart_timer_.expires_after(std::chrono::seconds(2));
        restart_timer_.async_wait([this](const beast::error_code& ec) {
            if (!ec && !shutting_down_) start_child();
        });
    }
    state_changed();
}

void Workbench::on_output(std::string_view bytes)
{
    console_.append(bytes);
    if (last_open_ && last_ && !op_) {
        // Only the prompt that follows the command's output ends it.
        std::size_t from = last_->text.size() >= PROMPT.size() ? last_->text.size() - PROMPT.size() + 1 : 0;
        last_->text.append(bytes);
        if (std::size_t at = last_->text.find(PROMPT, from); at != std::string::npos) {
            last_->text.erase(at);
            last_open_ = false;
        }
    }
    std::string data = "{\"text\":";
    append_json_string(data, bytes);
    data += ",\"reset\":false}";
    broadcast("console", data);
    if (op_) {
        if (asking_) question_ = question_text(console_.since(op_->start));
        if (op_->kind == "firmware") {
            // The progress line is rewritten in place; its figures are the console's own.
            std::string recent = console_.since(console_.total() > 512 ? console_.total() - 512 : 0);
            if (auto f = last_progress_line(recent)) op_->figures = f;
        }
    }
    state_changed();
}

void Workbench::on_event(std::string_view line)
{
    auto ev = parse_child_event(line);
    if (!ev) return;
    switch (ev->kind) {
    case ChildEvent::Kind::ready:
        child_ready_ = true;
        asking_ = false;
        question_.clear();
        if (stopping_child_) break;
        if (op_ && !op_->waiting_done) send_next_line();
        break;
    case ChildEvent::Kind::ask:
        if (op_) {
            asking_ = true;
            question_ = question_text(console_.since(op_->start));
        }
        break;
    case ChildEvent::Kind::done:
        if (op_ && op_->waiting_done) {
            op_->waiting_done = false;
            if (ev->failed) op_->ok = false;
            asking_ = false;
            question_.clear();
            if (op_->lines.empty()) {
                finish_operation(op_->ok, console_.since(op_->start));
            } else if (child_ready_) {
                send_next_line();
            }
        }
        break;
    case ChildEvent::Kind::state:
        device_ = ev->state;
        break;
    case ChildEvent::Kind::trace: {
        broadcast("trace", json_string(ev->text));
        if (op_ && op_->kind == "download" && ev->text.find("download packet:") != std::string::npos &&
            ev->text.size() >= 5 && ev->text.compare(ev->text.size() - 5, 5, ", ACK") == 0)
            ++op_->done;
        trace_.push(std::move(ev->text));
        break;
    }
    }
    state_changed();
}

void Workbench::send_next_line()
{
    if (!op_ || op_->lines.empty() || !child_) return;
    // What the operation printed starts with its first command line, after the prompt that
    // was waiting for it (a new session's banner is not part of it).
    if (!op_->sent_any) {
        op_->start = console_.total();
        op_->first_line = op_->lines.front();
    }
    op_->sent_any = true;
    std::string line = op_->lines.front();
    op_->lines.pop_front();
    op_->waiting_done = true;
    child_ready_ = false;
    child_->write(line + "\n");
}

void Workbench::finish_operation(bool ok, std::string text)
{
    if (!op_) return;
    LastResult r;
    r.command = op_->busy;
    r.ok = ok;
    // The next prompt may have come in with the command's last output; it is not part of
    // what the command printed.
    // On Windows the prompt may come in after the event that said it was written, so the
    // text may begin before the prompt that the first command line follows.
    if (std::size_t at = text.find(std::string(PROMPT) + op_->first_line); at != std::string::npos)
        text.erase(0, at + PROMPT.size());
    if (std::size_t at = text.rfind(PROMPT); at != std::string::npos && at + PROMPT.size() == text.size()) {
        text.erase(at);
        last_open_ = false;
    } else {
        // The command's last output may still be on its way (on Windows the two pipes are
        // read by two threads): what comes before the next prompt belongs to it too.
        last_open_ = true;
    }
    r.text = std::move(text);
    if (op_->busy == "baud" && ok) {
        // The warning is about the device on this port, whose rate this session changed.
        firmware_warning_port_ = device_.port;
        firmware_warning_session_ = session_;
        firmware_warning_ = (op_->rate_asked == "9600" || op_->rate_asked == "19200")
                                ? ""
                                : "The device on " + device_.port + " was set to " + op_->rate_asked +
                                      " baud by the baud command in session " + std::to_string(session_) +
                                      ", but the firmware update starts by talking to it at 9600 baud (and to its"
                                      " loader at 19200): set the rate back with baud 9600 before the update.";
    }
    // A firmware update that went through on that port leaves the device's new firmware at
    // its own rate. Its command line names the port as connect takes it ("1" for COM1).
    if (op_->busy == "firmware" && ok) {
        std::string port = op_->first_line.substr(op_->first_line.find(' ') + 1);
        port = port.substr(0, port.find(' '));
        if (!port.empty() && port.find_first_not_of("0123456789") == std::string::npos) port = "COM" + port;
        if (port == firmware_warning_port_) firmware_warning_.clear();
    }
    if (op_->silent && last_) {
        // The files loaded again into a new session: the page keeps seeing why the last
        // session ended, and hears of this load only when it failed.
        if (!ok) last_->text += "\nLoading the files again failed:\n" + r.text;
        last_open_ = false;
    } else {
        last_ = std::move(r);
    }
    op_.reset();
    asking_ = false;
    question_.clear();
    state_changed();
    if (shutting_down_) shut_down();
}

bool Workbench::start_operation(const std::string& busy, std::vector<std::string> lines, std::string& error)
{
    if (shutting_down_) {
        error = "the workbench is shutting down";
        return false;
    }
    if (op_) {
        error = "another operation is running (" + op_->busy + ")";
        return false;
    }
    if (!child_ || !child_->running()) {
        error = "the device session is starting; try again in a moment";
        return false;
    }
    last_open_ = false;
    Operation op;
    op.busy = busy;
    op.lines.assign(lines.begin(), lines.end());
    op.start = console_.total();
    if (busy == "download" || busy == "firmware") op.kind = busy;
    op_ = std::move(op);
    if (child_ready_) send_next_line();
    state_changed();
    return true;
}

void Workbench::run_load_again()
{
    if (!loaded_config_ && !loaded_rules_) return;
    std::vector<std::string> lines;
    if (loaded_config_) lines.push_back("configure " + *loaded_config_);
    if (loaded_rules_) lines.push_back("rules " + *loaded_rules_);
    std::string error;
    if (start_operation("load", lines, error)) op_->silent = true;
}

void Workbench::on_child_end(int status)
{
    child_.reset();
    child_ready_ = false;
    if (stopping_child_ || shutting_down_) {
        finish_shutdown();
        return;
    }
    std::string why = "The device session ended";
    if (stop_asked_)
        why = "Stopped from the page: the device session was ended and starts again with the files it had loaded";
    else if (status == 3)
        why += " after a fatal error on the port";
    if (!stop_asked_) why += " (status " + std::to_string(status) + ")";
    std::string tail = op_ ? last_lines(console_.since(op_->start), 8) : last_lines(console_.text(), 8);
    if (op_) {
        finish_operation(false, tail.empty() ? why : tail + "\n" + why);
    } else {
        last_ = LastResult{"session", false, tail.empty() ? why : tail + "\n" + why};
    }
    device_ = DeviceState{};
    // A session that fails at once again and again is started at a calmer pace.
    auto delay = !stop_asked_ && std::chrono::steady_clock::now() - last_start_ < std::chrono::seconds(2)
                     ? std::chrono::seconds(2)
                     : std::chrono::seconds(0);
    stop_asked_ = false;
    restart_timer_.expires_after(delay);
    restart_timer_.async_wait([this](const beast::error_code& ec) {
        if (ec || shutting_down_) return;
        start_child();
        run_load_again();
    });
    state_changed();
}

// ---- state and events ----

std::string Workbench::state_json() const
{
    std::string s = "{\"connected\":";
    s += device_.connected ? "true" : "false";
    s += ",\"port\":" + (device_.port.empty() ? std::string("null") : json_string(device_.port));
    s += ",\"rate\":" + std::to_string(device_.rate);
    s += ",\"version\":" + (device_.version.empty() ? std::string("null") : json_string(device_.version));
    s += ",\"busy\":" + (op_ ? json_string(op_->busy) : std::string("null"));
    s += ",\"question\":" + (asking_ ? json_string(question_) : std::string("null"));
    s += ",\"progress\":";
    if (op_ && !op_->kind.empty()) {
        double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - op_->started).count();
        std::uint64_t done = op_->done, total = op_->total;
        double percent = 0;
        std::string remaining = "null";
        if (op_->kind == "firmware") {
            if (op_->figures) {
                percent = op_->figures->percent;
                elapsed = static_cast<double>(op_->figures->elapsed_s);
                remaining = std::to_string(op_->figures->remaining_s);
                done = static_cast<std::uint64_t>(std::llround(percent / 100.0 * static_cast<double>(total)));
            } else {
                elapsed = 0;
            }
        } else if (total > 0) {
            if (done > total) done = total;
            percent = 100.0 * static_cast<double>(done) / static_cast<double>(total);
            if (done > 0)
                remaining = std::to_string(
                    std::llround(elapsed * static_cast<double>(total - done) / static_cast<double>(done)));
        }
        char figures[160];
        std::snprintf(figures, sizeof figures, "{\"kind\":\"%s\",\"done\":%llu,\"total\":%llu,\"percent\":%.1f,"
                      "\"elapsed_s\":%lld,\"remaining_s\":%s}",
                      op_->kind.c_str(), static_cast<unsigned long long>(done),
                      static_cast<unsigned long long>(total), percent, static_cast<long long>(elapsed),
                      remaining.c_str());
        s += figures;
    } else {
        s += "null";
    }
    s += ",\"last\":";
    if (last_) {
        s += "{\"command\":" + json_string(last_->command) + ",\"ok\":" + (last_->ok ? "true" : "false") +
             ",\"text\":" + json_string(last_->text) + "}";
    } else {
        s += "null";
    }
    s += ",\"loaded\":{\"config\":" + (loaded_config_ ? json_string(*loaded_config_) : std::string("null")) +
         ",\"rules\":" + (loaded_rules_ ? json_string(*loaded_rules_) : std::string("null")) + "}";
    s += ",\"firmware_warning\":" + (firmware_warning_.empty() ? std::string("null") : json_string(firmware_warning_));
    if (!firmware_warning_.empty())
        s += ",\"firmware_warning_port\":" + json_string(firmware_warning_port_) +
             ",\"firmware_warning_session\":" + std::to_string(firmware_warning_session_);
    s += ",\"dir\":" + json_string(folder_display_name(dir_));
    s += ",\"session\":" + std::to_string(session_);
    s += "}";
    return s;
}

void Workbench::broadcast(const std::string& event, const std::string& data)
{
    if (sse_.empty()) return;
    std::string msg = "event: " + event + "\ndata: " + data + "\n\n";
    // Copied: a client that is dropped removes itself from the list.
    auto clients = sse_;
    for (auto& c : clients) c->queue(msg);
}

void Workbench::state_changed()
{
    std::string s = state_json();
    if (s == last_state_sent_) return;
    last_state_sent_ = s;
    broadcast("state", s);
}

// ---- requests ----

namespace {

http::response<http::string_body> make_response(http::status status, std::string body, const char* type,
                                                bool set_cookie, const GateSecrets& secrets, unsigned version,
                                                bool keep_alive)
{
    http::response<http::string_body> res{status, version};
    res.set(http::field::content_type, type);
    res.set(http::field::cache_control, "no-store");
    res.set("X-Content-Type-Options", "nosniff");
    res.set("Content-Security-Policy", CSP);
    res.set("Referrer-Policy", "no-referrer");
    if (set_cookie)
        res.set(http::field::set_cookie, "orvhost_session=" + secrets.session + "; HttpOnly; SameSite=Strict; Path=/");
    res.keep_alive(keep_alive);
    res.body() = std::move(body);
    return res;
}

std::optional<std::string> query_value(const std::map<std::string, std::string>& q, const char* name)
{
    auto it = q.find(name);
    if (it == q.end()) return std::nullopt;
    return it->second;
}

// The name a command line may carry: a folder file's name that the console reads whole as
// its file name argument, which only a comma or a tab ends (blanks belong to it).
bool command_safe_name(const std::string& name)
{
    return file_name_problem(name).empty() && name.find(',') == std::string::npos;
}

// A port argument is one word: blanks, commas and tabs end it.
bool command_safe_port(const std::string& port)
{
    if (port.empty() || port.size() > 255) return false;
    for (char c : port) {
        auto u = static_cast<unsigned char>(c);
        if (u < 0x21 || u == 0x7f || c == ',') return false;
    }
    return true;
}

}  // namespace

std::string Workbench::ports_json()
{
    std::vector<PortInfo> entries;
    port_entries(entries);
    return web::ports_json(entries);
}

std::string Workbench::files_json()
{
    std::string s = "{\"dir\":" + json_string(folder_display_name(dir_)) + ",\"files\":[";
    bool first = true;
    for (const FileEntry& f : list_folder(dir_)) {
        if (!first) s += ',';
        first = false;
        s += "{\"name\":" + json_string(f.name) + ",\"kind\":" + json_string(f.kind) +
             ",\"size\":" + std::to_string(f.size) + ",\"mtime\":" + std::to_string(f.mtime) + "}";
    }
    s += "]}";
    return s;
}

namespace {

// inhexverify's answer for a data record whose offset is not a multiple of 4.
constexpr int hex_misaligned_record = -6;

// A file name as a shell takes it: bare when it holds only plain characters, else quoted.
std::string shell_word(const std::string& name)
{
    bool plain = !name.empty() && name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                                         "0123456789._-+") == std::string::npos;
    return plain ? name : "\"" + name + "\"";
}

// Toolchains write data records wherever their sections start, so an image that is fine
// byte for byte is often refused for a record that does not start on a 4-byte boundary.
// srecord rewrites it with every record aligned, the gaps filled as erased flash reads.
std::string realign_advice(const std::string& name)
{
    std::string ext = name.size() > 4 ? name.substr(name.size() - 4) : "";
    std::string stem = ext == ".hex" || ext == ".HEX" ? name.substr(0, name.size() - 4) : name;
    std::string in = shell_word(name), out = shell_word(stem + "-aligned.hex");
    return "The loader takes data records only at offsets that are a multiple of 4. srecord (the srec_cat program) "
           "writes the same image with every record aligned, the gaps filled with 0xFF as erased flash reads:\n"
           "srec_cat " + in + " -intel -fill 0xFF -within " + in + " -intel -range-padding 4 -o " + out + " -intel";
}

}  // namespace

std::string Workbench::hexcheck_json(const std::string& name, int& status)
{
    if (std::string problem = file_name_problem(name); !problem.empty()) {
        status = 400;
        return error_json(problem);
    }
    std::string path = folder_file_path(dir_, name);
    if (path.empty()) {
        status = 404;
        return error_json("no such file: " + name);
    }
    std::FILE* fp = std::fopen(path.c_str(), "rb");
    if (fp == nullptr) {
        status = 404;
        return error_json("cannot open " + name);
    }
    int records = 0;
    std::string console = capture_console([&] { records = inhexverify(fp); });
    std::fclose(fp);
    status = 200;
    std::string advice = records == hex_misaligned_record ? ",\"advice\":" + json_string(realign_advice(name)) : "";
    return std::string("{\"ok\":") + (records > 0 ? "true" : "false") +
           ",\"records\":" + (records > 0 ? std::to_string(records) : std::string("null")) +
           ",\"console\":" + json_string(console) + advice + "}";
}

std::string Workbench::operation_response(const std::string& path, const Json& body, int& status)
{
    std::string op = path.substr(5);  // after "/api/"
    std::vector<std::string> lines;
    auto bad = [&](const std::string& why) {
        status = 400;
        return error_json(why);
    };
    auto port_of = [&](std::string& out) -> bool {
        const Json* p = body.member("port");
        if (p == nullptr || p->type != Json::Type::string || !command_safe_port(p->string)) return false;
        out = p->string;
        return true;
    };
    std::string rate_asked;
    if (op == "stop") {
        // The console has no way to break off a serial test but ending the program: Stop
        // ends the device session, which starts again at once with the files it had.
        if (!op_ || op_->busy != "serialtest" || !child_) {
            status = 409;
            return error_json("only a running serial test can be stopped");
        }
        stop_asked_ = true;
        child_->kill();
        status = 202;
        return "{\"stopping\":true}";
    }
    if (op == "answer") {
        const Json* t = body.member("text");
        bool one_line = t != nullptr && t->type == Json::Type::string && t->string.size() <= 200;
        if (one_line)
            for (char c : t->string)
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) one_line = false;
        if (!one_line) return bad("the answer must be one line of text");
        if (!op_ || !asking_ || !child_) {
            status = 409;
            return error_json("no question is waiting for an answer");
        }
        asking_ = false;
        question_.clear();
        child_->write(t->string + "\n");
        state_changed();
        status = 202;
        return "{\"started\":true}";
    }
    if (op == "connect") {
        std::string port;
        if (!port_of(port)) return bad("connect needs a port");
        lines.push_back("connect " + port);
        const Json* r = body.member("rate");
        if (r != nullptr && !r->is_null()) {
            auto rate = json_integer(*r, 1, 4000000);
            if (!rate) return bad("the rate must be a whole number");
            lines.back() += " " + std::to_string(*rate);
        }
    } else if (op == "disconnect") {
        lines.push_back("disconnect");
    } else if (op == "baud") {
        const Json* r = body.member("rate");
        auto rate = r != nullptr ? json_integer(*r, 1, 4000000) : std::nullopt;
        if (!rate) return bad("baud needs a rate");
        rate_asked = std::to_string(*rate);
        lines.push_back("baud " + rate_asked);
    } else if (op == "serialtest") {
        const Json* c = body.member("count");
        auto count = c != nullptr ? json_integer(*c, 1, 1000000) : std::nullopt;
        if (!count) return bad("serialtest needs a count from 1 to 1000000");
        lines.push_back("serialtest " + std::to_string(*count));
    } else if (op == "load") {
        const Json* c = body.member("config");
        const Json* r = body.member("rules");
        std::optional<std::string> config, rules;
        for (auto [j, out] : {std::pair{c, &config}, std::pair{r, &rules}}) {
            if (j == nullptr || j->is_null()) continue;
            if (j->type != Json::Type::string || !command_safe_name(j->string)) return bad("not a file name of the folder");
            if (folder_file_path(dir_, j->string).empty()) {
                status = 404;
                return error_json("no such file: " + j->string);
            }
            *out = j->string;
        }
        if (!config && !rules) return bad("load needs a config or a rules file");
        if (config) lines.push_back("configure " + *config);
        if (rules) lines.push_back("rules " + *rules);
        std::string error;
        if (!start_operation("load", lines, error)) {
            status = 409;
            return error_json(error);
        }
        loaded_config_ = config;
        loaded_rules_ = rules;
        state_changed();
        status = 202;
        return "{\"started\":true}";
    } else if (op == "download") {
        lines.push_back("download");
    } else if (op == "firmware") {
        std::string port;
        if (!port_of(port)) return bad("firmware needs a port");
        const Json* f = body.member("file");
        if (f == nullptr || f->type != Json::Type::string || !command_safe_name(f->string))
            return bad("firmware needs a HEX file of the folder");
        if (folder_file_path(dir_, f->string).empty()) {
            status = 404;
            return error_json("no such file: " + f->string);
        }
        lines.push_back("firmware " + port + " " + f->string);
    } else {
        status = 404;
        return error_json("no such route");
    }
    std::string error;
    if (!start_operation(op, lines, error)) {
        status = 409;
        return error_json(error);
    }
    if (op == "baud") op_->rate_asked = rate_asked;
    if (op == "firmware") {
        // The total of the progress: the records the verifier counts, as the console's
        // progress line divides by them.
        const Json* f = body.member("file");
        if (std::FILE* fp = std::fopen(folder_file_path(dir_, f->string).c_str(), "rb")) {
            int records = 0;
            capture_console([&] { records = inhexverify(fp); });
            std::fclose(fp);
            if (records > 0) op_->total = static_cast<std::uint64_t>(records);
        }
    }
    if (op == "download") {
        // Data packets of at most 60 bytes: the record of 178 bytes, the rules of 28 bytes
        // each, and the three command packets. The rule count is what the last load left.
        std::uint64_t rules = 0;
        std::string text;
        if (loaded_rules_ && read_folder_file(dir_, *loaded_rules_, text).status == FileStatus::ok)
            rules = static_cast<std::uint64_t>(rule_count_of(text));
        op_->total = 3 + (178 + 59) / 60 + (rules * 28 + 59) / 60;
    }
    state_changed();
    status = 202;
    return "{\"started\":true}";
}

void Workbench::handle(const http::request_parser<http::string_body>& parser, const Target& target, bool set_cookie,
                       std::shared_ptr<Connection> conn)
{
    const auto& req = parser.get();
    unsigned version = req.version();
    bool keep = req.keep_alive();
    auto send = [&](int status, std::string body, const char* type = "application/json") {
        conn->respond(make_response(static_cast<http::status>(status), std::move(body), type, set_cookie, secrets_,
                                    version, keep));
    };
    auto query = parse_query(target.query);
    if (!query) {
        send(400, error_json("malformed query string"));
        return;
    }
    const std::string& path = target.path;
    http::verb method = req.method();
    auto allow = [&](http::verb v) {
        if (method == v) return true;
        send(405, error_json("method not allowed"));
        return false;
    };

    if (path.rfind("/api/", 0) != 0) {
        if (method != http::verb::get && method != http::verb::head) {
            send(405, error_json("method not allowed"));
            return;
        }
        std::string name = path == "/" ? "index.html" : path.substr(1);
        const EmbeddedFile* f = find_embedded(name);
        if (f == nullptr) {
            send(404, error_json("no such page"));
            return;
        }
        send(200, std::string(reinterpret_cast<const char*>(f->data), f->size), content_type(name));
        return;
    }

    if (path == "/api/state") {
        if (allow(http::verb::get)) send(200, state_json());
        return;
    }
    if (path == "/api/events") {
        if (!allow(http::verb::get)) return;
        std::string header = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\n"
                             "X-Content-Type-Options: nosniff\r\nContent-Security-Policy: ";
        header += CSP;
        header += "\r\nReferrer-Policy: no-referrer\r\n";
        if (set_cookie)
            header += "Set-Cookie: orvhost_session=" + secrets_.session + "; HttpOnly; SameSite=Strict; Path=/\r\n";
        header += "Connection: keep-alive\r\n\r\n";
        std::string first = "event: console\ndata: {\"text\":";
        append_json_string(first, console_.text());
        first += ",\"reset\":true}\n\n";
        for (const std::string& line : trace_.lines()) first += "event: trace\ndata: " + json_string(line) + "\n\n";
        first += "event: state\ndata: " + state_json() + "\n\n";
        sse_.push_back(conn);
        conn->start_events(header, first);
        return;
    }
    if (path == "/api/ports") {
        if (allow(http::verb::get)) send(200, ports_json());
        return;
    }
    if (path == "/api/files") {
        if (allow(http::verb::get)) send(200, files_json());
        return;
    }
    if (path == "/api/file") {
        auto name = query_value(*query, "name");
        if (method != http::verb::get && method != http::verb::put) {
            send(405, error_json("method not allowed"));
            return;
        }
        if (!name) {
            send(400, error_json("no file name given"));
            return;
        }
        FileResult r;
        std::string bytes;
        if (method == http::verb::get) {
            r = read_folder_file(dir_, *name, bytes);
        } else {
            auto create = query_value(*query, "create");
            r = save_folder_file(dir_, *name, req.body(), create && *create == "1");
        }
        switch (r.status) {
        case FileStatus::ok:
            if (method == http::verb::get)
                send(200, std::move(bytes), "text/plain; charset=utf-8");
            else
                send(200, "{\"saved\":true}");
            break;
        case FileStatus::bad_name: send(400, error_json(r.message)); break;
        case FileStatus::not_found: send(404, error_json(r.message)); break;
        case FileStatus::exists: send(409, error_json(r.message)); break;
        case FileStatus::failed: send(500, error_json(r.message)); break;
        }
        return;
    }
    if (path == "/api/upload" || path == "/api/hexcheck") {
        if (!allow(http::verb::post)) return;
        auto name = query_value(*query, "name");
        if (!name) {
            send(400, error_json("no file name given"));
            return;
        }
        if (path == "/api/upload") {
            FileResult r = save_folder_file(dir_, *name, req.body(), false);
            if (r.status != FileStatus::ok) {
                send(r.status == FileStatus::bad_name ? 400 : 500, error_json(r.message));
                return;
            }
        }
        int status = 200;
        std::string body = hexcheck_json(*name, status);
        send(status, std::move(body));
        return;
    }
    if (path == "/api/check") {
        if (!allow(http::verb::post)) return;
        std::string error;
        auto body = parse_json(req.body(), error);
        if (!body) {
            send(400, error_json(error));
            return;
        }
        int status = 200;
        std::string out = check_request(*body, status);
        send(status, std::move(out));
        return;
    }
    static const char* const operations[] = {"/api/connect", "/api/disconnect", "/api/baud",     "/api/serialtest",
                                              "/api/load",    "/api/download",   "/api/firmware", "/api/answer",
                                              "/api/stop"};
    for (const char* o : operations) {
        if (path != o) continue;
        if (!allow(http::verb::post)) return;
        Json body;
        if (!req.body().empty()) {
            std::string error;
            auto parsed = parse_json(req.body(), error);
            if (!parsed) {
                send(400, error_json(error));
                return;
            }
            body = std::move(*parsed);
        }
        if (body.type != Json::Type::object && body.type != Json::Type::null) {
            send(400, error_json("the body must be a JSON object"));
            return;
        }
        int status = 202;
        std::string out = operation_response(path, body, status);
        send(status, std::move(out));
        return;
    }
    send(404, error_json("no such route"));
}

// ---- start and end ----

void Workbench::accept()
{
    acceptor_.async_accept([this](beast::error_code ec, tcp::socket socket) {
        if (ec == asio::error::operation_aborted) return;
        if (!ec) {
            if (*connections_ >= MAX_CONNECTIONS) {
                beast::error_code ignored;
                socket.close(ignored);
            } else {
                // Answers are small and written whole; without this, Nagle's algorithm meeting
                // the browser's delayed acknowledgement holds each one back for tens of ms.
                beast::error_code ignored;
                socket.set_option(tcp::no_delay(true), ignored);
                std::make_shared<Connection>(std::move(socket), *this, connections_)->start();
            }
        }
        accept();
    });
}

void Workbench::open_browser(const std::string& url)
{
#ifdef _WIN32
    ShellExecuteA(nullptr, "open", url.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
#else
    // The opener's output would add to the one line the server prints.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::string prog = "xdg-open";
    std::string arg = url;
    char* argv[] = {prog.data(), arg.data(), nullptr};
    pid_t pid;
    if (posix_spawnp(&pid, "xdg-open", &actions, nullptr, argv, environ) != 0)
        std::fprintf(stderr, "orvhost: cannot start xdg-open; open the address by hand\n");
    posix_spawn_file_actions_destroy(&actions);
#endif
}

void Workbench::on_signal(int)
{
    ++signals_seen_;
    if (signals_seen_ >= 2 && shutting_down_) {
        // The second: at once.
        if (child_) child_->kill();
        io_.stop();
        return;
    }
    signals_.async_wait([this](const beast::error_code& ec, int sig) {
        if (!ec) on_signal(sig);
    });
    shutting_down_ = true;
    if (op_ && (op_->busy == "download" || op_->busy == "firmware")) {
        std::fprintf(stderr, "orvhost: waiting for the %s to end; press Ctrl-C again to stop at once\n",
                     op_->busy.c_str());
        return;
    }
    shut_down();
}

void Workbench::shut_down()
{
    if (stopping_child_) return;
    stopping_child_ = true;
    beast::error_code ignored;
    acceptor_.close(ignored);
    restart_timer_.cancel();
    if (!child_) {
        finish_shutdown();
        return;
    }
    if (op_) {
        // Anything else that runs is cut short; the port closes with the process.
        child_->kill();
    } else {
        // Closing the port as disconnect would, then the console's own end.
        if (device_.connected) child_->write("disconnect\n");
        child_->write("exit\n");
    }
    shutdown_timer_.expires_after(std::chrono::seconds(10));
    shutdown_timer_.async_wait([this](const beast::error_code& ec) {
        if (!ec && child_) child_->kill();
    });
}

void Workbench::finish_shutdown()
{
    shutdown_timer_.cancel();
    for (auto& c : std::list<std::shared_ptr<Connection>>(sse_)) c->close();
    io_.stop();
}

int Workbench::run()
{
    beast::error_code ec;
    tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(options_.port));
    acceptor_.open(endpoint.protocol(), ec);
    if (!ec) acceptor_.bind(endpoint, ec);
    if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        std::fprintf(stderr, "orvhost: cannot listen on 127.0.0.1:%u: %s\n", options_.port, ec.message().c_str());
        return 2;
    }
    secrets_.port = acceptor_.local_endpoint().port();
    std::string url = "http://127.0.0.1:" + std::to_string(secrets_.port) + "/?token=" + secrets_.token;
    std::printf("orvhost workbench: %s\n", url.c_str());
    std::fflush(stdout);

    signals_.async_wait([this](const beast::error_code& e, int sig) {
        if (!e) on_signal(sig);
    });
    start_child();
    accept();
    if (options_.open_browser) open_browser(url);
    io_.run();
    if (child_) child_->kill();
    child_.reset();
    return 0;
}

}  // namespace

int run_workbench(const ServerOptions& options)
{
#ifndef _WIN32
    // A tab that goes away mid-write must not end the server.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    // The server and its device session work in the folder: the session's commands name
    // the folder's files exactly as they would at the console started there.
    ServerOptions in_folder = options;
    if (!options.dir.empty()) {
        std::error_code ec;
        if (!std::filesystem::is_directory(options.dir, ec)) {
            std::fprintf(stderr, "orvhost: %s is not a folder\n", options.dir.c_str());
            return 2;
        }
        std::filesystem::current_path(options.dir, ec);
        if (ec) {
            std::fprintf(stderr, "orvhost: cannot work in %s: %s\n", options.dir.c_str(), ec.message().c_str());
            return 2;
        }
        in_folder.dir.clear();
    }
    Workbench bench(in_folder);
    return bench.run();
}

}  // namespace orvhost::web
