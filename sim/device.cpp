// The device's end of the line: a pseudo-terminal master, with the rate checks a real
// serial line would impose, the byte log and the report.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "orvsim.h"

namespace orvsim {

volatile int Device::stop_requested = 0;
volatile int Device::report_requested = 0;

namespace {

// How often an idle device looks at the host's rate, and how far back a rate seen then
// still counts. A host that sends a command and switches its rate at once may have
// switched before orvsim reads the command; the bytes were still sent at the old rate.
constexpr int RATE_TICK_MS = 20;
constexpr long long RATE_GRACE_MS = 100;

long long now_ms()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::uint32_t rate_of(speed_t speed)
{
    switch (speed) {
    case B50: return 50;
    case B75: return 75;
    case B110: return 110;
    case B134: return 134;
    case B150: return 150;
    case B200: return 200;
    case B300: return 300;
    case B600: return 600;
    case B1200: return 1200;
    case B1800: return 1800;
    case B2400: return 2400;
    case B4800: return 4800;
    case B9600: return 9600;
    case B19200: return 19200;
    case B38400: return 38400;
    case B57600: return 57600;
    case B115200: return 115200;
    case B230400: return 230400;
    default: return 0;
    }
}

// Waits for the master to become readable (or writable), with the signals that end
// orvsim or ask for a report let through only while waiting.
int wait_fd(int fd, short events, int timeout_ms)
{
    pollfd pfd{fd, events, 0};
    timespec ts{timeout_ms / 1000, static_cast<long>(timeout_ms % 1000) * 1000000L};
    sigset_t open_mask;
    sigprocmask(SIG_SETMASK, nullptr, &open_mask);
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGUSR1}) sigdelset(&open_mask, sig);
    int rc = ppoll(&pfd, 1, timeout_ms < 0 ? nullptr : &ts, &open_mask);
    if (rc < 0) return errno == EINTR ? 0 : -1;
    return rc > 0 ? pfd.revents : 0;
}

}  // namespace

void Report::add(const std::string& section, const std::string& line)
{
    if (lines_.find(section) == lines_.end()) order_.push_back(section);
    lines_[section].push_back(line);
}

void Report::set(const std::string& section, const std::string& key, const std::string& value)
{
    if (lines_.find(section) == lines_.end()) order_.push_back(section);
    auto& lines = lines_[section];
    std::string prefix = key + ": ";
    for (auto& line : lines) {
        if (line.compare(0, prefix.size(), prefix) == 0) {
            line = prefix + value;
            return;
        }
    }
    lines.push_back(prefix + value);
}

std::string Report::text() const
{
    std::string out;
    for (const auto& section : order_) {
        out += "[" + section + "]\n";
        for (const auto& line : lines_.at(section)) out += line + "\n";
    }
    return out;
}

bool Report::write(const std::string& path) const
{
    std::string temporary = path + ".tmp";
    std::FILE* f = std::fopen(temporary.c_str(), "w");
    if (f == nullptr) return false;
    std::string body = text();
    bool ok = std::fwrite(body.data(), 1, body.size(), f) == body.size();
    ok = (std::fclose(f) == 0) && ok;
    return ok && std::rename(temporary.c_str(), path.c_str()) == 0;
}

Device::Device(const Options& options) : options_(options), rate_(options.baud) {}

Device::~Device()
{
    if (master_ >= 0) close(master_);
    if (slave_keep_ >= 0) close(slave_keep_);
    if (log_ != nullptr) std::fclose(log_);
}

bool Device::open()
{
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
        std::fprintf(stderr, "orvsim: cannot open a pseudo-terminal: %s\n", std::strerror(errno));
        return false;
    }
    const char* name = ptsname(master_);
    if (name == nullptr) {
        std::fprintf(stderr, "orvsim: cannot name the pseudo-terminal: %s\n", std::strerror(errno));
        return false;
    }
    slave_path_ = name;
    // Our own descriptor on the slave keeps the line up while the host closes and reopens
    // it: without it the master would see a hang-up, and poll would report it endlessly.
    slave_keep_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_keep_ < 0) {
        std::fprintf(stderr, "orvsim: cannot open %s: %s\n", name, std::strerror(errno));
        return false;
    }
    // Raw until the host sets its own line: a cooked slave would echo our answers back.
    termios t{};
    if (tcgetattr(slave_keep_, &t) == 0) {
        cfmakeraw(&t);
        cfsetispeed(&t, B9600);
        cfsetospeed(&t, B9600);
        tcsetattr(slave_keep_, TCSANOW, &t);
    }
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);

    if (!options_.log_path.empty()) {
        log_ = std::fopen(options_.log_path.c_str(), "w");
        if (log_ == nullptr) {
            std::fprintf(stderr, "orvsim: cannot write %s: %s\n", options_.log_path.c_str(), std::strerror(errno));
            return false;
        }
    }
    report_.set("orvsim", "slave", slave_path_);
    report_.set("orvsim", "rate", std::to_string(rate_));
    return true;
}

void Device::set_rate(std::uint32_t rate)
{
    rate_ = rate;
    last_match_ms_ = -1000000;
    report_.set("orvsim", "rate", std::to_string(rate_));
    if (log_ != nullptr) {
        std::fprintf(log_, "event %s %u rate\n", phase_.c_str(), rate);
        std::fflush(log_);
    }
}

std::uint32_t Device::host_rate()
{
    if (master_ < 0) return 0;
    termios t{};
    // On Linux the master reports the settings the host made on the slave.
    if (tcgetattr(master_, &t) != 0) return 0;
    return rate_of(cfgetospeed(&t));
}

