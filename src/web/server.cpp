#include "web/server.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <list>
#include <memory>
#include <optional>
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
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <sys/wait.h>
#endif

#include "firmware/hex_verify.h"
#include "serial/port_list.h"
#include "web/assets.h"
#include "web/capture.h"
#include "web/check.h"
#include "web/child_process.h"
#include "web/spawn.h"
#include "web/files.h"
#include "web/ports.h"
#include "web/random.h"
#include "web/request.h"
#include "web/child_channel.h"
#include "web/device_session.h"
#include "web/session_text.h"

namespace orvhost::web {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr std::uint64_t HEX_UPLOAD_LIMIT = 64ull << 20;
constexpr std::uint64_t BODY_LIMIT = 2ull << 20;
// Connections that have shown the token or the cookie, and those that have not yet: the
// second kind never takes a place of the first, and it has only a few seconds to show it.
constexpr std::size_t MAX_CONNECTIONS = 64;
constexpr std::size_t MAX_WAITING = 128;
constexpr auto GATE_TIMEOUT = std::chrono::seconds(5);
// An event stream that has this much unsent beyond its first message is too slow to
// follow; it is dropped and catches up with the replay when it reconnects.
constexpr std::size_t STREAM_QUEUE_LIMIT = 2u << 20;
// What one queued event costs a stream beyond its bytes (its entry in the queue), counted
// in the stream's backlog and against the ceiling: small events add up.
constexpr std::size_t QUEUE_ENTRY_COST = 48;
// All that the server holds for its clients at once: queued events, request bodies, answers
// being written. What would pass it is refused (503), or the stream furthest behind is cut.
// It leaves room for one HEX upload of the largest size.
constexpr std::size_t MEMORY_CEILING = 80u << 20;
constexpr auto READ_TIMEOUT = std::chrono::seconds(60);
// The last operation's text in the state is its tail: the state goes out at every event, and
// the whole text is in the console pane.
constexpr std::size_t LAST_TEXT_LIMIT = 64u << 10;

const char* const CSP =
    "default-src 'self'; img-src 'self' data: blob:; style-src 'self'; script-src 'self'; connect-src 'self'; "
    "frame-ancestors 'none'";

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

// The bytes held for clients, against the ceiling.
class MemoryBudget {
public:
    bool reserve(std::size_t n)
    {
        if (held_ > MEMORY_CEILING || n > MEMORY_CEILING - held_) return false;
        held_ += n;
        return true;
    }
    // For what must be held whatever the total (an event shared by the streams); the streams
    // furthest behind are cut when it passes the ceiling.
    void add(std::size_t n) { held_ += n; }
    void release(std::size_t n) { held_ -= n < held_ ? n : held_; }
    bool over() const { return held_ > MEMORY_CEILING; }
    std::size_t held() const { return held_; }

private:
    std::size_t held_ = 0;
};

// One event's bytes, shared by every stream that sends it and counted once while any holds it.
using SharedBytes = std::shared_ptr<const std::string>;

SharedBytes held_bytes(const std::shared_ptr<MemoryBudget>& budget, std::string text)
{
    std::size_t n = text.size();
    budget->add(n);
    return SharedBytes(new std::string(std::move(text)), [budget, n](const std::string* p) {
        budget->release(n);
        delete p;
    });
}

class Connection;

// Every answer's headers, in one place: its type, no caching, no sniffing, the page's content
// policy, no referrer, and the session cookie when one is to be set.
std::vector<std::pair<std::string, std::string>> answer_headers(const char* type, bool set_cookie,
                                                                const GateSecrets* secrets)
{
    std::vector<std::pair<std::string, std::string>> h = {
        {"Content-Type", type},
        {"Cache-Control", "no-store"},
        {"X-Content-Type-Options", "nosniff"},
        {"Content-Security-Policy", CSP},
        {"Referrer-Policy", "no-referrer"},
    };
    if (set_cookie && secrets != nullptr)
        h.emplace_back("Set-Cookie", session_cookie_name(secrets->port) + "=" + secrets->session +
                                         "; HttpOnly; SameSite=Strict; Path=/");
    return h;
}

http::response<http::string_body> make_response(http::status status, std::string body, const char* type,
                                                bool set_cookie, const GateSecrets* secrets, unsigned version,
                                                bool keep_alive)
{
    http::response<http::string_body> res{status, version};
    for (const auto& [name, value] : answer_headers(type, set_cookie, secrets)) res.set(name, value);
    res.keep_alive(keep_alive);
    res.body() = std::move(body);
    return res;
}

class Workbench {
public:
    Workbench(const ServerOptions& options)
        : options_(options), acceptor_(io_), signals_(io_, SIGINT, SIGTERM), shutdown_timer_(io_),
          session_(io_, options.executable, session_hooks())
    {
        secrets_.token = random_hex(16);
        secrets_.session = random_hex(16);
        dir_ = options.dir.empty() ? "." : options.dir;
        dir_name_ = folder_display_name(dir_);
    }

