// orvsim's command line and its main loop.
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/prctl.h>

#include "orvsim.h"

namespace orvsim {

namespace {

// Reads the whole argument as a long in any base strtol takes with base 0, so "0x10" gives 16 and
// "010" gives 8. It returns false for null, empty, overflowing or trailing text, and then leaves
// value untouched.
bool to_long(const char* text, long& value)
{
    if (text == nullptr || *text == '\0') return false;
    char* end = nullptr;
    // strtol sets errno only on a range error, so errno is cleared first; a stale errno would
    // otherwise reject a good number.
    errno = 0;
    long v = std::strtol(text, &end, 0);
    if (errno != 0 || *end != '\0') return false;
    value = v;
    return true;
}

// RATE[:SEED]: a probability from 0 to 1 and an optional seed (default 1).
bool to_noise(const char* text, double& rate, std::uint64_t& seed)
{
    if (text == nullptr || *text == '\0') return false;
    std::string value = text;
    // With no colon, substr(0, npos) takes the whole text as the rate. "0.001:7" gives rate 0.001
    // and seed 7.
    std::size_t colon = value.find(':');
    std::string rate_text = value.substr(0, colon);
    char* end = nullptr;
    errno = 0;
    double r = std::strtod(rate_text.c_str(), &end);
    // The empty check matters because strtod on "" returns 0 with end at the terminator, which
    // would otherwise pass as rate 0 (":5", for one). The range test is negated so that "nan"
    // fails too.
    if (rate_text.empty() || errno != 0 || *end != '\0' || !(r >= 0.0 && r <= 1.0)) return false;
    std::uint64_t s = 1;
    if (colon != std::string::npos) {
        std::string seed_text = value.substr(colon + 1);
        // strtoull would take a leading minus and wrap it to a huge seed, so the minus is refused
        // here. "0.5:" with an empty seed fails as well.
        if (seed_text.empty() || seed_text[0] == '-') return false;
        errno = 0;
        unsigned long long v = std::strtoull(seed_text.c_str(), &end, 0);
        if (errno != 0 || *end != '\0') return false;
        s = v;
    }
    // rate and seed are written only after every check has passed, so a bad value leaves the
    // caller's defaults as they were.
    rate = r;
    seed = s;
    return true;
}

// The handlers only store to Device's volatile flags; nothing else happens in signal context.
void on_stop(int) { Device::stop_requested = 1; }
void on_report(int) { Device::report_requested = 1; }

}  // namespace

void print_usage(std::FILE* out)
{
    std::fputs("usage: orvsim [options]\n"
               "Stands in for an Orvandelle on a fresh pseudo-terminal; prints the slave path first.\n"
               "  --name TEXT            device name in the identification (default Orvandelle)\n"
               "  --version TEXT         text after \"Version \" (default 2.3)\n"
               "  --no-name              identification without the device name\n"
               "  --version-first        \"Version ...\" before the name\n"
               "  --baud N               host-port rate at start (default: follow the host)\n"
               "  --silent               read everything, answer nothing\n"
               "  --no-prompt-after-rate no prompt once the host rate has changed\n"
               "  --no-serialtest        \"serialtest\" is an unknown command\n"
               "  --echo-change FROM:TO  the echo test answers byte FROM with byte TO\n"
               "  --echo-stop N          the echo test stops echoing after N bytes\n"
               "  --hangup-after N       hang up after N bytes received\n"
               "  --nul                  a NUL byte before every byte of every answer\n"
               "  --chatter              keeps sending lines until the host interrupts it\n"
               "  --instant              move bytes at once (default: each byte takes one 10-bit\n"
               "                         character time at the phase's rate, both ways)\n"
               "  --line-time            keep line time (the default)\n"
               "  --adapter-latency MS   a USB serial adapter between device and host: it holds\n"
               "                         the device's bytes until MS ms after the first of them\n"
               "                         or until 62 are waiting (default 0: no adapter)\n"
               "  --noise BER[:SEED]     flip data bits at this bit-error rate, both directions\n"
               "  --noise-to-device BER[:SEED], --noise-to-host BER[:SEED]  one direction only\n"
               "  --drop RATE[:SEED]     lose whole bytes at this rate, both directions\n"
               "                         (seeds default to 1; the report counts the faults)\n"
               "  --report FILE          write a report at exit and on SIGUSR1\n"
               "  --log FILE             log every chunk received and sent, with phase and rate\n"
               "  -h, --help             print this text and exit\n",
               out);
    // The download receiver and loader option lines follow, in the order in which parse_options
    // offers them unknown options.
    print_download_usage(out);
    print_loader_usage(out);
}

// Options are read left to right, and a later option overrides an earlier one: "--instant
// --line-time" leaves the line paced. value is the next argument, or null after the last one. An
// option consumes it by advancing i.
bool parse_options(int argc, char** argv, Options& options)
{
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        long number = 0;
        // Parses value, requires at least low, stores it and skips the value. "--echo-stop 5" sets
        // 5; "--echo-stop -1" fails because -1 < 0.
        auto need_number = [&](long& target, long low) {
            if (!to_long(value, number) || number < low) {
                std::fprintf(stderr, "orvsim: %s needs a number of at least %ld\n", arg.c_str(), low);
                return false;
            }
            target = number;
            ++i;
            return true;
        };
        // Any next argument is taken, even one that begins with "--": "--name --silent" names the
        // device "--silent".
        auto need_text = [&](std::string& target) {
            if (value == nullptr) {
                std::fprintf(stderr, "orvsim: %s needs a value\n", arg.c_str());
                return false;
            }
            target = value;
            ++i;
            return true;
        };

        if (arg == "--help" || arg == "-h") {
            print_usage(stdout);
            // Exits at once with status 0, so arguments after --help are never checked.
            std::exit(0);
        } else if (arg == "--name") {
            if (!need_text(options.name)) return false;
        } else if (arg == "--version") {
            if (!need_text(options.version)) return false;
        } else if (arg == "--no-name") {
            options.no_name = true;
        } else if (arg == "--version-first") {
            options.version_first = true;
        } else if (arg == "--baud") {
            long rate = 0;
            if (!need_number(rate, 0)) return false;
            options.baud = static_cast<std::uint32_t>(rate);
        } else if (arg == "--silent") {
            options.silent = true;
        } else if (arg == "--no-prompt-after-rate") {
            options.no_prompt_after_rate = true;
        } else if (arg == "--no-serialtest") {
            options.no_serialtest = true;
        } else if (arg == "--echo-change") {
            long from = 0, to = 0;
            const char* colon = value != nullptr ? std::strchr(value, ':') : nullptr;
            // std::string(value, colon) copies the text before the colon. Each side may use any
            // strtol base: "0x0D:0x0A" answers 13 with 10.
            if (colon == nullptr || !to_long(std::string(value, colon).c_str(), from) || !to_long(colon + 1, to) ||
                from < 0 || from > 255 || to < 0 || to > 255) {
                std::fprintf(stderr, "orvsim: --echo-change needs FROM:TO, two byte values\n");
                return false;
            }
            options.echo_change_from = static_cast<int>(from);
            options.echo_change_to = static_cast<int>(to);
            // Neither helper was used here, so the value is skipped by hand.
            ++i;
        } else if (arg == "--echo-stop") {
            if (!need_number(options.echo_stop_after, 0)) return false;
        } else if (arg == "--hangup-after") {
            if (!need_number(options.hangup_after, 0)) return false;
        } else if (arg == "--nul") {
            options.nul = true;
        } else if (arg == "--chatter") {
            options.chatter = true;
        } else if (arg == "--instant") {
            options.instant = true;
        } else if (arg == "--line-time") {
            options.instant = false;
        } else if (arg == "--adapter-latency") {
            if (!need_number(options.adapter_latency_ms, 0)) return false;
            // The zero lower bound was already checked by need_number, so only the top of the 0 to
            // 255 range is tested here.
            if (options.adapter_latency_ms > 255) {
                std::fprintf(stderr, "orvsim: --adapter-latency takes 0 to 255 ms, as an adapter's timer does\n");
                return false;
            }
        } else if (arg == "--noise" || arg == "--noise-to-device" || arg == "--noise-to-host" || arg == "--drop") {
            double rate = 0.0;
            std::uint64_t seed = 1;
            if (!to_noise(value, rate, seed)) {
                std::fprintf(stderr, "orvsim: %s needs RATE[:SEED], a rate from 0 to 1 and a seed\n", arg.c_str());
                return false;
            }
            ++i;
            // --drop sets both directions' drop rate and seed. The noise options set ber and
            // ber_seed for one direction or both: "--noise 0.01 --noise-to-host 0" leaves 0.01
            // toward the device and 0 toward the host.
            if (arg == "--drop") {
                options.to_device.drop = options.to_host.drop = rate;
                options.to_device.drop_seed = options.to_host.drop_seed = seed;
            } else {
                if (arg != "--noise-to-host") {
                    options.to_device.ber = rate;
                    options.to_device.ber_seed = seed;
                }
                if (arg != "--noise-to-device") {
                    options.to_host.ber = rate;
                    options.to_host.ber_seed = seed;
                }
            }
        } else if (arg == "--report") {
            if (!need_text(options.report_path)) return false;
        } else if (arg == "--log") {
            if (!need_text(options.log_path)) return false;
        } else {
            // The download receiver is asked first and the loader only if it returned 0. A -1 from
            // either has already printed its message.
            int used = parse_download_option(argc, argv, i, options.download);
            if (used == 0) used = parse_loader_option(argc, argv, i, options.loader);
            if (used < 0) return false;
            if (used == 0) {
                std::fprintf(stderr, "orvsim: unknown option %s (see --help)\n", arg.c_str());
                return false;
            }
            // The loop's own ++i counts one argument, so i moves by used - 1 here. An option with
            // a value (used 2) moves i by 1 here and 1 in the loop.
            i += used - 1;
        }
    }
    return true;
}

