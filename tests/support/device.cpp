/*
 * Runs the orvsim program on one end of a pseudo-terminal and orvhost on the other for device
 * scenarios, and parses orvsim's text log and report into SimLog and SimReport. Orvsim starts the
 * program with its report and log files in a temporary folder and takes the first line it prints
 * as the slave path. DeviceSession maps a COM number to that slave in orvhost's environment and
 * starts orvhost. The expected order is construct, type input, optionally wait_for or
 * wait_for_device, then finish. finish ends orvhost before stopping orvsim, whose parsed final
 * report is kept for later report or stop calls.
 */
#include "support/device.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace testsupport {

namespace {

// lines() returns this by reference for a missing section, so it must outlive every caller; a
// local vector would dangle.
const std::vector<std::string> no_lines;

}  // namespace

// ORVSIM_BIN, when defined at build time, gives the binary's path; otherwise the bare name is
// used.
std::string orvsim_binary()
{
#ifdef ORVSIM_BIN
    return ORVSIM_BIN;
#else
    return "orvsim";
#endif
}

std::string SimLog::bytes(const std::string& kind, const std::string& phase) const
{
    std::string out;
    // Matching entries are joined in log order; an empty phase matches every phase.
    for (const auto& e : entries) {
        if (e.kind == kind && (phase.empty() || e.phase == phase)) out += e.bytes;
    }
    return out;
}

std::vector<std::uint32_t> SimLog::received_rates(const std::string& phase) const
{
    std::vector<std::uint32_t> rates;
    for (const auto& e : entries) {
        if (e.kind != "rx" || (!phase.empty() && e.phase != phase)) continue;
        // Only adjacent repeats merge: received rates 9600, 9600, 19200, 9600 give 9600, 19200,
        // 9600.
        if (rates.empty() || rates.back() != e.baud) rates.push_back(e.baud);
    }
    return rates;
}

const std::vector<std::string>& SimReport::lines(const std::string& section) const
{
    auto it = sections.find(section);
    return it == sections.end() ? no_lines : it->second;
}

bool SimReport::has_line(const std::string& section, const std::string& line) const
{
    for (const auto& l : lines(section)) {
        if (l == line) return true;
    }
    return false;
}

std::string SimReport::value(const std::string& section, const std::string& key) const
{
    // The first line that starts with "key: " wins: "baud: 9600" with key "baud" gives "9600",
    // while "baud:9600" does not match.
    std::string prefix = key + ": ";
    for (const auto& l : lines(section)) {
        if (l.compare(0, prefix.size(), prefix) == 0) return l.substr(prefix.size());
    }
    return "";
}

SimLog parse_sim_log(const std::string& text)
{
    SimLog log;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        SimLogEntry e;
        // Each line starts with kind, phase and a numeric baud; a line missing any of them, or
        // with a non-numeric baud, is skipped.
        words >> e.kind >> e.phase >> e.baud;
        if (!words) continue;
        std::string word;
        while (words >> word) {
            // Event words are joined as text without spaces; every other word is one hex byte, so
            // "rx interpreter 9600 0d 0a" gives "\r\n".
            if (e.kind == "event")
                e.bytes += word;
            else
                e.bytes += static_cast<char>(std::strtoul(word.c_str(), nullptr, 16));
        }
        log.entries.push_back(e);
    }
    return log;
}

SimReport parse_sim_report(const std::string& text)
{
    SimReport report;
    report.text = text;
    std::istringstream in(text);
    std::string line, section;
    while (std::getline(in, line)) {
        // A "[name]" line opens a section and creates its entry even if no lines follow. Lines
        // before any header go under the "" section.
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            section = line.substr(1, line.size() - 2);
            report.sections[section];
        } else {
            report.sections[section].push_back(line);
        }
    }
    return report;
}

Orvsim::Orvsim(const std::vector<std::string>& options)
{
    report_path_ = dir_.file("report");
    log_path_ = dir_.file("log");

    // Scenarios test logic unless they ask for line time: the instant line keeps the suite
    // fast and leaves nothing to the load of the machine.
    std::vector<std::string> argv{orvsim_binary()};
    // --instant comes first unless LINE_TIME was asked for, then the caller's options, and then
    // the report and log paths last.
    if (std::find(options.begin(), options.end(), LINE_TIME) == options.end()) argv.push_back("--instant");
    argv.insert(argv.end(), options.begin(), options.end());
    argv.insert(argv.end(), {"--report", report_path_, "--log", log_path_});
    process_ = std::make_unique<Process>(argv);
    // The first output line is the slave path; if none comes within 10 s, orvsim's stderr goes
    // into the exception, and the process is released before the throw.
    slave_ = process_->read_line(std::chrono::seconds(10));
    if (slave_.empty()) {
        RunResult r = process_->finish(std::chrono::seconds(5));
        process_.reset();
        throw std::runtime_error("orvsim did not start: " + r.err);
    }
}

