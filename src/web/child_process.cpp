#include "web/child_process.h"
#include "web/spawn.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <boost/asio/post.hpp>

#ifdef _WIN32
#include <windows.h>
#include <atomic>
#include <cstdio>
#include <thread>
#else
#include <boost/asio/posix/stream_descriptor.hpp>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace orvhost::web {

namespace asio = boost::asio;

#ifndef _WIN32

namespace {

// What one turn of the event loop takes from the child's pipes before the connections get
// theirs.
constexpr std::size_t OUTPUT_PER_TURN = 64u << 10;
constexpr std::size_t EVENTS_PER_TURN = 64u << 10;
// More than a pipe holds (64 KiB on Linux by default, 1 MiB at most unless raised).
constexpr std::size_t PIPE_WHOLE = 1u << 20;

bool cloexec_pipe(int fds[2])
{
#ifdef __linux__
    return ::pipe2(fds, O_CLOEXEC) == 0;
#else
    if (::pipe(fds) != 0) return false;
    for (int i = 0; i < 2; ++i) ::fcntl(fds[i], F_SETFD, FD_CLOEXEC);
    return true;
#endif
}

}  // namespace

struct ChildProcess::Impl : std::enable_shared_from_this<ChildProcess::Impl> {
    Impl(asio::io_context& context, Handlers h) : io(context), handlers(std::move(h)), out(context), events(context) {}

    asio::io_context& io;
    Handlers handlers;
    pid_t pid = -1;
    int in_fd = -1;
    asio::posix::stream_descriptor out;
    asio::posix::stream_descriptor events;
    bool out_open = false, events_open = false;

    // Reads what the output pipe holds now, without waiting, up to limit bytes: the rest
    // waits for the next turn, so that a child that writes without pause does not keep the
    // event loop from the server's connections.
    void drain_output(std::size_t limit)
    {
        if (!out_open) return;
        char buf[16384];
        for (std::size_t taken = 0; taken < limit;) {
            ssize_t n = ::read(out.native_handle(), buf, sizeof buf);
            if (n > 0) {
                taken += static_cast<std::size_t>(n);
                handlers.output(std::string_view(buf, static_cast<std::size_t>(n)));
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno == EAGAIN) return;
            // End of the pipe, or an error that ends it.
            out_open = false;
            boost::system::error_code ignored;
            out.close(ignored);
            finish_if_done();
            return;
        }
    }

    void drain_events()
    {
        if (!events_open) return;
        char buf[4096];
        for (std::size_t taken = 0; taken < EVENTS_PER_TURN;) {
            ssize_t n = ::read(events.native_handle(), buf, sizeof buf);
            if (n > 0) {
                taken += static_cast<std::size_t>(n);
                handlers.channel(std::string_view(buf, static_cast<std::size_t>(n)));
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno == EAGAIN) return;
            drain_output(PIPE_WHOLE);
            events_open = false;
            boost::system::error_code ignored;
            events.close(ignored);
            finish_if_done();
            return;
        }
    }

    void wait_output()
    {
        if (!out_open) return;
        out.async_wait(asio::posix::stream_descriptor::wait_read,
                       [self = shared_from_this()](const boost::system::error_code& ec) {
                           if (ec == asio::error::operation_aborted) return;
                           self->drain_output(OUTPUT_PER_TURN);
                           self->wait_output();
                       });
    }

    void wait_events()
    {
        if (!events_open) return;
        events.async_wait(asio::posix::stream_descriptor::wait_read,
                          [self = shared_from_this()](const boost::system::error_code& ec) {
                              if (ec == asio::error::operation_aborted) return;
                              self->drain_events();
                              self->wait_events();
                          });
    }

