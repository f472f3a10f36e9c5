/*
 * Starts a child with posix_spawnp, with pipes on its standard streams, and collects what it
 * writes into buffers that the read methods search, every wait bounded by a deadline. pump is the
 * one place that reads the pipes, and write_stdin, read_until, read_line, read_event and finish
 * all call it, so output keeps draining whichever of them waits. In the session_child layout the
 * pipe on descriptor 3 carries frames, which take_frames splits into queued events, folding "out"
 * frames into standard output's buffer. finish closes standard input, drains every pipe, then
 * polls for the exit until the same deadline and kills the child if it passes.
 */
#include "support/process.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// The current process environment, copied below into the child's environment.
extern char** environ;

namespace testsupport {

namespace {

using Clock = std::chrono::steady_clock;

// With O_CLOEXEC the child gets no pipe end except those the dup2 file actions place on
// descriptors 0 to 3, so a stray write end can never keep a reader from seeing end of file.
void make_pipe(int fds[2])
{
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
}

// A test names the device of COM n with ORVHOST_COM<n>, which only the POSIX layer reads.
// For orvhost.exe under Wine the same port is the link dosdevices/com<n> in the prefix, so
// every such entry is mirrored there (replacing the link an earlier test left behind).
void link_wine_ports(const Env& env)
{
    // With no prefix set, no links are made.
    const char* prefix = std::getenv("ORVHOST_TEST_WINEPREFIX");
    if (prefix == nullptr || *prefix == '\0') return;
    const std::string name_start = "ORVHOST_COM";
    for (const auto& [name, value] : env) {
        // Takes only names that begin with ORVHOST_COM and have something after it, so
        // "ORVHOST_COM3" gives the number "3" and a bare "ORVHOST_COM" is skipped.
        if (name.rfind(name_start, 0) != 0 || name.size() == name_start.size()) continue;
        std::string number = name.substr(name_start.size());
        // A suffix with any non-digit, such as "3X", names no port.
        if (number.find_first_not_of("0123456789") != std::string::npos) continue;
        // The mkdir result is not checked; if the folder is still missing, the symlink call fails
        // and throws.
        std::string devices = std::string(prefix) + "/dosdevices";
        ::mkdir(devices.c_str(), 0755);
        // The unlink runs first because symlink refuses an existing name; when no link is there,
        // its failure is ignored.
        std::string link = devices + "/com" + number;
        ::unlink(link.c_str());
        if (::symlink(value.c_str(), link.c_str()) != 0)
            throw std::runtime_error("cannot link " + link + ": " + std::strerror(errno));
    }
}

}  // namespace

Process::Process(const std::vector<std::string>& argv, const Env& env, Streams streams)
{
    link_wine_ports(env);
    bool child = streams == Streams::session_child;
    // events stays at -1 in the separate layout, so event_fd_ stays -1 and poll skips it.
    int in[2], out[2], err[2], events[2] = {-1, -1};
    make_pipe(in);
    make_pipe(out);
    make_pipe(err);
    if (child) make_pipe(events);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child reads the in pipe and writes standard output to out; standard error goes to out as
    // well in the session layout, and the events pipe becomes descriptor 3.
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, child ? out[1] : err[1], 2);
    if (child) posix_spawn_file_actions_adddup2(&actions, events[1], 3);

    // Inherited entries whose name is set in env are dropped and the pairs are appended, so env
    // overrides: "PATH=/bin" with {"PATH","/x"} leaves only "PATH=/x". The prefix check includes
    // "=", so "PATHX=..." is kept.
    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string entry = *e;
        bool replaced = false;
        for (const auto& [name, value] : env) replaced = replaced || entry.rfind(name + "=", 0) == 0;
        if (!replaced) env_text.push_back(entry);
    }
    for (const auto& [name, value] : env) env_text.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    // argv is copied so that posix_spawnp gets non-const char pointers into storage that lives
    // past the call.
    std::vector<std::string> args = argv;
    std::vector<char*> argp;
    for (auto& a : args) argp.push_back(a.data());
    argp.push_back(nullptr);

    // posix_spawnp searches PATH for argp[0] and returns an error number instead of setting errno,
    // which is why strerror(rc) is used.
    int rc = posix_spawnp(&pid_, argp[0], &actions, nullptr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes the child's ends; if it kept a write end open, reads on out or err would
    // never reach end of file.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    in_ = in[1];
    out_fd_ = out[0];
    err_fd_ = err[0];
    if (child) {
        close(events[1]);
        event_fd_ = events[0];
    }
    if (rc != 0) {
        pid_ = -1;
        throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
    }
    // With SIGPIPE ignored, writing to a child that has ended makes write fail with EPIPE, which
    // ends write_stdin's loop, instead of killing the test process.
    std::signal(SIGPIPE, SIG_IGN);
}