int run(const Options& options)
{
    // The ending and report signals are held back except inside the waits, where ppoll
    // lets them in; so no signal is ever lost between a check and a wait.
    sigset_t held;
    sigemptyset(&held);
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGUSR1}) sigaddset(&held, sig);
    // The handlers are installed after the mask is set, so a signal that arrives in between stays
    // pending and is not lost.
    sigprocmask(SIG_BLOCK, &held, nullptr);
    struct sigaction stop {};
    stop.sa_handler = on_stop;
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaction(sig, &stop, nullptr);
    struct sigaction report {};
    report.sa_handler = on_report;
    sigaction(SIGUSR1, &report, nullptr);
    // A write to a pipe or socket with no reader then fails with EPIPE instead of ending orvsim.
    std::signal(SIGPIPE, SIG_IGN);

    // Line time is kept by short sleeps, one character time (0.17 ms at 57600) apart: the
    // default timer slack of 50 us would add a third to every one of them.
    if (!options.instant) prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);

    Device device(options);
    // Status 2, as for a bad command line. Nothing has reached standard output yet, so the first
    // line a caller reads is always the slave path.
    if (!device.open()) return 2;
    std::printf("%s\n", device.slave_path().c_str());
    // Standard output may be a pipe and so fully buffered; without the flush, the waiting caller
    // would not get the path until exit.
    std::fflush(stdout);

    // A device without firmware has only its loader until an update completes.
    if (options.loader.no_firmware) {
        // The phase is set before the loader starts so that the log names it. false tells
        // run_loader that it was entered at start, not by "reset"; the interpreter takes over when
        // it returns.
        device.set_phase("loader");
        run_loader(device, false);
    }
    run_interpreter(device);

    if (!options.report_path.empty()) {
        // The flag that SIGUSR1 sets is raised here, so the final report goes through the same
        // call as an on-demand one.
        Device::report_requested = 1;
        device.write_report_if_requested();
    }
    // Status 0 once the line was opened, whether orvsim ended on a signal or a hang-up.
    return 0;
}

}  // namespace orvsim