    int run();

    DeviceSession::Hooks session_hooks()
    {
        DeviceSession::Hooks h;
        h.broadcast = [this](const std::string& event, const std::string& data) { broadcast(event, data); };
        h.changed = [this] { state_changed(); };
        h.finished = [this] { shut_down(); };
        h.gone = [this] { finish_shutdown(); };
        return h;
    }

    asio::io_context& io() { return io_; }
    const GateSecrets& secrets() const { return secrets_; }
    void handle(const http::request_parser<http::string_body>& parser, const Target& target, bool set_cookie,
                std::shared_ptr<Connection> conn);
    struct Exchange;
    // The limit of a request's body, by its route.
    std::uint64_t body_limit(const Target& target) const
    {
        return target.path == "/api/upload" ? HEX_UPLOAD_LIMIT : BODY_LIMIT;
    }
    void remove_sse(Connection* c);

private:
    void accept();
    // The state's members in order, as JSON: the whole state, or what changed of it.
    std::vector<std::pair<const char*, std::string>> state_members() const;
    std::string state_json() const;
    void broadcast(const std::string& event, const std::string& data);
    void state_changed();
    void on_signal(int sig);
    void shut_down();
    void finish_shutdown();
    void route_page(const Exchange& ex);
    void route_events(const Exchange& ex, bool set_cookie, std::shared_ptr<Connection> conn);
    void route_file(const Exchange& ex);
    void route_hex(const Exchange& ex);
    std::string operation_response(const std::string& path, const Json& body, int& status);
    std::string answer_response(const Json& body, int& status);
    std::string command_file_problem(const Json* name, int& status) const;
    std::string operation_lines(OpKind kind, const Json& body, std::vector<std::string>& lines, int& status) const;
    std::string ports_json();
    std::string files_json();
    std::string hexcheck_json(const std::string& name, int& status);
    void open_browser(const std::string& url);
    void make_room_for_waiting();

    ServerOptions options_;
    std::string dir_;
    std::string dir_name_;
    asio::io_context io_;
    tcp::acceptor acceptor_;
    asio::signal_set signals_;
    asio::steady_timer shutdown_timer_;
    GateSecrets secrets_;
    std::shared_ptr<std::size_t> connections_ = std::make_shared<std::size_t>(0);
    std::shared_ptr<MemoryBudget> budget_ = std::make_shared<MemoryBudget>();
    // The connections that have not passed the gate yet, oldest first.
    std::deque<std::weak_ptr<Connection>> waiting_;
    std::list<std::shared_ptr<Connection>> sse_;

    // The device session, and the state the streams were last sent.
    DeviceSession session_;
    std::vector<std::pair<const char*, std::string>> last_state_sent_;
    std::uint64_t last_version_sent_ = 0;

    // The end.
    int signals_seen_ = 0;
    bool shutting_down_ = false;
    bool stopping_child_ = false;
    bool finishing_ = false;  // the child is gone; the streams send what they hold
};

// One client connection: requests in turn, or once it asked for the events, the stream.
class Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(tcp::socket socket, Workbench& bench, std::shared_ptr<std::size_t> count,
               std::shared_ptr<MemoryBudget> budget)
        : stream_(std::move(socket)), bench_(bench), count_(std::move(count)), budget_(std::move(budget))
    {
    }
    ~Connection()
    {
        if (gated_) --*count_;
        budget_->release(reserved_);
    }

    std::size_t backlog() const { return backlog_; }

    bool gated() const { return gated_; }

    void start() { read_header(); }

