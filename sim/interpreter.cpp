// The device's command interpreter: its prompt, its identification, the host-rate command
// and the serial echo test; "download" and "reset" hand the line to the other two faces.
#include <cstdlib>
#include <string>

#include "orvsim.h"

namespace orvsim {

namespace {

constexpr char PROMPT[] = "Orvand> ";
constexpr int INTERRUPT = 0x03;
// While chattering, each 5 ms read that times out sends one numbered log line, so the chatter runs
// until a Control-C arrives.
constexpr int CHATTER_MS = 5;  // one chatter line this often
// Rates the device's host port can run at.
constexpr std::uint32_t host_rates[] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};

class Interpreter {
public:
    explicit Interpreter(Device& device) : dev_(device), opt_(device.options()) {}

    void run()
    {
        std::string line;
        // Lets CR LF count as one line end: an LF right after a CR is dropped, so "version\r\n"
        // runs the command once and not also an empty line that would send a second prompt.
        bool after_cr = false;
        bool chattering = opt_.chatter;
        long chatter_lines = 0;
        while (!dev_.stopping()) {
            int c = dev_.read_byte(chattering ? CHATTER_MS : -1);
            if (c < 0) {
                if (chattering) dev_.send_text("log line " + std::to_string(++chatter_lines) + "\r\n");
                continue;
            }
            // With the silent option the interpreter still drains the line but acts on nothing,
            // Control-C included.
            if (opt_.silent) continue;
            if (c == INTERRUPT) {
                // Control-C ends whatever was being typed, and the chatter.
                if (chattering) dev_.report().add("interpreter", "chatter lines: " + std::to_string(chatter_lines));
                chattering = false;
                line.clear();
                dev_.report().add("interpreter", "interrupt");
                after_cr = false;
                continue;
            }
            if (c == '\n' && after_cr) {
                after_cr = false;
                continue;
            }
            after_cr = (c == '\r');
            if (c == '\r' || c == '\n') {
                command(line);
                line.clear();
            } else if (line.size() < 255) {
                line += static_cast<char>(c);
            }
        }
    }

private:
    // Spaces and tabs are trimmed at both ends, so "  version\t" matches "version".
    void command(std::string line)
    {
        while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.pop_back();
        std::size_t start = line.find_first_not_of(" \t");
        line = start == std::string::npos ? "" : line.substr(start);
        dev_.report().add("interpreter", "command: " + line);

        if (line.empty()) {
            if (!prompt_muted_) dev_.send_text(std::string("\r\n") + PROMPT);
        } else if (line == "version") {
            identify();
        } else if (line.compare(0, 5, "host ") == 0) {
            host_rate(line.substr(5));
        } else if (line == "serialtest") {
            serial_test();
        } else if (line == "download") {
            // Download and reset take the line over until they return; the phase is set around
            // each call so the interpreter resumes afterwards.
            dev_.set_phase("download");
            run_download_receiver(dev_);
            dev_.set_phase("interpreter");
        } else if (line == "reset") {
            dev_.set_phase("loader");
            run_loader(dev_);
            dev_.set_phase("interpreter");
        } else {
            dev_.send_text("\r\nUnknown command: " + line + "\r\n" + PROMPT);
        }
    }

    void identify()
    {
        std::string name_line = opt_.no_name ? "T-Span packet radio\r\n" : opt_.name + " T-Span packet radio\r\n";
        std::string version_line = "Version " + opt_.version + "\r\n";
        std::string text = opt_.version_first ? version_line + name_line : name_line + version_line;
        dev_.send_text("\r\n" + text + PROMPT);
    }

    void host_rate(const std::string& argument)
    {
        // No end check: "9600x" reads as 9600 and is accepted, while text that is not a number
        // gives 0, which matches no rate and draws "Invalid baud rate".
        long rate = std::strtol(argument.c_str(), nullptr, 10);
        for (std::uint32_t valid : host_rates) {
            if (rate != static_cast<long>(valid)) continue;
            // The confirmation still goes out at the old rate; then the port switches.
            dev_.send_text("\r\nHost baud rate " + std::to_string(valid) + "\r\n");
            dev_.set_rate(valid);
            dev_.report().add("interpreter", "rate: " + std::to_string(valid));
            // An accepted rate sends no prompt; with this option the mute also holds for every
            // later empty line for as long as this interpreter runs.
            if (opt_.no_prompt_after_rate) prompt_muted_ = true;
            return;
        }
        dev_.send_text("\r\nInvalid baud rate: " + argument + "\r\n" + PROMPT);
    }

    void serial_test()
    {
        if (opt_.no_serialtest) {
            dev_.send_text(std::string("\r\nUnknown command: serialtest\r\n") + PROMPT);
            return;
        }
        dev_.send_text("\r\nBegin serial test: end with <ctrl>-c\r\n");
        long echoed = 0;
        bool ended = false;
        while (!dev_.stopping()) {
            int c = dev_.read_byte(-1);
            if (c < 0) continue;
            if (c == INTERRUPT) {
                ended = true;
                break;
            }
            // A negative limit never applies; with a limit of 3, bytes from the fourth on are read
            // but not echoed, and Control-C still ends the test.
            if (opt_.echo_stop_after >= 0 && echoed >= opt_.echo_stop_after) continue;
            std::uint8_t back = static_cast<std::uint8_t>(c);
            if (c == opt_.echo_change_from) back = static_cast<std::uint8_t>(opt_.echo_change_to);
            dev_.send_text(std::string(1, static_cast<char>(back)));
            ++echoed;
        }
        dev_.report().add("interpreter", "serialtest echoed: " + std::to_string(echoed));
        // The prompt goes out only after Control-C; when the device is stopping, just the echo
        // count is reported.
        if (ended) {
            dev_.report().add("interpreter", "serialtest ended");
            dev_.send_text(std::string("\r\n") + PROMPT);
        }
    }

    Device& dev_;
    const Options& opt_;
    bool prompt_muted_ = false;
};

}  // namespace

void run_interpreter(Device& device)
{
    // The phase is set before the loop, so reports made on the way in are filed under
    // "interpreter".
    device.set_phase("interpreter");
    Interpreter(device).run();
}

}  // namespace orvsim
