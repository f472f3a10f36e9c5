// Device scenarios: orvhost on one end of a pseudo-terminal, orvsim on the other.
//
//   testsupport::DeviceSession s({"--version", "2.2"});   // orvsim options
//   s.type("connect 1\n");
//   s.wait_for("Command> ", ...);                         // optional, for interleaving
//   testsupport::DeviceRun run = s.finish();              // orvhost's output and status,
//   run.log.received("interpreter");                      // orvsim's log and report
//
// The COM port is mapped to orvsim's slave through ORVHOST_COM<n> and, when
// ORVHOST_TEST_WINEPREFIX is set, also through $ORVHOST_TEST_WINEPREFIX/dosdevices/com<n>.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/temp_dir.h"

namespace testsupport {

// One line of orvsim's log: what passed the line, in which phase, at the rate the host
// had set. kind is "rx" (received), "rx-lost" (received at a wrong rate, dropped), "tx"
// (sent), "tx-lost" (not sent: the host listened at a wrong rate) or "event".
struct SimLogEntry {
    std::string kind;
    std::string phase;
    std::uint32_t baud = 0;
    std::string bytes;  // the raw bytes; for an event its word ("rate", "hangup")
};

struct SimLog {
    std::vector<SimLogEntry> entries;
    // All bytes of one kind, optionally of one phase only, in order.
    std::string bytes(const std::string& kind, const std::string& phase = "") const;
    std::string received(const std::string& phase = "") const { return bytes("rx", phase); }
    std::string sent(const std::string& phase = "") const { return bytes("tx", phase); }
    // The rates at which bytes were received (kind "rx"), in order, repeats merged.
    std::vector<std::uint32_t> received_rates(const std::string& phase = "") const;
};

// orvsim's report: "[section]" headers, each followed by its lines.
struct SimReport {
    std::string text;
    std::map<std::string, std::vector<std::string>> sections;
    const std::vector<std::string>& lines(const std::string& section) const;
    bool has_line(const std::string& section, const std::string& line) const;
    // The value of the line "key: value" in the section, or "" when there is none.
    std::string value(const std::string& section, const std::string& key) const;
};

SimLog parse_sim_log(const std::string& text);
SimReport parse_sim_report(const std::string& text);

// The orvsim option that keeps line time. Without it the harness starts orvsim with
// --instant: scenarios that only test logic do not wait for the line.
inline const std::string LINE_TIME = "--line-time";

// A running orvsim with its report and log in a private temporary folder.
class Orvsim {
public:
    explicit Orvsim(const std::vector<std::string>& options = {});
    ~Orvsim();
    Orvsim(const Orvsim&) = delete;
    Orvsim& operator=(const Orvsim&) = delete;

    const std::string& slave_path() const { return slave_; }
    // Maps COM n to the slave: the environment entry for the host, and the Wine link when
    // ORVHOST_TEST_WINEPREFIX is set (an existing link is replaced).
    void map_port(int com, Env& env) const;

    // The log as written so far.
    SimLog log() const;
    // Asks orvsim for its report now (SIGUSR1) and reads it; once orvsim has ended by
    // itself (after a hang-up), its last report.
    SimReport report();
    // Ends orvsim (SIGTERM) and returns its final report.
    SimReport stop();
    bool running() const { return process_ != nullptr; }
    const std::string& folder() const { return dir_.path(); }

private:
    TempDir dir_{"orvsim"};  // made before orvsim starts, removed after it has ended
    std::unique_ptr<Process> process_;
    std::string slave_, report_path_, log_path_;
    SimReport final_report_;
};

// What one scenario left behind.
struct DeviceRun {
    RunResult host;   // orvhost's output (through normalize_output) and exit status
    SimLog log;       // orvsim's log
    SimReport report; // orvsim's final report
};

// orvsim plus orvhost, started through orvhost_command() with COM com mapped.
class DeviceSession {
public:
    // host_args go on orvhost's command line, behind the command that starts it.
    explicit DeviceSession(const std::vector<std::string>& sim_options = {}, int com = 1, const Env& extra_env = {},
                           const std::vector<std::string>& host_args = {});

    Orvsim& sim() { return sim_; }
    Process& host() { return *host_; }

    // Sends text to orvhost's standard input.
    void type(const std::string& text) { host_->write_stdin(text); }
    // Waits until orvhost's output holds text; returns its output so far (normalised).
    std::string wait_for(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(20));
    // Waits until the bytes orvsim has received (kind "rx") end with tail; false after the
    // limit. On a line that keeps time the last bytes orvhost sent may still be on their way
    // when orvhost ends; a scenario that checks them waits here before finish.
    bool wait_for_device(const std::string& tail, std::chrono::milliseconds limit = std::chrono::seconds(20));
    // Ends standard input, collects orvhost's output and status, then stops orvsim.
    DeviceRun finish(std::chrono::milliseconds limit = std::chrono::seconds(60));

private:
    Orvsim sim_;
    std::unique_ptr<Process> host_;
};

// A whole scenario: orvsim with its options, orvhost fed with input to its end.
DeviceRun run_device(const std::vector<std::string>& sim_options, const std::string& input, int com = 1,
                     std::chrono::milliseconds limit = std::chrono::seconds(60));

// Path of the orvsim binary under test.
std::string orvsim_binary();

}  // namespace testsupport