    // Sends a response and goes on reading the next request unless it closes.
    void respond(http::response<http::string_body> res)
    {
        auto self = shared_from_this();
        // The answer is held until the client has read it: it counts against the ceiling,
        // and one that would pass it is not sent.
        if (!budget_->reserve(res.body().size())) {
            res.result(http::status::service_unavailable);
            res.body() = error_json("the server holds too much for its clients now; try again");
            res.keep_alive(false);
            budget_->add(res.body().size());
        }
        reserved_ += res.body().size();
        auto sp = std::make_shared<http::response<http::string_body>>(std::move(res));
        sp->prepare_payload();
        if (head_) {
            // The headers of the GET answer alone: a body here would be read as the start
            // of the next answer on this connection.
            auto length = sp->body().size();
            sp->body().clear();
            sp->content_length(length);
        }
        bool close = sp->need_eof();
        // A client that does not read its answer is not waited for without end.
        stream_.expires_after(READ_TIMEOUT);
        http::async_write(stream_, *sp, [self, sp, close](beast::error_code ec, std::size_t) {
            // The request's body and the answer are no longer held.
            self->budget_->release(self->reserved_);
            self->reserved_ = 0;
            if (ec || close) {
                self->close();
                return;
            }
            self->read_header();
        });
    }

    // Turns the connection into an event stream: the header now, events as they come.
    void start_events(std::string first)
    {
        sse_ = true;
        stream_.expires_never();
        budget_->release(reserved_);
        reserved_ = 0;
        // The first message (the console so far and the trace's replay) is allowed on top
        // of the queue's bound.
        queue_limit_ = STREAM_QUEUE_LIMIT + first.size();
        queue(held_bytes(budget_, std::move(first)));
        watch_for_close();
    }

    void queue(const SharedBytes& bytes)
    {
        if (closed_) return;
        backlog_ += bytes->size() + QUEUE_ENTRY_COST;
        if (backlog_ > queue_limit_) {
            close();
            return;
        }
        out_.push_back(bytes);
        budget_->add(QUEUE_ENTRY_COST);
        if (!writing_) write_next();
    }

    void close()
    {
        if (closed_) return;
        closed_ = true;
        beast::error_code ec;
        stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
        stream_.socket().close(ec);
        if (sse_) {
            // What it had queued is let go (events other streams still send stay held).
            budget_->release(out_.size() * QUEUE_ENTRY_COST);
            out_.clear();
            backlog_ = 0;
            bench_.remove_sse(this);
        }
    }

    bool is_sse() const { return sse_; }