Process::~Process()
{
    // The destructor kills only a child that has not been reaped; finish and kill_now set exited_.
    if (pid_ > 0 && !exited_) {
        kill_now();
    }
    // Descriptors that close_stdin or pump already closed are -1 here and are skipped.
    for (int fd : {in_, out_fd_, err_fd_, event_fd_}) {
        if (fd >= 0) close(fd);
    }
}

void Process::kill_now()
{
    if (pid_ > 0 && !exited_) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        // The blocking waitpid reaps the killed child, and status_ -1 marks it as killed, as
        // RunResult documents.
        waitpid(pid_, &status, 0);
        exited_ = true;
        status_ = -1;
    }
}

void Process::write_stdin(const std::string& bytes)
{
    // The child may fill its output pipe while we still write its input: keep draining.
    std::size_t done = 0;
    // Non-blocking writes turn a full input pipe into EAGAIN, so that a child blocked on its own
    // full output pipe cannot deadlock the test.
    if (in_ >= 0) fcntl(in_, F_SETFL, fcntl(in_, F_GETFL) | O_NONBLOCK);
    while (in_ >= 0 && done < bytes.size()) {
        ssize_t n = write(in_, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            // Draining output for up to 10 ms lets the child go on and read more input; then the
            // write is retried.
            pump(std::chrono::milliseconds(10), false);
            continue;
        }
        // A zero write, or an error such as EPIPE after the child ended, stops the loop, and the
        // unwritten rest is dropped.
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
}

void Process::close_stdin()
{
    if (in_ >= 0) close(in_);
    in_ = -1;
}

// Moves whatever the child writes into out_, err_ and events_ until the deadline, or
// (until_exit) until every pipe is closed, or (otherwise) after the first chunk arrives.
void Process::pump(std::chrono::milliseconds limit, bool until_exit)
{
    auto deadline = Clock::now() + limit;
    int* fds[3] = {&out_fd_, &err_fd_, &event_fd_};
    std::string* sinks[3] = {&out_, &err_, &events_};
    for (;;) {
        pollfd polled[3];
        int open_count = 0;
        for (int i = 0; i < 3; ++i) {
            // poll ignores a negative descriptor and reports no events for it, so closed pipes can
            // stay in the array.
            polled[i] = {*fds[i], POLLIN, 0};
            open_count += *fds[i] >= 0;
        }
        if (open_count == 0) return;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return;
        int rc = poll(polled, 3, static_cast<int>(left));
        if (rc < 0 && errno == EINTR) continue;
        // A return of 0 means the time ran out.
        if (rc <= 0) return;
        bool got = false;
        for (int i = 0; i < 3; ++i) {
            // revents may hold only POLLHUP; the read then returns 0 and the pipe is closed below.
            if (polled[i].fd < 0 || polled[i].revents == 0) continue;
            char chunk[4096];
            ssize_t n = read(polled[i].fd, chunk, sizeof chunk);
            if (n > 0) {
                sinks[i]->append(chunk, static_cast<std::size_t>(n));
                if (i == 2) take_frames();
                // A chunk on standard error alone does not end a pump that is not until_exit, so
                // callers waiting for output or events keep waiting.
                got = got || i != 1;
            } else if (n == 0 || errno != EINTR) {
                close(polled[i].fd);
                *fds[i] = -1;
            }
        }
        if (got && !until_exit) return;
    }
}

// Cuts the complete frames ("NAME LENGTH\n" and LENGTH bytes) off the channel's bytes.
void Process::take_frames()
{
    // event_pos_ is the first unconsumed byte of events_, and events_ is never trimmed. Example:
    // "ready 0\nout 3\nabc" queues "ready", appends "abc" to out_, and leaves event_pos_ at 17.
    for (;;) {
        auto nl = events_.find('\n', event_pos_);
        if (nl == std::string::npos) return;
        std::string header = events_.substr(event_pos_, nl - event_pos_);
        auto space = header.rfind(' ');
        // The exception leaves through pump, so read_event and the test see it.
        if (space == std::string::npos) throw std::runtime_error("not a frame header: " + header);
        std::size_t length = std::stoul(header.substr(space + 1));
        // For a payload that has not fully arrived, event_pos_ stays put and the header is parsed
        // again once more bytes come.
        if (events_.size() - (nl + 1) < length) return;
        std::string name = header.substr(0, space);
        std::string payload = events_.substr(nl + 1, length);
        event_pos_ = nl + 1 + length;
        // "out" text joins out_, where read_until and read_line find it, in the order the chunks
        // arrived.
        if (name == "out")
            out_ += payload;
        else
            frames_.push_back(payload.empty() ? name : name + " " + payload);
    }
}

std::string Process::read_event(std::chrono::milliseconds limit)
{
    auto deadline = Clock::now() + limit;
    for (;;) {
        // Frames that are already queued are returned without reading any pipe.
        if (!frames_.empty()) {
            std::string event = frames_.front();
            frames_.pop_front();
            return event;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // In the separate layout event_fd_ is -1, so this returns "" at once.
        if (left.count() <= 0 || event_fd_ < 0) return "";
        pump(left, false);
    }
}

std::vector<std::string> Process::read_events_until(const std::string& line, std::chrono::milliseconds limit)
{
    auto deadline = Clock::now() + limit;
    std::vector<std::string> got;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return got;
        std::string event = read_event(left);
        // An empty event means the time ran out or the channel closed.
        if (event.empty()) return got;
        got.push_back(event);
        if (event == line) return got;
    }
}

const std::string& Process::read_until(const std::string& text, std::chrono::milliseconds limit)
{
    auto deadline = Clock::now() + limit;
    // The whole of out_ is searched from its start, not from line_pos_, so text that came earlier
    // still matches.
    while (out_.find(text) == std::string::npos && out_fd_ >= 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) break;
        pump(left, false);
    }
    return out_;
}