    void finish_if_done()
    {
        if (out_open || events_open || pid < 0) return;
        if (in_fd >= 0) {
            ::close(in_fd);
            in_fd = -1;
        }
        // Both pipes have ended: the child has closed them by ending (or is about to).
        int status = 0;
        pid_t r;
        do {
            r = ::waitpid(pid, &status, 0);
        } while (r < 0 && errno == EINTR);
        pid = -1;
        int code = (r > 0 && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
        auto ended = handlers.ended;
        asio::post(io, [ended, code] {
            if (ended) ended(code);
        });
    }
};

ChildProcess::ChildProcess(asio::io_context& io, Handlers handlers)
    : impl_(std::make_shared<Impl>(io, std::move(handlers)))
{
}

ChildProcess::~ChildProcess()
{
    kill();
    boost::system::error_code ignored;
    impl_->out.close(ignored);
    impl_->events.close(ignored);
    if (impl_->in_fd >= 0) ::close(impl_->in_fd);
    if (impl_->pid > 0) {
        int status;
        ::waitpid(impl_->pid, &status, 0);
    }
    impl_->handlers = {};
}

bool ChildProcess::start(const std::string& exe, std::string& error)
{
    // Every end is close-on-exec: the child gets its three channels only through the dup2
    // below, and no other program the server starts gets any of them.
    int in[2], out[2], ev[2];
    if (!cloexec_pipe(in)) {
        error = std::strerror(errno);
        return false;
    }
    if (!cloexec_pipe(out)) {
        error = std::strerror(errno);
        ::close(in[0]);
        ::close(in[1]);
        return false;
    }
    if (!cloexec_pipe(ev)) {
        error = std::strerror(errno);
        for (int fd : {in[0], in[1], out[0], out[1]}) ::close(fd);
        return false;
    }

    // A group of its own: the Ctrl-C typed at the server's terminal is the server's to
    // handle, and must not end an update half way.
    SpawnPlan plan;
    plan.argv = {exe, "--session-child"};
    plan.descriptors = {{in[0], 0}, {out[1], 1}, {out[1], 2}, {ev[1], 3}};
    plan.own_group = true;
    pid_t pid = spawn_program(plan, error);
    for (int fd : {in[0], out[1], ev[1]}) ::close(fd);
    if (pid < 0) {
        for (int fd : {in[1], out[0], ev[0]}) ::close(fd);
        return false;
    }
    impl_->pid = pid;
    impl_->in_fd = in[1];
    ::fcntl(out[0], F_SETFL, ::fcntl(out[0], F_GETFL) | O_NONBLOCK);
    ::fcntl(ev[0], F_SETFL, ::fcntl(ev[0], F_GETFL) | O_NONBLOCK);
    impl_->out.assign(out[0]);
    impl_->events.assign(ev[0]);
    impl_->out_open = impl_->events_open = true;
    impl_->wait_output();
    impl_->wait_events();
    return true;
}

void ChildProcess::write(const std::string& bytes)
{
    if (impl_->in_fd < 0) return;
    // Command lines are short and the child reads them as it waits at its prompt; a
    // blocking write of a few bytes cannot stall the server. A child that is gone gives
    // EPIPE (SIGPIPE is ignored by the server), and its end arrives through the pipes.
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(impl_->in_fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

void ChildProcess::kill()
{
    if (impl_->pid > 0) ::kill(impl_->pid, SIGKILL);
}

bool ChildProcess::running() const
{
    return impl_->pid > 0;
}

std::string own_executable(const char* argv0)
{
    char buf[4096];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n > 0) return std::string(buf, static_cast<std::size_t>(n));
    char* real = ::realpath(argv0, nullptr);
    if (real != nullptr) {
        std::string path = real;
        std::free(real);
        return path;
    }
    return argv0;
}

#else  // _WIN32

struct ChildProcess::Impl : std::enable_shared_from_this<ChildProcess::Impl> {
    Impl(asio::io_context& context, Handlers h) : io(context), handlers(std::move(h)) {}

    asio::io_context& io;
    Handlers handlers;
    HANDLE process = nullptr;
    HANDLE in_write = nullptr;
    std::thread out_thread, event_thread;
    std::atomic<int> open_pipes{0};
    bool alive = false;

    void pipe_ended()
    {
        if (--open_pipes != 0) return;
        auto self = shared_from_this();
        asio::post(io, [self] {
            if (self->out_thread.joinable()) self->out_thread.join();
            if (self->event_thread.joinable()) self->event_thread.join();
            DWORD code = static_cast<DWORD>(-1);
            if (self->process != nullptr) {
                WaitForSingleObject(self->process, 5000);
                GetExitCodeProcess(self->process, &code);
                CloseHandle(self->process);
                self->process = nullptr;
            }
            if (self->in_write != nullptr) {
                CloseHandle(self->in_write);
                self->in_write = nullptr;
            }
            self->alive = false;
            if (self->handlers.ended) self->handlers.ended(static_cast<int>(code));
        });
    }
};

namespace {

// One job for every session the server starts, closed only by the end of the server's
// process: the system then ends the sessions in it.
HANDLE server_job()
{
    static HANDLE job = [] {
        HANDLE h = CreateJobObjectW(nullptr, nullptr);
        if (h == nullptr) return h;
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        if (!SetInformationJobObject(h, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
            CloseHandle(h);
            return HANDLE{nullptr};
        }
        return h;
    }();
    return job;
}

}  // namespace

ChildProcess::ChildProcess(asio::io_context& io, Handlers handlers)
    : impl_(std::make_shared<Impl>(io, std::move(handlers)))
{
}

ChildProcess::~ChildProcess()
{
    kill();
    if (impl_->out_thread.joinable()) impl_->out_thread.join();
    if (impl_->event_thread.joinable()) impl_->event_thread.join();
    if (impl_->process != nullptr) CloseHandle(impl_->process);
    if (impl_->in_write != nullptr) CloseHandle(impl_->in_write);
    impl_->process = impl_->in_write = nullptr;
}

namespace {

// A pipe whose first end (read or write, as the child uses it) is inherited, the other not.
bool child_pipe(HANDLE& read_end, HANDLE& write_end, bool child_reads)
{
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    if (!CreatePipe(&read_end, &write_end, &sa, 0)) return false;
    SetHandleInformation(child_reads ? write_end : read_end, HANDLE_FLAG_INHERIT, 0);
    return true;
}

// Reads a pipe of the child on a thread of its own and posts each piece to the server's
// loop, where to_handler hands it on.
template <typename Impl, typename ToHandler>
std::thread pipe_reader(std::shared_ptr<Impl> impl, HANDLE pipe, ToHandler to_handler)
{
    return std::thread([impl, pipe, to_handler] {
        char buf[16384];
        DWORD n = 0;
        while (ReadFile(pipe, buf, sizeof buf, &n, nullptr) && n > 0) {
            std::string chunk(buf, n);
            asio::post(impl->io, [impl, to_handler, chunk = std::move(chunk)] { to_handler(*impl, chunk); });
        }
        CloseHandle(pipe);
        impl->pipe_ended();
    });
}

}  // namespace

bool ChildProcess::start(const std::string& exe, std::string& error)
{
    HANDLE in_read, in_write, out_read, out_write, ev_read, ev_write;
    if (!child_pipe(in_read, in_write, true)) {
        error = "cannot create a pipe";
        return false;
    }
    if (!child_pipe(out_read, out_write, false)) {
        for (HANDLE h : {in_read, in_write}) CloseHandle(h);
        error = "cannot create a pipe";
        return false;
    }
    if (!child_pipe(ev_read, ev_write, false)) {
        for (HANDLE h : {in_read, in_write, out_read, out_write}) CloseHandle(h);
        error = "cannot create a pipe";
        return false;
    }

    // Only the three pipe ends and the event handle are inherited.
    HANDLE inherit[] = {in_read, out_write, ev_write};
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<char> list_buf(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_buf.data());
    bool have_list = InitializeProcThreadAttributeList(list, 1, 0, &size) &&
                     UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit, sizeof inherit,
                                               nullptr, nullptr);
    if (!have_list) {
        // Without the list every inheritable handle of the server (its sockets too) would
        // go to the child: it is not started that way.
        for (HANDLE h : {in_read, in_write, out_read, out_write, ev_read, ev_write}) CloseHandle(h);
        error = "cannot limit the handles the session inherits (error " + std::to_string(GetLastError()) + ")";
        return false;
    }

    STARTUPINFOEXA si{};
    si.StartupInfo.cb = sizeof si;
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = in_read;
    si.StartupInfo.hStdOutput = out_write;
    si.StartupInfo.hStdError = out_write;
    si.lpAttributeList = list;
    std::string cmd = "\"" + exe + "\" --session-child=" +
                      std::to_string(static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(ev_write)));
    PROCESS_INFORMATION pi{};
    // Started suspended, so that it is in the server's job before it runs: the job ends it
    // when the server ends, however the server ends.
    DWORD flags = CREATE_NEW_PROCESS_GROUP | CREATE_NO_WINDOW | CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT;
    BOOL ok = CreateProcessA(exe.c_str(), cmd.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr,
                             &si.StartupInfo, &pi);
    DeleteProcThreadAttributeList(list);
    for (HANDLE h : {in_read, out_write, ev_write}) CloseHandle(h);
    if (!ok) {
        for (HANDLE h : {in_write, out_read, ev_read}) CloseHandle(h);
        error = "cannot start " + exe + " (error " + std::to_string(GetLastError()) + ")";
        return false;
    }
    if (HANDLE job = server_job(); job == nullptr || !AssignProcessToJobObject(job, pi.hProcess)) {
        // Still started: the end of its input ends it when the server goes.
        std::fprintf(stderr, "orvhost: the device session is not tied to the server's end (error %lu)\n",
                     static_cast<unsigned long>(GetLastError()));
    }
    ResumeThread(pi.hThread);
    CloseHandle(pi.hThread);
    impl_->process = pi.hProcess;
    impl_->in_write = in_write;
    impl_->alive = true;
    impl_->open_pipes = 2;
    impl_->out_thread = pipe_reader(impl_, out_read, [](Impl& i, const std::string& chunk) {
        if (i.handlers.output) i.handlers.output(chunk);
    });
    impl_->event_thread = pipe_reader(impl_, ev_read, [](Impl& i, const std::string& chunk) {
        if (i.handlers.channel) i.handlers.channel(chunk);
    });
    return true;
}

void ChildProcess::write(const std::string& bytes)
{
    if (impl_->in_write == nullptr) return;
    DWORD n = 0;
    WriteFile(impl_->in_write, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr);
}

void ChildProcess::kill()
{
    if (impl_->process != nullptr && impl_->alive) TerminateProcess(impl_->process, 3);
}

bool ChildProcess::running() const
{
    return impl_->alive;
}

std::string own_executable(const char* argv0)
{
    char buf[MAX_PATH * 2];
    DWORD n = GetModuleFileNameA(nullptr, buf, sizeof buf);
    if (n > 0 && n < sizeof buf) return std::string(buf, n);
    return argv0;
}

#endif

}  // namespace orvhost::web