    // Ends the stream once what it has queued is written: a tab sees the session's last
    // words before the server goes.
    void close_when_sent()
    {
        closing_ = true;
        if (!writing_) close();
    }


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
            if (closing_) close();
            return;
        }
        writing_ = true;
        auto self = shared_from_this();
        // The shared bytes stay alive in the handler even when a close empties the queue.
        SharedBytes front = out_.front();
        asio::async_write(stream_.socket(), asio::buffer(*front), [self, front](beast::error_code ec, std::size_t) {
            if (self->closed_) return;
            self->backlog_ -= front->size() + QUEUE_ENTRY_COST;
            self->out_.pop_front();
            self->budget_->release(QUEUE_ENTRY_COST);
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
        // Until it has shown the token or the cookie, a connection has a few seconds for
        // each request's header: idle connections from elsewhere cannot pile up.
        stream_.expires_after(gated_ ? READ_TIMEOUT : GATE_TIMEOUT);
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
        head_ = req.method() == http::verb::head;
        GateRequest gate = gate_request(req);
        GateResult verdict = check_gate(gate, bench_.secrets());
        if (verdict.verdict == GateVerdict::refused) {
            error_and_close(http::status::forbidden, verdict.reason);
            return;
        }
        set_cookie_ = verdict.verdict == GateVerdict::by_token;
        if (!gated_) {
            if (*count_ >= MAX_CONNECTIONS) {
                error_and_close(http::status::service_unavailable, "too many connections; try again");
                return;
            }
            gated_ = true;
            ++*count_;
        }
        stream_.expires_after(READ_TIMEOUT);
        auto target = split_target(gate.target);
        if (!target) {
            error_and_close(http::status::bad_request, "malformed request target");
            return;
        }
        target_ = *target;
        read_body();
    }

    // The gate's view of a request: every value of each header it checks (a request that
    // repeats Host or Origin is refused) and the target.
    static GateRequest gate_request(const http::request<http::string_body>& req)
    {
        GateRequest gate;
        for (const auto& f : req) {
            std::string_view value(f.value().data(), f.value().size());
            beast::string_view name = f.name_string();
            if (beast::iequals(name, "Host")) gate.host.push_back(value);
            else if (beast::iequals(name, "Origin")) gate.origin.push_back(value);
            else if (beast::iequals(name, "Sec-Fetch-Site")) gate.sec_fetch_site.push_back(value);
            else if (beast::iequals(name, "Cookie")) gate.cookie.push_back(value);
        }
        gate.target = std::string_view(req.target().data(), req.target().size());
        return gate;
    }

    // The body within its route's limit and the memory ceiling, then the route.
    void read_body()
    {
        std::uint64_t limit = bench_.body_limit(target_);
        if (auto length = parser_->content_length(); length && *length > limit) {
            error_and_close(http::status::payload_too_large, "the request's body is over its limit");
            return;
        }
        parser_->body_limit(limit);
        // The body is held until its answer is written: it counts against the ceiling from
        // now, by its length (or the route's limit when it comes in chunks).
        std::uint64_t expected = parser_->content_length().value_or(parser_->chunked() ? limit : 0);
        if (!budget_->reserve(static_cast<std::size_t>(expected))) {
            error_and_close(http::status::service_unavailable, "the server holds too much for its clients now; try again");
            return;
        }
        reserved_ += static_cast<std::size_t>(expected);
        auto self = shared_from_this();
        http::async_read(stream_, buffer_, *parser_, [self](beast::error_code read_ec, std::size_t) {
            if (read_ec == http::error::body_limit) {
                self->error_and_close(http::status::payload_too_large, "the request's body is over its limit");
                return;
            }
            if (read_ec == beast::error::timeout || read_ec == asio::error::eof || read_ec == asio::error::operation_aborted ||
                read_ec == http::error::partial_message) {
                self->close();
                return;
            }
            if (read_ec) {
                self->error_and_close(http::status::bad_request, "malformed request");
                return;
            }
            self->bench_.handle(*self->parser_, self->target_, self->set_cookie_, self);
        });
    }

    void error_and_close(http::status status, std::string_view text)
    {
        respond(make_response(status, error_json(text), "application/json", false, nullptr, 11, false));
    }

    beast::tcp_stream stream_;
    Workbench& bench_;
    // Shared, so that connections that end as the server is torn down count down safely.
    std::shared_ptr<std::size_t> count_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    Target target_;
    bool set_cookie_ = false;
    bool gated_ = false;
    bool closing_ = false;  // close once the queue is written
    bool head_ = false;  // the request being answered is a HEAD
    bool sse_ = false;
    bool closed_ = false;
    bool writing_ = false;
    std::shared_ptr<MemoryBudget> budget_;
    std::size_t reserved_ = 0;  // request body and answer, held against the ceiling
    std::deque<SharedBytes> out_;
    std::size_t backlog_ = 0;
    std::size_t queue_limit_ = STREAM_QUEUE_LIMIT;
    char discard_[512];
};

void Workbench::remove_sse(Connection* c)
{
    sse_.remove_if([c](const std::shared_ptr<Connection>& p) { return p.get() == c; });
    if (sse_.empty() && finishing_) io_.stop();
#ifdef __GLIBC__
    // The last stream gone: what the slow ones held goes back to the system, not only to
    // the allocator's free lists.
    if (sse_.empty()) ::malloc_trim(0);
#endif
}

// ---- state and events ----

std::vector<std::pair<const char*, std::string>> Workbench::state_members() const
{
    std::vector<std::pair<const char*, std::string>> m;
    m.reserve(15);
    session_.state_members(m);
    m.emplace_back("dir", json_string(dir_name_));
    return m;
}

std::string Workbench::state_json() const
{
    std::string s = "{";
    for (const auto& [key, value] : state_members()) {
        if (s.size() > 1) s += ',';
        s += '"';
        s += key;
        s += "\":";
        s += std::string_view(key) == "last" ? session_.last_json() : value;
    }
    s += '}';
    return s;
}