Orvsim::~Orvsim()
{
    // After stop() process_ is null, so destruction does nothing more.
    if (process_ != nullptr) stop();
}

void Orvsim::map_port(int com, Env& env) const
{
    env.emplace_back("ORVHOST_COM" + std::to_string(com), slave_);
    // The environment entry is always added; the Wine link is made only when the prefix is set and
    // non-empty.
    const char* prefix = std::getenv("ORVHOST_TEST_WINEPREFIX");
    if (prefix == nullptr || *prefix == '\0') return;
    std::string devices = std::string(prefix) + "/dosdevices";
    ::mkdir(devices.c_str(), 0755);
    std::string link = devices + "/com" + std::to_string(com);
    ::unlink(link.c_str());
    if (::symlink(slave_.c_str(), link.c_str()) != 0)
        throw std::runtime_error("cannot link " + link + ": " + std::strerror(errno));
}

SimLog Orvsim::log() const { return parse_sim_log(dir_.read("log")); }

SimReport Orvsim::report()
{
    // Once stopped, the report kept by stop() is returned.
    if (process_ == nullptr) return final_report_;
    // orvsim writes each report to a fresh file and renames it into place, so a new inode
    // means a new, whole report. One that has ended (after a hang-up, say) wrote its last.
    auto inode = [this]() -> ino_t {
        struct stat st {};
        return ::stat(report_path_.c_str(), &st) == 0 ? st.st_ino : 0;
    };
    auto ended = [this]() {
        // WNOWAIT checks for exit without reaping the child, so its status is still there for
        // Process::finish.
        siginfo_t info{};
        return ::waitid(P_PID, static_cast<id_t>(process_->pid()), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
               info.si_pid == process_->pid();
    };
    ino_t before = inode();
    if (!ended()) {
        ::kill(process_->pid(), SIGUSR1);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Polls every 10 ms until a new inode appears, orvsim ends, or 10 s pass; the file is then
        // read whatever state it is in.
        while (inode() == before && !ended() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return parse_sim_report(dir_.read("report"));
}

SimReport Orvsim::stop()
{
    if (process_ == nullptr) return final_report_;
    ::kill(process_->pid(), SIGTERM);
    process_->finish(std::chrono::seconds(10));
    process_.reset();
    final_report_ = parse_sim_report(dir_.read("report"));
    return final_report_;
}

DeviceSession::DeviceSession(const std::vector<std::string>& sim_options, int com, const Env& extra_env,
                             const std::vector<std::string>& host_args)
    : sim_(sim_options)
{
    // The COM mapping goes into a copy of extra_env; host_args are added after the command from
    // orvhost_command.
    Env env = extra_env;
    sim_.map_port(com, env);
    std::vector<std::string> command = orvhost_command();
    command.insert(command.end(), host_args.begin(), host_args.end());
    host_ = std::make_unique<Process>(command, env);
}

std::string DeviceSession::wait_for(const std::string& text, std::chrono::milliseconds limit)
{
    // The text is looked for in the normalised output, so that it may span line ends
    // whichever way the host under test writes them; the output is collected in short
    // slices until then.
    const std::string never = std::string("\x01\x02orvsim-never\x02\x01");
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // The whole output is normalised and searched on each pass; at the deadline it is returned
        // without the text, so the caller must check for it.
        std::string seen = normalize_output(host_->out());
        if (seen.find(text) != std::string::npos) return seen;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return seen;
        auto slice = std::min(left, std::chrono::milliseconds(20));
        auto start = std::chrono::steady_clock::now();
        host_->read_until(never, slice);
        // Only a closed output ends the slice early: nothing more will come.
        if (std::chrono::steady_clock::now() - start < slice / 2) return normalize_output(host_->out());
    }
}

bool DeviceSession::wait_for_device(const std::string& tail, std::chrono::milliseconds limit)
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // The entire log is re-read and re-parsed on each 20 ms poll, and only its received bytes'
        // tail is compared.
        std::string rx = sim_.log().received();
        if (rx.size() >= tail.size() && rx.compare(rx.size() - tail.size(), tail.size(), tail) == 0) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

DeviceRun DeviceSession::finish(std::chrono::milliseconds limit)
{
    DeviceRun run;
    // orvhost is collected first; orvsim is stopped afterwards, and the log is read only after
    // that, so it holds every entry orvsim wrote.
    run.host = host_->finish(limit);
    run.host.out = normalize_output(run.host.out);
    run.host.err = normalize_output(run.host.err);
    run.report = sim_.stop();
    run.log = sim_.log();
    return run;
}

DeviceRun run_device(const std::vector<std::string>& sim_options, const std::string& input, int com,
                     std::chrono::milliseconds limit)
{
    DeviceSession session(sim_options, com);
    // All input is sent at once; finish then ends standard input, so orvhost runs to the end of
    // it.
    session.type(input);
    return session.finish(limit);
}

}  // namespace testsupport
