// orvsim: a stand-in for the Orvandelle at the far end of a pseudo-terminal.
//
// The device has three faces, each in a file of its own: the command interpreter
// (interpreter.cpp), which hands control to the download receiver (download_receiver.cpp)
// on "download" and to the firmware loader (loader.cpp) on "reset". They all talk to the
// host through Device, which owns the line, the rate checks, the byte log and the report.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "adapter.h"

namespace orvsim {

// Options of the download receiver, parsed and documented in download_receiver.cpp.
// Packets are numbered from 1 in the order of the download ("conf" command 1, its data
// packets 2 to 4, "rules" command 5, ...); a packet sent again keeps its number. 0 turns
// a fault off.
struct DownloadOptions {
    int nak_packet = 0;              // --download-nak N[:K]: NAK packet N K times, then take it
    int nak_times = 0;
    int wrong_packet = 0;            // --download-wrong N[:BYTE]: answer packet N with BYTE
    std::uint8_t wrong_byte = 0x41;
    int silent_packet = 0;           // --download-silent N: never answer packet N
    int hangup_packet = 0;           // --download-hangup N: hang up when packet N arrives
};

// Options of the firmware loader, parsed and documented in loader.cpp.
struct LoaderOptions {
    bool no_enq = false;       // --loader-no-enq
    bool no_sync_ack = false;  // --loader-no-sync-ack
    bool no_id_ack = false;    // --loader-no-id-ack
    // --loader-answer N:B[,B...]: the answers to the first receipts of record line N.
    std::map<long, std::vector<int>> answers;
    // --loader-late N:MS[,MS...]: the answers to the first receipts of record line N are
    // held back by these times in milliseconds.
    std::map<long, std::vector<long>> late;
    long hangup_at = -1;      // --loader-hangup-at N
    long hangup_enq = -1;     // --loader-hangup-enq N
    std::string image_path;   // --image FILE
    bool no_firmware = false; // --no-firmware: the device starts in its loader
};

// Noise on one direction of the line: every data bit flips with probability ber, every
// byte is lost with probability drop. The same seed gives the same faults in the same
// places of the byte stream, whatever the timing.
struct NoiseOptions {
    double ber = 0.0;
    std::uint64_t ber_seed = 1;
    double drop = 0.0;
    std::uint64_t drop_seed = 1;
    bool active() const { return ber > 0.0 || drop > 0.0; }
};

struct Options {
    // The line. By default every byte takes one 10-bit character time at the rate of the
    // phase, in both directions; --instant moves bytes as fast as the pseudo-terminal does.
    bool instant = false;       // --instant (--line-time: the default, paced)
    NoiseOptions to_device;     // --noise, --noise-to-device, --drop
    NoiseOptions to_host;       // --noise, --noise-to-host, --drop
    // A USB serial adapter between the device and the host: its latency timer in
    // milliseconds (0: none, the line reaches the host as a UART's does).
    long adapter_latency_ms = 0;  // --adapter-latency MS

    // Identification and rate of the command interpreter.
    std::string name = "Orvandelle";  // --name TEXT
    std::string version = "2.3";      // --version TEXT: what follows "Version "
    bool no_name = false;             // --no-name: the identification lacks the name
    bool version_first = false;       // --version-first: "Version ..." comes before the name
    std::uint32_t baud = 0;           // --baud N: host-port rate at start; 0 follows the host

    // Faults of the command interpreter.
    bool silent = false;                // --silent: reads everything, answers nothing
    bool no_prompt_after_rate = false;  // --no-prompt-after-rate
    bool no_serialtest = false;         // --no-serialtest: "serialtest" is an unknown command
    int echo_change_from = -1;          // --echo-change FROM:TO: echoes byte FROM as TO
    int echo_change_to = -1;
    long echo_stop_after = -1;          // --echo-stop N: the echo stops after N bytes
    long hangup_after = -1;             // --hangup-after N: hangs up after N bytes received
    bool nul = false;                   // --nul: a NUL byte before every byte of each answer
    bool chatter = false;               // --chatter: talks without end until interrupted

    // What orvsim records.
    std::string report_path;  // --report FILE: written at exit and on SIGUSR1
    std::string log_path;     // --log FILE: every chunk of bytes, as it happens

    DownloadOptions download;
    LoaderOptions loader;
};

// The report: sections in order of first use, each a list of lines.
class Report {
public:
    void add(const std::string& section, const std::string& line);
    // Replaces the line that begins with "key: " in the section, or adds it.
    void set(const std::string& section, const std::string& key, const std::string& value);
    std::string text() const;
    // Writes the text to path through a temporary file, so a reader never sees half.
    bool write(const std::string& path) const;

private:
    std::vector<std::string> order_;
    std::map<std::string, std::vector<std::string>> lines_;
};

class Device {
public:
    explicit Device(const Options& options);
    ~Device();
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    // Opens the pseudo-terminal; false (with a message on standard error) on failure.
    bool open();
    const std::string& slave_path() const { return slave_path_; }

    const Options& options() const { return options_; }
    Report& report() { return report_; }

