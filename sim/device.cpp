// The device's end of the line: a pseudo-terminal master, with the rate checks a real
// serial line would impose, the byte log and the report.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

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

long long now_ns()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A rate the device has not been told and cannot see still takes time on a real line:
// the device's default rate stands in for it.
constexpr std::uint32_t FALLBACK_RATE = 9600;
// One read on the master takes at most this many bytes, paced or not.
constexpr std::size_t CHUNK = 512;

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
// orvsim or ask for a report let through only while waiting. A negative time-out waits
// without end.
int wait_fd(int fd, short events, long long timeout_ns)
{
    pollfd pfd{fd, events, 0};
    timespec ts{static_cast<time_t>(timeout_ns / 1'000'000'000LL), static_cast<long>(timeout_ns % 1'000'000'000LL)};
    sigset_t open_mask;
    sigprocmask(SIG_SETMASK, nullptr, &open_mask);
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGUSR1}) sigdelset(&open_mask, sig);
    int rc = ppoll(&pfd, 1, timeout_ns < 0 ? nullptr : &ts, &open_mask);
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

Device::Device(const Options& options)
    : options_(options), rate_(options.baud), adapter_(options.adapter_latency_ms * 1'000'000LL)
{
    // The two directions draw from streams of their own, so a fault to the host never
    // moves a fault to the device, and bit flips never move byte losses.
    noise_to_device_.flips.seed(options.to_device.ber_seed);
    noise_to_device_.drops.seed(options.to_device.drop_seed ^ 0x5851F42D4C957F2Dull);
    noise_to_host_.flips.seed(options.to_host.ber_seed ^ 0x9E3779B97F4A7C15ull);
    noise_to_host_.drops.seed(options.to_host.drop_seed ^ 0xD1B54A32D192ED03ull);
}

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
    report_.set("orvsim", "line", options_.instant ? "instant" : "paced");
    report_.set("orvsim", "adapter",
                options_.adapter_latency_ms == 0
                    ? std::string("none")
                    : "USB, latency timer " + std::to_string(options_.adapter_latency_ms) + " ms, " +
                          std::to_string(AdapterBuffer::PACKET) + "-byte packets");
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
    long long deadline = timeout_ms < 0 ? -1 : now_ms() + timeout_ms;
    while (!stopping()) {
        if (host_rate() == rate) return true;
        // Whatever comes meanwhile is dropped: the face that waits is not listening yet,
        // and bytes left in the queue would end every later wait at once.
        discard_input();
        int slice = RATE_TICK_MS;
        if (deadline >= 0) {
            long long left = deadline - now_ms();
            if (left <= 0) return false;
            if (left < slice) slice = static_cast<int>(left);
        }
        wait_input(slice);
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
        for (bool to_device : {true, false}) {
            if (!(to_device ? options_.to_device : options_.to_host).active()) continue;
            const NoiseState& state = to_device ? noise_to_device_ : noise_to_host_;
            for (const auto& [phase, c] : state.counts) {
                report_.set("noise", phase + (to_device ? " to device" : " to host"),
                            std::to_string(c.bytes) + " bytes, " + std::to_string(c.corrupted) + " corrupted, " +
                                std::to_string(c.dropped) + " lost");
            }
        }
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
        release_held();
        long long slice = RATE_TICK_MS * 1'000'000LL;
        if (deadline >= 0) {
            long long left = deadline - now_ms();
            if (left <= 0) break;
            if (left * 1'000'000LL < slice) slice = left * 1'000'000LL;
        }
        // Wake when the adapter's timer runs out, to pass on what it holds.
        long long release = adapter_.release_at_ns();
        if (release >= 0) slice = std::max(0LL, std::min(slice, release - now_ns()));
        int events = wait_fd(master_, POLLIN, slice);
        if (events < 0) {
            hang_up("poll failed");
            break;
        }
        if (events == 0) {
            host_matches(host_rate());
            continue;
        }
        if (options_.instant)
            receive_chunk();
        else
            receive_paced();
    }
    write_report_if_requested();
    release_held();
    return !input_.empty();
}

void Device::pass_to_host(const std::uint8_t* bytes, std::size_t size)
{
    std::vector<std::uint8_t> now = adapter_.hold(bytes, size, now_ns());
    if (!now.empty()) write_line(now.data(), now.size());
}

void Device::release_held()
{
    std::vector<std::uint8_t> due = adapter_.due(now_ns());
    if (!due.empty()) write_line(due.data(), due.size());
}

void Device::receive_chunk()
{
    std::uint8_t chunk[CHUNK];
    ssize_t n = ::read(master_, chunk, sizeof chunk);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (n <= 0) {
        // Impossible while we hold the slave open; never loop on it.
        hang_up(n == 0 ? "end of file on the master" : std::strerror(errno));
        return;
    }
    accept_bytes(chunk, static_cast<std::size_t>(n));
}