void Workbench::broadcast(const std::string& event, const std::string& data)
{
    if (sse_.empty()) return;
    SharedBytes msg = held_bytes(budget_, "event: " + event + "\ndata: " + data + "\n\n");
    // Copied: a client that is dropped removes itself from the list.
    auto clients = sse_;
    for (auto& c : clients) c->queue(msg);
    // Past the ceiling the streams furthest behind go first; they catch up when they
    // reconnect.
    while (budget_->over() && !sse_.empty()) {
        auto slowest = std::max_element(sse_.begin(), sse_.end(), [](const auto& a, const auto& b) {
            return a->backlog() < b->backlog();
        });
        if ((*slowest)->backlog() == 0) break;
        (*slowest)->close();
    }
}

// The event carries only the members that changed since the last one (a stream's first
// state is whole): an event costs what changed, not the size of everything held.
void Workbench::state_changed()
{
    auto members = state_members();
    std::string delta;
    for (std::size_t i = 0; i < members.size(); ++i) {
        bool is_last = std::string_view(members[i].first) == "last";
        bool changed = is_last ? session_.last_version() != last_version_sent_
                               : i >= last_state_sent_.size() || last_state_sent_[i].second != members[i].second;
        if (!changed) continue;
        delta += delta.empty() ? "{\"" : ",\"";
        delta += members[i].first;
        delta += "\":";
        delta += is_last ? session_.last_json() : members[i].second;
    }
    if (delta.empty()) return;
    delta += '}';
    last_state_sent_ = std::move(members);
    last_version_sent_ = session_.last_version();
    broadcast("state", delta);
}

// ---- requests ----