    // The rate of the device's host port (0: it follows whatever the host uses).
    std::uint32_t rate() const { return rate_; }
    void set_rate(std::uint32_t rate);
    // The rate the host set on its end of the line, as the master side of the
    // pseudo-terminal shows it (0 when unknown).
    std::uint32_t host_rate();
    // Waits until the host talks at the given rate (a negative time-out: without end),
    // dropping what arrives meanwhile; false after the time-out or a stop.
    bool wait_for_host_rate(std::uint32_t rate, int timeout_ms);

    // Names the face that is talking, for the log ("interpreter", "download", "loader").
    void set_phase(const std::string& phase) { phase_ = phase; }
    const std::string& phase() const { return phase_; }

    // Input. Only bytes the host sent at the device's rate arrive; others are lost, as
    // they would be garbled on a real line. A negative timeout waits without end.
    // read_byte returns the byte, or -1 after the time-out or once stopping().
    int read_byte(int timeout_ms);
    // Waits until size bytes are in or the time-out passes (a negative one: until
    // stopping()); returns the count.
    std::size_t read(std::uint8_t* buf, std::size_t size, int timeout_ms);
    // Drops whatever has arrived and not been read.
    void discard_input() { input_.clear(); }
    // Does nothing for ms milliseconds, as a device busy with something else: what the
    // host sends meanwhile waits on the line. False when orvsim is to stop.
    bool pause(long ms);

    // Output. Lost when the host listens at another rate. send_text mixes NUL bytes in
    // under --nul; send sends the bytes as they are.
    void send(const void* data, std::size_t size);
    void send_text(const std::string& text);

    // True after a hang-up or a request to end: every face returns at once.
    bool stopping() const;
    // Closes the line: the host sees a hang-up.
    void hang_up(const std::string& why);

    // Set by the signal handlers of main.
    static volatile int stop_requested;
    static volatile int report_requested;
    void write_report_if_requested();

private:
    bool wait_input(int timeout_ms);
    // Bytes that left the device reach the host through the adapter, if there is one.
    void pass_to_host(const std::uint8_t* bytes, std::size_t size);
    // Passes on what the adapter held once its timer has run out.
    void release_held();
    void receive_chunk();
    void receive_paced();
    void accept_bytes(std::uint8_t* chunk, std::size_t size);
    // The line's own time: one character at the rate the phase runs at.
    long long char_ns();
    // Sleeps until the monotonic time in nanoseconds, letting the ending signals in; false
    // when orvsim is to stop.
    bool sleep_until_ns(long long when);
    // Applies the noise of one direction to size bytes in place; returns the new size
    // (lost bytes are taken out) and counts what happened for the report.
    std::size_t apply_noise(bool to_device, std::uint8_t* bytes, std::size_t size);
    void write_line(const std::uint8_t* bytes, std::size_t size);
    void log_line(const char* kind, std::uint32_t baud, const std::uint8_t* data, std::size_t size);
    bool host_matches(std::uint32_t host);

    const Options& options_;
    Report report_;
    int master_ = -1;
    int slave_keep_ = -1;
    std::string slave_path_;
    std::FILE* log_ = nullptr;
    std::uint32_t rate_ = 0;
    std::string phase_ = "interpreter";
    std::deque<std::uint8_t> input_;
    long received_ = 0;
    long sent_ = 0;
    bool hung_up_ = false;
    long long last_match_ms_ = -1000000;  // monotonic time the host last talked at the device's rate
    // When the line in each direction is free again (monotonic nanoseconds): a byte that
    // follows another cannot arrive before the one ahead of it has.
    long long rx_free_ns_ = 0;
    long long tx_free_ns_ = 0;
    bool rx_queued_ = false;  // more bytes were waiting behind the last one read
    // One direction's noise: its random streams and, per phase, what passed and what it did.
    struct NoiseCounts {
        long bytes = 0, corrupted = 0, dropped = 0;
    };
    struct NoiseState {
        std::mt19937_64 flips, drops;
        std::uniform_real_distribution<double> uniform{0.0, 1.0};
        std::map<std::string, NoiseCounts> counts;
    };
    NoiseState noise_to_device_, noise_to_host_;
    AdapterBuffer adapter_;
};

// The faces. Each returns to the command interpreter when it is done.
void run_interpreter(Device& device);
void run_download_receiver(Device& device);
// from_reset: entered by the "reset" command, rather than at start under --no-firmware.
void run_loader(Device& device, bool from_reset = true);

// Option hooks of the two other faces: the number of arguments used at argv[i] (the
// option and its value), 0 when the option is not theirs, -1 after a message about a bad
// value. The usage functions print their options' lines.
int parse_download_option(int argc, char** argv, int i, DownloadOptions& options);
void print_download_usage(std::FILE* out);
int parse_loader_option(int argc, char** argv, int i, LoaderOptions& options);
void print_loader_usage(std::FILE* out);

// Parses the whole command line; false after a message on standard error.
bool parse_options(int argc, char** argv, Options& options);
void print_usage(std::FILE* out);

// Runs orvsim: opens the line, prints its path, answers until stopped. Exit status.
int run(const Options& options);

}  // namespace orvsim