// A byte the host has written is on the wire for one character time before the device
// has it; until then it stays in the pseudo-terminal's queue, where a rate change by the
// host still reaches it. So the master is read only as fast as the line carries bytes:
// a byte that was queued behind another arrives one character time after it, a byte on
// an idle line one character time after orvsim first sees it. Chaining queued bytes to
// the one before, rather than to the moment orvsim woke up, keeps the delays of a busy
// machine from adding up over a packet.
void Device::receive_paced()
{
    long long ch = char_ns();
    long long arrival = (rx_queued_ ? rx_free_ns_ : std::max(now_ns(), rx_free_ns_)) + ch;
    if (!sleep_until_ns(arrival)) return;
    // A loaded machine may wake us late: every byte whose time has come is taken at once.
    long long late = now_ns() - arrival;
    std::size_t due = 1 + static_cast<std::size_t>(late > 0 ? late / ch : 0);
    std::uint8_t chunk[CHUNK];
    ssize_t n = ::read(master_, chunk, std::min(due, sizeof chunk));
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (n <= 0) {
        hang_up(n == 0 ? "end of file on the master" : std::strerror(errno));
        return;
    }
    rx_free_ns_ = arrival + (n - 1) * ch;
    int queued = 0;
    rx_queued_ = ioctl(master_, FIONREAD, &queued) == 0 && queued > 0;
    accept_bytes(chunk, static_cast<std::size_t>(n));
}

void Device::accept_bytes(std::uint8_t* chunk, std::size_t size)
{
    bool hang_up_now = false;
    if (options_.hangup_after >= 0 && received_ + static_cast<long>(size) >= options_.hangup_after) {
        size = static_cast<std::size_t>(options_.hangup_after - received_);
        hang_up_now = true;
    }
    received_ += static_cast<long>(size);
    std::uint32_t host = host_rate();
    bool accepted = host_matches(host) || now_ms() - last_match_ms_ <= RATE_GRACE_MS;
    if (accepted) size = apply_noise(true, chunk, size);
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
    if (options_.instant) {
        std::uint32_t host = host_rate();
        if (!host_matches(host)) {
            // A host listening at another rate would only see noise: it gets nothing.
            log_line("tx-lost", host, bytes, size);
            return;
        }
        std::vector<std::uint8_t> out(bytes, bytes + size);
        out.resize(apply_noise(false, out.data(), out.size()));
        log_line("tx", host, out.data(), out.size());
        pass_to_host(out.data(), out.size());
        return;
    }
    // Each byte reaches the host one character time after the one before it; the host's
    // rate is looked at as the bytes go, so a host that switches part-way loses the rest.
    long long ch = char_ns();
    long long start = std::max(now_ns(), tx_free_ns_);
    std::size_t done = 0;
    while (done < size && !hung_up_) {
        if (!sleep_until_ns(start + static_cast<long long>(done + 1) * ch)) break;
        long long elapsed = now_ns() - start;
        std::size_t due = std::min(size, std::max(done + 1, static_cast<std::size_t>(elapsed / ch)));
        std::uint32_t host = host_rate();
        if (!host_matches(host)) {
            log_line("tx-lost", host, bytes + done, due - done);
        } else {
            std::vector<std::uint8_t> out(bytes + done, bytes + due);
            out.resize(apply_noise(false, out.data(), out.size()));
            log_line("tx", host, out.data(), out.size());
            pass_to_host(out.data(), out.size());
        }
        done = due;
    }
    tx_free_ns_ = start + static_cast<long long>(done) * ch;
}

void Device::write_line(const std::uint8_t* bytes, std::size_t size)
{
    std::size_t done = 0;
    long long deadline = now_ms() + 2000;
    while (done < size && master_ >= 0) {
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
        wait_fd(master_, POLLOUT, left * 1'000'000LL);
    }
}

long long Device::char_ns()
{
    std::uint32_t rate = rate_ != 0 ? rate_ : host_rate();
    if (rate == 0) rate = FALLBACK_RATE;
    return 10'000'000'000LL / rate;
}

bool Device::pause(long ms)
{
    return sleep_until_ns(now_ns() + ms * 1'000'000LL);
}

bool Device::sleep_until_ns(long long when)
{
    sigset_t open_mask;
    sigprocmask(SIG_SETMASK, nullptr, &open_mask);
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGUSR1}) sigdelset(&open_mask, sig);
    for (;;) {
        write_report_if_requested();
        if (stopping()) return false;
        release_held();
        long long left = when - now_ns();
        if (left <= 0) return true;
        // The adapter's timer may run out first.
        long long release = adapter_.release_at_ns();
        if (release >= 0) left = std::max(0LL, std::min(left, release - now_ns()));
        timespec ts{static_cast<time_t>(left / 1'000'000'000LL), static_cast<long>(left % 1'000'000'000LL)};
        ppoll(nullptr, 0, &ts, &open_mask);
    }
}

std::size_t Device::apply_noise(bool to_device, std::uint8_t* bytes, std::size_t size)
{
    const NoiseOptions& noise = to_device ? options_.to_device : options_.to_host;
    if (!noise.active()) return size;
    NoiseState& state = to_device ? noise_to_device_ : noise_to_host_;
    NoiseCounts& counts = state.counts[phase_];
    std::size_t kept = 0;
    for (std::size_t i = 0; i < size; ++i) {
        ++counts.bytes;
        // Losses and flips draw from streams of their own, so switching one on never
        // moves the faults of the other.
        bool lost = noise.drop > 0.0 && state.uniform(state.drops) < noise.drop;
        std::uint8_t b = bytes[i];
        if (noise.ber > 0.0) {
            for (int bit = 0; bit < 8; ++bit) {
                if (state.uniform(state.flips) < noise.ber) b ^= static_cast<std::uint8_t>(1u << bit);
            }
        }
        if (lost) {
            ++counts.dropped;
            continue;
        }
        if (b != bytes[i]) ++counts.corrupted;
        bytes[kept++] = b;
    }
    return kept;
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
    // What the adapter still holds reaches the host ahead of the hang-up, as the bytes
    // of a UART line would.
    std::vector<std::uint8_t> held = adapter_.flush();
    if (!held.empty()) write_line(held.data(), held.size());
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