bool Device::host_matches(std::uint32_t host)
{
    if (rate_ == 0 || host == rate_) {
        last_match_ms_ = now_ms();
        return true;
    }
    return false;
}

bool Device::wait_for_host_rate(std::uint32_t rate, int timeout_ms)
{
    long long deadline = now_ms() + timeout_ms;
    while (!stopping()) {
        if (host_rate() == rate) return true;
        long long left = deadline - now_ms();
        if (left <= 0) return false;
        wait_input(static_cast<int>(left < RATE_TICK_MS ? left : RATE_TICK_MS));
    }
    return false;
}

bool Device::stopping() const { return hung_up_ || stop_requested != 0; }

void Device::write_report_if_requested()
{
    if (report_requested == 0) return;
    report_requested = 0;
    if (!options_.report_path.empty()) {
        report_.set("orvsim", "received", std::to_string(received_));
        report_.set("orvsim", "sent", std::to_string(sent_));
        report_.write(options_.report_path);
    }
}

void Device::log_line(const char* kind, std::uint32_t baud, const std::uint8_t* data, std::size_t size)
{
    if (log_ == nullptr) return;
    std::fprintf(log_, "%s %s %u", kind, phase_.c_str(), baud);
    for (std::size_t i = 0; i < size; ++i) std::fprintf(log_, " %02x", data[i]);
    std::fputc('\n', log_);
    std::fflush(log_);
}

// Waits up to timeout_ms for input (a negative value: until there is some or orvsim
// stops). Between waits it looks at the host's rate, so that the grace for a host that
// has just switched starts from a recent look. True when input is buffered.
bool Device::wait_input(int timeout_ms)
{
    long long deadline = timeout_ms < 0 ? -1 : now_ms() + timeout_ms;
    while (input_.empty() && !stopping()) {
        write_report_if_requested();
        int slice = RATE_TICK_MS;
        if (deadline >= 0) {
            long long left = deadline - now_ms();
            if (left <= 0) break;
            if (left < slice) slice = static_cast<int>(left);
        }
        int events = wait_fd(master_, POLLIN, slice);
        if (events < 0) {
            hang_up("poll failed");
            break;
        }
        if (events == 0) {
            host_matches(host_rate());
            continue;
        }
        receive_chunk();
    }
    write_report_if_requested();
    return !input_.empty();
}

void Device::receive_chunk()
{
    std::uint8_t chunk[512];
    ssize_t n = ::read(master_, chunk, sizeof chunk);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (n <= 0) {
        // Impossible while we hold the slave open; never loop on it.
        hang_up(n == 0 ? "end of file on the master" : std::strerror(errno));
        return;
    }
    std::size_t size = static_cast<std::size_t>(n);
    bool hang_up_now = false;
    if (options_.hangup_after >= 0 && received_ + static_cast<long>(size) >= options_.hangup_after) {
        size = static_cast<std::size_t>(options_.hangup_after - received_);
        hang_up_now = true;
    }
    received_ += static_cast<long>(size);
    std::uint32_t host = host_rate();
    bool accepted = host_matches(host) || now_ms() - last_match_ms_ <= RATE_GRACE_MS;
    log_line(accepted ? "rx" : "rx-lost", host, chunk, size);
    if (accepted) input_.insert(input_.end(), chunk, chunk + size);
    if (hang_up_now) hang_up("after " + std::to_string(options_.hangup_after) + " bytes");
}

int Device::read_byte(int timeout_ms)
{
    if (!wait_input(timeout_ms)) return -1;
    int byte = input_.front();
    input_.pop_front();
    return byte;
}

std::size_t Device::read(std::uint8_t* buf, std::size_t size, int timeout_ms)
{
    long long deadline = now_ms() + (timeout_ms < 0 ? 0 : timeout_ms);
    std::size_t got = 0;
    while (got < size) {
        if (input_.empty()) {
            int wait_ms = -1;
            if (timeout_ms >= 0) {
                long long left = deadline - now_ms();
                if (left <= 0) break;
                wait_ms = static_cast<int>(left);
            }
            if (!wait_input(wait_ms)) break;
        }
        while (got < size && !input_.empty()) {
            buf[got++] = input_.front();
            input_.pop_front();
        }
    }
    return got;
}

void Device::send(const void* data, std::size_t size)
{
    if (hung_up_ || size == 0) return;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    std::uint32_t host = host_rate();
    if (!host_matches(host)) {
        // A host listening at another rate would only see noise: it gets nothing.
        log_line("tx-lost", host, bytes, size);
        return;
    }
    log_line("tx", host, bytes, size);
    std::size_t done = 0;
    long long deadline = now_ms() + 2000;
    while (done < size) {
        ssize_t n = ::write(master_, bytes + done, size - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            sent_ += n;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) break;
        // The host is not reading and the line is full: wait a while, then give up.
        long long left = deadline - now_ms();
        if (left <= 0 || stopping()) break;
        wait_fd(master_, POLLOUT, static_cast<int>(left));
    }
}

void Device::send_text(const std::string& text)
{
    if (!options_.nul) {
        send(text.data(), text.size());
        return;
    }
    std::string mixed;
    for (char c : text) {
        mixed += '\0';
        mixed += c;
    }
    send(mixed.data(), mixed.size());
}

void Device::hang_up(const std::string& why)
{
    if (hung_up_) return;
    hung_up_ = true;
    report_.set("orvsim", "hangup", why);
    if (log_ != nullptr) {
        std::fprintf(log_, "event %s %u hangup\n", phase_.c_str(), rate_);
        std::fflush(log_);
    }
    if (slave_keep_ >= 0) close(slave_keep_);
    if (master_ >= 0) close(master_);
    slave_keep_ = -1;
    master_ = -1;
}

}  // namespace orvsim