namespace {

std::optional<std::string> query_value(const std::map<std::string, std::string>& q, const char* name)
{
    auto it = q.find(name);
    if (it == q.end()) return std::nullopt;
    return it->second;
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
             ",\"size\":" + std::to_string(f.size) + ",\"mtime\":" + std::to_string(f.mtime);
        // A name no command line can carry is shown, but the page does not offer to use it.
        std::string problem = load_problem(f.name, f.kind);
        s += ",\"unusable\":" + (problem.empty() ? std::string("null") : json_string(problem)) + "}";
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
    FileResult opened;
    std::FILE* fp = open_folder_file(dir_, name, opened);
    if (fp == nullptr) {
        status = opened.status == FileStatus::bad_name ? 400 : opened.status == FileStatus::failed ? 500 : 404;
        return error_json(opened.message);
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

std::string Workbench::answer_response(const Json& body, int& status)
{
    const Json* t = body.member("text");
    bool one_line = t != nullptr && t->type == Json::Type::string && t->string.size() <= 200;
    if (one_line)
        for (char c : t->string)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) one_line = false;
    if (!one_line) {
        status = 400;
        return error_json("the answer must be one line of text");
    }
    if (!session_.answer(t->string)) {
        status = 409;
        return error_json("no question is waiting for an answer");
    }
    status = 202;
    return "{\"started\":true}";
}

// A file of the folder that a command line may name; "" when it may, else why not (with
// status set).
std::string Workbench::command_file_problem(const Json* name, int& status) const
{
    status = 400;
    if (name == nullptr || name->type != Json::Type::string) return "not a file name of the folder";
    if (std::string problem = command_name_problem(name->string); !problem.empty()) return problem;
    if (folder_file_path(dir_, name->string).empty()) {
        status = 404;
        return "no such file: " + name->string;
    }
    return "";
}

// The command lines of an operation from its request; "" when they are made, else why not
// (with status set).
std::string Workbench::operation_lines(OpKind kind, const Json& body, std::vector<std::string>& lines,
                                       int& status) const
{
    status = 400;
    auto port_of = [&](std::string& out) {
        const Json* p = body.member("port");
        if (p == nullptr || p->type != Json::Type::string || !command_port_problem(p->string).empty()) return false;
        out = p->string;
        return true;
    };
    std::string port;
    switch (kind) {
    case OpKind::connect: {
        if (!port_of(port)) return "connect needs a port";
        lines.push_back("connect " + port);
        const Json* r = body.member("rate");
        if (r == nullptr || r->is_null()) return "";
        auto rate = json_integer(*r, 1, 4000000);
        if (!rate) return "the rate must be a whole number";
        lines.back() += " " + std::to_string(*rate);
        return "";
    }
    case OpKind::baud: {
        const Json* r = body.member("rate");
        auto rate = r != nullptr ? json_integer(*r, 1, 4000000) : std::nullopt;
        if (!rate) return "baud needs a rate";
        lines.push_back("baud " + std::to_string(*rate));
        return "";
    }
    case OpKind::serialtest: {
        const Json* c = body.member("count");
        auto count = c != nullptr ? json_integer(*c, 1, 1000000) : std::nullopt;
        if (!count) return "serialtest needs a count from 1 to 1000000";
        lines.push_back("serialtest " + std::to_string(*count));
        return "";
    }
    case OpKind::load:
        for (auto [key, command] : {std::pair{"config", "configure "}, std::pair{"rules", "rules "}}) {
            const Json* j = body.member(key);
            if (j == nullptr || j->is_null()) continue;
            if (std::string problem = command_file_problem(j, status); !problem.empty()) return problem;
            lines.push_back(command + j->string);
        }
        return lines.empty() ? "load needs a config or a rules file" : "";
    case OpKind::firmware: {
        if (!port_of(port)) return "firmware needs a port";
        const Json* f = body.member("file");
        if (f == nullptr || f->type != Json::Type::string) return "firmware needs a HEX file of the folder";
        if (std::string problem = command_file_problem(f, status); !problem.empty()) return problem;
        lines.push_back("firmware " + port + " " + f->string);
        return "";
    }
    case OpKind::disconnect: lines.push_back("disconnect"); return "";
    case OpKind::download: lines.push_back("download"); return "";
    case OpKind::reload: break;
    }
    status = 404;
    return "no such route";
}

std::string Workbench::operation_response(const std::string& path, const Json& body, int& status)
{
    if (path == "/api/answer") return answer_response(body, status);
    if (path == "/api/stop") {
        std::string error;
        if (!session_.stop_serial_test(error)) {
            status = 409;
            return error_json(error);
        }
        status = 202;
        return "{\"stopping\":true}";
    }
    std::optional<OpKind> kind = op_of_route(path);
    std::vector<std::string> lines;
    if (!kind) {
        status = 404;
        return error_json("no such route");
    }
    if (std::string problem = operation_lines(*kind, body, lines, status); !problem.empty())
        return error_json(problem);
    // Checked before anything is written: the session refuses a longer line, and the page
    // hears why here.
    for (const std::string& line : lines) {
        if (std::string problem = command_line_problem(line); !problem.empty()) {
            status = 400;
            return error_json(problem);
        }
    }
    std::string error;
    if (!session_.begin(*kind, lines, error)) {
        status = 409;
        return error_json(error);
    }
    status = 202;
    return "{\"started\":true}";
}

// One request as the routes see it, with its one way to answer.
struct Workbench::Exchange {
    const http::request<http::string_body>& req;
    const std::map<std::string, std::string>& query;
    const std::string& path;
    std::function<void(int status, std::string body, const char* type)> send;

    void answer(int status, std::string body) const { send(status, std::move(body), "application/json"); }
    bool allow(http::verb v) const
    {
        if (req.method() == v) return true;
        answer(405, error_json("method not allowed"));
        return false;
    }
    // The request's body as a JSON object (an empty body is an empty one); nullopt after
    // the refusal is sent.
    std::optional<Json> object_body() const
    {
        Json body;
        if (!req.body().empty()) {
            std::string error;
            auto parsed = parse_json(req.body(), error);
            if (!parsed) {
                answer(400, error_json(error));
                return std::nullopt;
            }
            body = std::move(*parsed);
        }
        if (body.type != Json::Type::object && body.type != Json::Type::null) {
            answer(400, error_json("the body must be a JSON object"));
            return std::nullopt;
        }
        return body;
    }
};

void Workbench::handle(const http::request_parser<http::string_body>& parser, const Target& target, bool set_cookie,
                       std::shared_ptr<Connection> conn)
{
    const auto& req = parser.get();
    unsigned version = req.version();
    bool keep = req.keep_alive();
    auto send = [&, conn](int status, std::string body, const char* type) {
        conn->respond(make_response(static_cast<http::status>(status), std::move(body), type, set_cookie, &secrets_,
                                    version, keep));
    };
    auto query = parse_query(target.query);
    if (!query) {
        send(400, error_json("malformed query string"), "application/json");
        return;
    }
    const Exchange ex{req, *query, target.path, send};
    const std::string& path = target.path;
    if (path.rfind("/api/", 0) != 0) return route_page(ex);
    if (path == "/api/events") return route_events(ex, set_cookie, std::move(conn));
    if (path == "/api/state") {
        if (ex.allow(http::verb::get)) ex.answer(200, state_json());
    } else if (path == "/api/ports") {
        if (ex.allow(http::verb::get)) ex.answer(200, ports_json());
    } else if (path == "/api/files") {
        if (ex.allow(http::verb::get)) ex.answer(200, files_json());
    } else if (path == "/api/file") {
        route_file(ex);
    } else if (path == "/api/upload" || path == "/api/hexcheck") {
        route_hex(ex);
    } else if (path == "/api/check") {
        if (!ex.allow(http::verb::post)) return;
        if (auto body = ex.object_body()) {
            int status = 200;
            std::string out = check_request(*body, status);
            ex.answer(status, std::move(out));
        }
    } else if (path == "/api/answer" || path == "/api/stop" || op_of_route(path)) {
        if (!ex.allow(http::verb::post)) return;
        if (auto body = ex.object_body()) {
            int status = 202;
            std::string out = operation_response(path, *body, status);
            ex.answer(status, std::move(out));
        }
    } else {
        ex.answer(404, error_json("no such route"));
    }
}

// The embedded page's files.
void Workbench::route_page(const Exchange& ex)
{
    http::verb method = ex.req.method();
    if (method != http::verb::get && method != http::verb::head) {
        ex.answer(405, error_json("method not allowed"));
        return;
    }
    std::string name = ex.path == "/" ? "index.html" : ex.path.substr(1);
    const EmbeddedFile* f = find_embedded(name);
    if (f == nullptr) {
        ex.answer(404, error_json("no such page"));
        return;
    }
    ex.send(200, std::string(reinterpret_cast<const char*>(f->data), f->size), content_type(name));
}

// The event stream: the console so far, the trace's last lines and the whole state first,
// then every event as it comes.
void Workbench::route_events(const Exchange& ex, bool set_cookie, std::shared_ptr<Connection> conn)
{
    if (!ex.allow(http::verb::get)) return;
    std::string header = "HTTP/1.1 200 OK\r\n";
    for (const auto& [name, value] : answer_headers("text/event-stream", set_cookie, &secrets_))
        header += name + ": " + value + "\r\n";
    header += "Connection: keep-alive\r\n\r\n";
    std::string first = "event: console\ndata: {\"text\":";
    append_json_string(first, session_.console().text());
    first += ",\"reset\":true}\n\n";
    for (const std::string& line : session_.trace().lines()) first += "event: trace\ndata: " + json_string(line) + "\n\n";
    first += "event: state\ndata: " + state_json() + "\n\n";
    sse_.push_back(conn);
    conn->start_events(header + first);
}

// A file of the folder: read, or saved whole.
void Workbench::route_file(const Exchange& ex)
{
    http::verb method = ex.req.method();
    if (method != http::verb::get && method != http::verb::put) {
        ex.answer(405, error_json("method not allowed"));
        return;
    }
    auto name = query_value(ex.query, "name");
    if (!name) {
        ex.answer(400, error_json("no file name given"));
        return;
    }
    FileResult r;
    std::string bytes;
    if (method == http::verb::get) {
        r = read_folder_file(dir_, *name, bytes);
    } else {
        auto create = query_value(ex.query, "create");
        r = save_folder_file(dir_, *name, ex.req.body(), create && *create == "1");
    }
    switch (r.status) {
    case FileStatus::ok:
        if (method == http::verb::get)
            ex.send(200, std::move(bytes), "text/plain; charset=utf-8");
        else
            ex.answer(200, "{\"saved\":true}");
        break;
    case FileStatus::bad_name: ex.answer(400, error_json(r.message)); break;
    case FileStatus::not_found: ex.answer(404, error_json(r.message)); break;
    case FileStatus::exists: ex.answer(409, error_json(r.message)); break;
    case FileStatus::failed: ex.answer(500, error_json(r.message)); break;
    }
}

// A HEX file uploaded and verified, or a file of the folder verified.
void Workbench::route_hex(const Exchange& ex)
{
    if (!ex.allow(http::verb::post)) return;
    auto name = query_value(ex.query, "name");
    if (!name) {
        ex.answer(400, error_json("no file name given"));
        return;
    }
    if (ex.path == "/api/upload") {
        FileResult r = save_folder_file(dir_, *name, ex.req.body(), false);
        if (r.status != FileStatus::ok) {
            ex.answer(r.status == FileStatus::bad_name ? 400 : 500, error_json(r.message));
            return;
        }
    }
    int status = 200;
    std::string body = hexcheck_json(*name, status);
    ex.answer(status, std::move(body));
}

// ---- start and end ----

void Workbench::accept()
{
    acceptor_.async_accept([this](beast::error_code ec, tcp::socket socket) {
        if (ec == asio::error::operation_aborted) return;
        if (!ec) {
            {
                // Answers are small and written whole; without this, Nagle's algorithm meeting
                // the browser's delayed acknowledgement holds each one back for tens of ms.
                beast::error_code ignored;
                socket.set_option(tcp::no_delay(true), ignored);
#ifndef _WIN32
                keep_from_children(socket.native_handle());
#endif
                auto conn = std::make_shared<Connection>(std::move(socket), *this, connections_, budget_);
                make_room_for_waiting();
                waiting_.push_back(conn);
                conn->start();
            }
        }
        accept();
    });
}

void Workbench::make_room_for_waiting()
{
    // Gone or gated ones leave the list; when it is still full, the oldest that has not
    // shown its credentials goes, so that a burst of idle connections cannot keep the
    // operator's browser out.
    std::erase_if(waiting_, [](const std::weak_ptr<Connection>& w) {
        auto c = w.lock();
        return !c || c->gated();
    });
    while (waiting_.size() >= MAX_WAITING) {
        if (auto c = waiting_.front().lock()) c->close();
        waiting_.pop_front();
    }
}

void Workbench::open_browser(const std::string& url)
{
#ifdef _WIN32
    ShellExecuteA(nullptr, "open", url.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
#else
    // The opener's output would add to the one line the server prints.
    SpawnPlan plan;
    plan.argv = {"xdg-open", url};
    plan.search_path = true;
    plan.quiet = true;
    std::string error;
    if (spawn_program(plan, error) < 0)
        std::fprintf(stderr, "orvhost: cannot start xdg-open; open the address by hand\n");
#endif
}

void Workbench::on_signal(int)
{
    ++signals_seen_;
    if (signals_seen_ >= 2 && shutting_down_) {
        // The second: at once.
        session_.kill();
        io_.stop();
        return;
    }
    signals_.async_wait([this](const beast::error_code& ec, int sig) {
        if (!ec) on_signal(sig);
    });
    shutting_down_ = true;
    session_.close_down();
    if (auto busy = session_.busy(); busy && (*busy == OpKind::download || *busy == OpKind::firmware)) {
        std::fprintf(stderr, "orvhost: waiting for the %s to end; press Ctrl-C again to stop at once\n",
                     op_name(*busy));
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
    // The session ends its child and says when it is gone.
    if (!session_.stop()) finish_shutdown();
}

// The streams end once they have sent what they hold, for a second at most.
void Workbench::finish_shutdown()
{
    finishing_ = true;
    for (auto& c : std::list<std::shared_ptr<Connection>>(sse_)) c->close_when_sent();
    if (sse_.empty()) {
        io_.stop();
        return;
    }
    shutdown_timer_.expires_after(std::chrono::seconds(1));
    shutdown_timer_.async_wait([this](const beast::error_code& ec) {
        if (!ec) io_.stop();
    });
}

int Workbench::run()
{
    beast::error_code ec;
    tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(options_.port));
    acceptor_.open(endpoint.protocol(), ec);
#ifndef _WIN32
    if (!ec) keep_from_children(acceptor_.native_handle());
    // A server started again on the port of one that ended finds its closed connections
    // still waiting out their time; on POSIX this lets it listen all the same (a port that
    // is listened on stays refused). Windows would let another program share the port.
    if (!ec) acceptor_.set_option(tcp::acceptor::reuse_address(true), ec);
#endif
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
    session_.start();
    accept();
    if (options_.open_browser) open_browser(url);
    io_.run();
    session_.kill();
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
