#include "web/device_session.h"

#include <cmath>
#include <cstdio>

#include "web/request.h"

namespace orvhost::web {

namespace asio = boost::asio;

namespace {

// The last operation's text in the state is its tail: the state goes out at every event, and
// the whole text is in the console pane.
constexpr std::size_t LAST_TEXT_LIMIT = 64u << 10;

}  // namespace

const char* op_name(OpKind kind)
{
    switch (kind) {
    case OpKind::connect: return "connect";
    case OpKind::disconnect: return "disconnect";
    case OpKind::baud: return "baud";
    case OpKind::serialtest: return "serialtest";
    case OpKind::load:
    case OpKind::reload: return "load";
    case OpKind::download: return "download";
    case OpKind::firmware: return "firmware";
    }
    return "?";
}

std::optional<OpKind> op_of_route(std::string_view path)
{
    static constexpr std::pair<std::string_view, OpKind> routes[] = {
        {"/api/connect", OpKind::connect},       {"/api/disconnect", OpKind::disconnect},
        {"/api/baud", OpKind::baud},             {"/api/serialtest", OpKind::serialtest},
        {"/api/load", OpKind::load},             {"/api/download", OpKind::download},
        {"/api/firmware", OpKind::firmware},
    };
    for (const auto& [route, kind] : routes)
        if (route == path) return kind;
    return std::nullopt;
}

DeviceSession::DeviceSession(asio::io_context& io, std::string executable, Hooks hooks)
    : io_(io), executable_(std::move(executable)), hooks_(std::move(hooks)), restart_timer_(io), stop_timer_(io)
{
}

void DeviceSession::start() { start_child(); }

bool DeviceSession::begin(OpKind kind, std::vector<std::string> lines, std::string& error)
{
    if (!start_operation(kind, std::move(lines), error)) return false;
    hooks_.changed();
    return true;
}

bool DeviceSession::answer(const std::string& text)
{
    if (!op_ || phase_ != SessionPhase::asking || !child_) return false;
    question_.reset();
    phase_ = SessionPhase::running;
    child_->write(text + "\n");
    hooks_.changed();
    return true;
}

bool DeviceSession::stop()
{
    if (stopping_) return child_ != nullptr;
    stopping_ = true;
    closing_ = true;
    restart_timer_.cancel();
    if (!child_) return false;
    if (op_) {
        // Anything else that runs is cut short; the port closes with the process.
        child_->kill();
    } else {
        // Closing the port as disconnect would, then the console's own end.
        if (device_.connected) child_->write("disconnect\n");
        child_->write("exit\n");
    }
    stop_timer_.expires_after(std::chrono::seconds(10));
    stop_timer_.async_wait([this](const boost::system::error_code& ec) {
        if (!ec && child_) child_->kill();
    });
    return true;
}

void DeviceSession::kill()
{
    if (child_) child_->kill();
}

std::optional<OpKind> DeviceSession::busy() const
{
    if (!op_) return std::nullopt;
    return op_->kind;
}

void DeviceSession::state_members(std::vector<std::pair<const char*, std::string>>& m) const
{
    m.emplace_back("connected", device_.connected ? "true" : "false");
    m.emplace_back("port", device_.port.empty() ? std::string("null") : json_string(device_.port));
    m.emplace_back("rate", std::to_string(device_.rate));
    m.emplace_back("version", device_.version.empty() ? std::string("null") : json_string(device_.version));
    m.emplace_back("busy", op_ ? json_string(op_name(op_->kind)) : std::string("null"));
    m.emplace_back("question", question_ ? "{\"kind\":" + std::string(question_->yes_no ? "\"yesno\"" : "\"enter\"") +
                                               ",\"text\":" + json_string(question_->text) + "}"
                                         : std::string("null"));
    m.emplace_back("progress", progress_json());
    m.emplace_back("last", std::string());  // last_json(), which is only copied when it changed
    m.emplace_back("loaded", loaded_json());
    m.emplace_back("firmware_warning",
                   firmware_warning_.empty() ? std::string("null") : json_string(firmware_warning_));
    m.emplace_back("firmware_warning_port",
                   firmware_warning_.empty() ? std::string("null") : json_string(firmware_warning_port_));
    m.emplace_back("firmware_warning_session",
                   firmware_warning_.empty() ? std::string("null") : std::to_string(firmware_warning_session_));
    m.emplace_back("session", std::to_string(started_));
}

void DeviceSession::start_child()
{
    phase_ = SessionPhase::starting;
    question_.reset();
    channel_ = FrameReader();
    ChildProcess::Handlers h;
    // Nothing of the session's own reaches its standard output: what does is a report from
    // outside the console (a sanitizer's, the C library's), kept on the server's terminal.
    h.output = [](std::string_view b) { std::fwrite(b.data(), 1, b.size(), stderr); };
    h.channel = [this](std::string_view b) { on_channel(b); };
    h.ended = [this](int status) { on_child_end(status); };
    child_ = std::make_unique<ChildProcess>(io_, std::move(h));
    ++started_;
    last_start_ = std::chrono::steady_clock::now();
    std::string error;
    if (!child_->start(executable_, error)) {
        std::fprintf(stderr, "orvhost: cannot start the device session: %s\n", error.c_str());
        child_.reset();
        phase_ = SessionPhase::none;
        // Tried again shortly: the page keeps showing that no session is there.
        restart_timer_.expires_after(std::chrono::seconds(2));
        restart_timer_.async_wait([this](const boost::system::error_code& ec) {
            if (!ec && !closing_) start_child();
        });
    }
    hooks_.changed();
}

void DeviceSession::on_output(std::string_view bytes)
{
    console_.append(bytes);
    std::string data = "{\"text\":";
    append_json_string(data, bytes);
    data += ",\"reset\":false}";
    hooks_.broadcast("console", data);
}

void DeviceSession::on_channel(std::string_view bytes)
{
    channel_.feed(bytes);
    // The state goes out after each event, not once per read: a tab sees every step the
    // session counted, however the pipe's reads cut the channel. What goes out is only what
    // changed, so an event costs the same whatever came before it.
    while (auto frame = channel_.next()) {
        auto ev = parse_child_event(*frame);
        if (!ev) continue;
        bool console = ev->kind == ChildEvent::Kind::out || ev->kind == ChildEvent::Kind::trace;
        on_event(*ev);
        if (!console) hooks_.changed();
    }
    // A channel that is no longer framed cannot be followed: the session is ended and a new
    // one started, as after any other end.
    if (channel_.broken() && child_) {
        std::fprintf(stderr, "orvhost: the device session's channel is garbled; it is started again\n");
        child_->kill();
    }
    hooks_.changed();
}

void DeviceSession::on_event(ChildEvent& ev)
{
    switch (ev.kind) {
    case ChildEvent::Kind::out:
        on_output(ev.text);
        break;
    case ChildEvent::Kind::ready:
        on_ready();
        break;
    case ChildEvent::Kind::ask:
        if (op_) {
            question_ = Question{ev.yes_no, std::move(ev.text)};
            phase_ = SessionPhase::asking;
        }
        break;
    case ChildEvent::Kind::result:
        on_result(ev.code);
        break;
    case ChildEvent::Kind::state:
        device_ = std::move(ev.state);
        break;
    case ChildEvent::Kind::loaded:
        loaded_ = std::move(ev.loaded);
        break;
    case ChildEvent::Kind::progress:
        if (op_) op_->progress = std::move(ev);
        break;
    case ChildEvent::Kind::trace:
        hooks_.broadcast("trace", json_string(ev.text));
        trace_.push(std::move(ev.text));
        break;
    }
}

// The prompt: the operation's next line goes now, or the session is idle.
void DeviceSession::on_ready()
{
    question_.reset();
    phase_ = SessionPhase::idle;
    if (stopping_ || !op_) return;
    if (!op_->lines.empty()) {
        send_next_line();
        return;
    }
    // Every line has its result: what the operation printed is all in, up to this prompt.
    finish_operation(op_->ok, console_.since(op_->start));
}

void DeviceSession::on_result(int code)
{
    question_.reset();
    if (phase_ != SessionPhase::running && phase_ != SessionPhase::asking) return;
    phase_ = SessionPhase::settling;
    if (op_ && code != 0) op_->ok = false;
    // The prompt that follows is no part of what the command printed.
    if (op_ && op_->lines.empty()) finish_operation(op_->ok, console_.since(op_->start));
}

void DeviceSession::send_next_line()
{
    if (!op_ || op_->lines.empty() || !child_ || phase_ != SessionPhase::idle) return;
    // What the operation printed starts with its first command line, after the prompt that
    // was waiting for it (a new session's banner is not part of it).
    if (op_->start == 0) op_->start = console_.total();
    std::string line = op_->lines.front();
    op_->lines.pop_front();
    phase_ = SessionPhase::running;
    child_->write(line + "\n");
}

void DeviceSession::finish_operation(bool ok, std::string text)
{
    if (!op_) return;
    LastResult r;
    r.command = op_name(op_->kind);
    r.ok = ok;
    r.text = std::move(text);
    if (op_->kind == OpKind::baud && ok) {
        // The warning is about the device on this port, whose rate this session changed.
        firmware_warning_port_ = device_.port;
        firmware_warning_session_ = started_;
        firmware_warning_ = (op_->rate_asked == "9600" || op_->rate_asked == "19200")
                                ? ""
                                : "The device on " + device_.port + " was set to " + op_->rate_asked +
                                      " baud by the baud command in session " + std::to_string(started_) +
                                      ", but the firmware update starts by talking to it at 9600 baud (and to its"
                                      " loader at 19200): set the rate back with baud 9600 before the update.";
    }
    // A firmware update that went through on that port leaves the device's new firmware at
    // its own rate.
    if (op_->kind == OpKind::firmware && ok && op_->port == firmware_warning_port_) firmware_warning_.clear();
    if (op_->kind == OpKind::reload && last_) {
        // The files loaded again into a new session: the page keeps seeing why the last
        // session ended, and hears of this load only when it failed.
        if (!ok) last_->text += "\nLoading the files again failed:\n" + r.text;
    } else {
        last_ = std::move(r);
    }
    last_changed();
    op_.reset();
    question_.reset();
    hooks_.changed();
    if (closing_) hooks_.finished();
}

bool DeviceSession::start_operation(OpKind kind, std::vector<std::string> lines, std::string& error)
{
    if (closing_) {
        error = "the workbench is shutting down";
        return false;
    }
    if (op_) {
        error = std::string("another operation is running (") + op_name(op_->kind) + ")";
        return false;
    }
    if (!child_ || !child_->running()) {
        error = "the device session is starting; try again in a moment";
        return false;
    }
    Operation op;
    op.kind = kind;
    op.lines.assign(lines.begin(), lines.end());
    if (kind == OpKind::baud && !lines.empty()) op.rate_asked = lines.front().substr(5);  // after "baud "
    if (kind == OpKind::firmware && !lines.empty()) {
        // "firmware PORT FILE": the port as connect takes it, named as the session names it.
        std::string port = lines.front().substr(9);
        port = port.substr(0, port.find(' '));
        if (!port.empty() && port.find_first_not_of("0123456789") == std::string::npos) port = "COM" + port;
        op.port = port;
    }
    op_ = std::move(op);
    // Started at once from the prompt, or when a starting session shows its first one.
    if (phase_ == SessionPhase::idle) send_next_line();
    hooks_.changed();
    return true;
}

// The files the ended session held, loaded again in the order it loaded them.
void DeviceSession::run_load_again()
{
    std::vector<std::string> lines;
    for (const auto& [kind, name] : loaded_.files) lines.push_back((kind == "config" ? "configure " : "rules ") + name);
    if (lines.empty()) return;
    std::string error;
    start_operation(OpKind::reload, lines, error);
}

void DeviceSession::on_child_end(int status)
{
    child_.reset();
    phase_ = SessionPhase::none;
    if (stopping_ || closing_) {
        hooks_.gone();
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
        last_changed();
    }
    device_ = DeviceState{};
    // A session that fails at once again and again is started at a calmer pace.
    auto delay = !stop_asked_ && std::chrono::steady_clock::now() - last_start_ < std::chrono::seconds(2)
                     ? std::chrono::seconds(2)
                     : std::chrono::seconds(0);
    stop_asked_ = false;
    restart_timer_.expires_after(delay);
    restart_timer_.async_wait([this](const boost::system::error_code& ec) {
        if (ec || closing_) return;
        start_child();
        run_load_again();
    });
    hooks_.changed();
}

bool DeviceSession::stop_serial_test(std::string& error)
{
    if (!op_ || op_->kind != OpKind::serialtest || !child_) {
        error = "only a running serial test can be stopped";
        return false;
    }
    stop_asked_ = true;
    child_->kill();
    return true;
}

void DeviceSession::last_changed()
{
    ++last_version_;
    if (!last_) {
        last_json_ = "null";
        return;
    }
    std::string& text = last_->text;
    if (text.size() > LAST_TEXT_LIMIT) {
        // The tail, from a line start where there is one near the cut.
        std::size_t cut = text.size() - LAST_TEXT_LIMIT;
        std::size_t lf = text.find('\n', cut);
        if (lf != std::string::npos && lf - cut < LAST_TEXT_LIMIT / 4) cut = lf + 1;
        text = "[... the start is in the Console view]\n" + text.substr(cut);
    }
    last_json_ = "{\"command\":" + json_string(last_->command) + ",\"ok\":" + (last_->ok ? "true" : "false") +
                 ",\"text\":" + json_string(text) + "}";
}

// The figures the page shows: the session's own count, with the time it has taken so far
// and the time to completion at that pace.
std::string DeviceSession::progress_json() const
{
    if (!op_ || !op_->progress) return "null";
    const ChildEvent& p = *op_->progress;
    double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - op_->started).count();
    double percent = p.total > 0 ? 100.0 * static_cast<double>(p.done) / static_cast<double>(p.total) : 0;
    std::string remaining = "null";
    if (p.done > 0)
        remaining = std::to_string(
            std::llround(elapsed * static_cast<double>(p.total - p.done) / static_cast<double>(p.done)));
    char figures[200];
    std::snprintf(figures, sizeof figures,
                  "{\"kind\":\"%s\",\"done\":%llu,\"total\":%llu,\"percent\":%.1f,\"elapsed_s\":%lld,"
                  "\"remaining_s\":%s}",
                  p.operation == "firmware" ? "firmware" : "download", static_cast<unsigned long long>(p.done),
                  static_cast<unsigned long long>(p.total), percent, static_cast<long long>(elapsed),
                  remaining.c_str());
    return figures;
}

// The files the session holds by kind, in the order it loaded them, and the values it told.
std::string DeviceSession::loaded_json() const
{
    auto name = [&](std::string_view kind) {
        const std::string* n = loaded_.name_of(kind);
        return n != nullptr ? json_string(*n) : std::string("null");
    };
    std::string s = "{\"config\":";
    s += name("config");
    s += ",\"rules\":";
    s += name("rules");
    s += ",\"order\":[";
    for (std::size_t i = 0; i < loaded_.files.size(); ++i) {
        if (i > 0) s += ',';
        s += json_string(loaded_.files[i].first);
    }
    s += "],\"values\":{";
    for (std::size_t i = 0; i < loaded_.values.size(); ++i) {
        if (i > 0) s += ',';
        s += json_string(loaded_.values[i].first);
        s += ':';
        s += json_string(loaded_.values[i].second);
    }
    return s + "}}";
}

}  // namespace orvhost::web