// read_line keeps its own cursor line_pos_. A last line with no line feed is never returned, and
// an empty line also comes back as "".
std::string Process::read_line(std::chrono::milliseconds limit)
{
    auto deadline = Clock::now() + limit;
    for (;;) {
        auto nl = out_.find('\n', line_pos_);
        if (nl != std::string::npos) {
            std::string line = out_.substr(line_pos_, nl - line_pos_);
            line_pos_ = nl + 1;
            return line;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0 || out_fd_ < 0) return "";
        pump(left, false);
    }
}

RunResult Process::finish(std::chrono::milliseconds limit)
{
    // Closing standard input first lets a child that reads to end of file finish.
    close_stdin();
    auto deadline = Clock::now() + limit;
    // Closed pipes do not prove the child has exited, so waitpid is polled every 10 ms after this,
    // against the same deadline.
    pump(limit, true);
    RunResult result;
    while (!exited_) {
        int status = 0;
        pid_t rc = waitpid(pid_, &status, WNOHANG);
        if (rc == pid_) {
            exited_ = true;
            // A child ended by a signal gets -1.
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            break;
        }
        if (Clock::now() >= deadline) {
            result.timed_out = true;
            kill_now();
            break;
        }
        usleep(10000);
    }
    result.out = out_;
    result.err = err_;
    result.status = status_;
    return result;
}

// Splits on spaces without quoting: "wine64 /x/orvhost.exe" gives two words, and runs of spaces
// give no empty words. Without the variable and without ORVHOST_BIN the vector is empty, which
// callers check.
std::vector<std::string> orvhost_command()
{
    std::vector<std::string> argv;
    if (const char* host = std::getenv("ORVHOST_TEST_HOST"); host != nullptr && *host != '\0') {
        std::string word;
        for (const char* p = host;; ++p) {
            if (*p == ' ' || *p == '\0') {
                if (!word.empty()) argv.push_back(word);
                word.clear();
                if (*p == '\0') break;
            } else {
                word += *p;
            }
        }
        return argv;
    }
#ifdef ORVHOST_BIN
    argv.push_back(ORVHOST_BIN);
#endif
    return argv;
}

std::string normalize_output(const std::string& raw)
{
    const char* host = std::getenv("ORVHOST_TEST_HOST");
    if (host == nullptr || *host == '\0') return raw;
    std::string out;
    out.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        // Only a CR followed by LF is dropped, so "a\r\nb\r" becomes "a\nb\r".
        if (raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') continue;
        out += raw[i];
    }
    return out;
}

RunResult run_program(const std::vector<std::string>& argv, const std::string& input, const Env& env,
                      std::chrono::milliseconds limit)
{
    // All input is written before finish, and write_stdin drains output meanwhile, so a large
    // output cannot stall the child.
    Process p(argv, env);
    p.write_stdin(input);
    return p.finish(limit);
}

}  // namespace testsupport
