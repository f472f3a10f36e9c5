#include "shell/commands.h"

#include <cstring>

#include "angles/angles.h"
#include "config/config_file.h"
#include "config/config_record.h"
#include "console/console.h"
#include "download/download.h"
#include "firmware/firmware.h"
#include "rules/rules.h"
#include "serial/serial_port.h"
#include "shell/connection.h"
#include "shell/serial_test.h"
#include "shell/session.h"
#include "text/line_input.h"
#include "text/numbers.h"
#include "text/tokenizer.h"

namespace orvhost {

const char version_text[] = "Version " ORVHOST_VERSION;

constexpr char not_connected[] = "\a\aError: not Connected!\n";

const CommandEntry command_table[17] = {
    {1, CMD_HELP, "help", "", "Displays this summary (alias ?)"},
    {0, CMD_HELP, "?", "", "Displays this summary"},
    {1, CMD_REPEAT, ".", "", "Repeats the previous command"},
    {1, CMD_ANGLES, "angles", "", "Displays the Angles format used for Lat and Lon"},
    {1, CMD_BAUD, "baud", "baud", "Changes the baud rates on host and Orvandelle\n\t\t\t\tonce connected. Default [ ]",
     Link::connected, "\a\aError: must be Connected before changing the Baud!\n"},
    {1, CMD_CONFIGURE, "configure", "file_name", "Reads a Configuration file"},
    {1, CMD_DCONFIGURE, "dconfigure", "", "Displays the Configuration"},
    {1, CMD_RULES, "rules", "file_name", "Reads a Rules file"},
    {1, CMD_DRULES, "drules", "", "Displays the Rules"},
    {1, CMD_CONNECT, "connect", "com_port [baud]",
     "Connect to Orvandelle at optional baud\n\t\t\t\t(8 bits No Parity 1 Stop)", Link::disconnected,
     "\a\aError: already Connected!\n"},
    {1, CMD_DISCONNECT, "disconnect", "", "Disconnect from the Orvandelle", Link::connected, not_connected},
    {1, CMD_DOWNLOAD, "download", "", "Download Configuration and Rules to Orvandelle", Link::connected,
     not_connected},
    {1, CMD_FIRMWARE, "firmware", "com_port file_name", "Update Orvandelle firmware from firmware file",
     Link::disconnected, "\a\aError: already Connected, Disconnect first!\n"},
    {1, CMD_SERIALTEST, "serialtest", "iterations", "Serial data test for the specified iterations",
     Link::connected, not_connected},
    {1, CMD_EXIT, "exit", "", "Exits this program (aliases quit, x)"},
    {0, CMD_EXIT, "quit", "", "Same as exit"},
    {0, CMD_EXIT, "x", "", "Same as exit"},
};

int find_command(const char* word)
{
    return match_word(word, command_table, [](const CommandEntry& row) { return row.name; });
}

void print_help()
{
    out_printf("\n\t\tCommand Summary:\n%-10s %-20s %s\n", "Command", "Arguments", "Comments");
    for (const CommandEntry& row : command_table) {
        if (row.shown_in_help == 0) continue;
        out_printf("%-10s %-20s %s\n", row.name, row.args, row.comment);
        if (row.code != CMD_BAUD) continue;
        out_printf("%-10s Valid Baud Rates:\t", "");
        std::uint32_t preferred = default_baud();
        for (std::int32_t rate : valid_bauds) {
            if (static_cast<std::uint32_t>(rate) == preferred)
                out_printf("[%ld] ", static_cast<long>(rate));
            else
                out_printf("%ld ", static_cast<long>(rate));
        }
        out_puts("\n\n");
    }
}

namespace {

constexpr char number_separators[] = ", \t";
constexpr char file_name_separators[] = ",\t";

// The port argument of connect and firmware into name: "COM<n>", or a device path where the
// platform takes one (an argument beginning with '/'). False after the message saying that
// it is missing or invalid.
bool take_port(Tokenizer& tok, const char* missing_message, char (&name)[SESSION_PORT_NAME_BYTES])
{
    const char* port_arg = tok.next(number_separators);
    if (port_arg == nullptr) {
        out_puts(missing_message);
        return false;
    }
    if (port_arg[0] == '/' && accepts_device_paths()) {
        // A command line is shorter than the name's room; a cut path would open another device.
        if (std::strlen(port_arg) >= sizeof name) {
            out_printf("\a\aError: device path too long: %s\n", port_arg);
            return false;
        }
        std::snprintf(name, sizeof name, "%s", port_arg);
        return true;
    }
    int port = parse_port_number(port_arg);
    if (port < 1) {
        out_printf("\a\aError: invalid COM port number (1..%d): %s\n", MAX_COM_PORT, port_arg);
        return false;
    }
    std::snprintf(name, sizeof name, "COM%d", port);
    return true;
}

// The firmware update opens the port itself, outside a connection: the session still
// records the port and rate it used, as connect would.
void record_port_use(const char* port, std::int32_t rate)
{
    session_set_port(port);
    session_set_baud(rate);
}

constexpr FirmwareSession firmware_session{record_port_use, session_end};

// What a command came to, for the loop: -e ends the program at the first failure.
enum class Outcome { done, failed, exit };

// The status of the command running, for the observer: its own result where it returns one.
int command_status = 0;

Outcome outcome_of(int status)
{
    command_status = status;
    return status == 0 ? Outcome::done : Outcome::failed;
}

Outcome run_connect(Tokenizer& tok)
{
    char port[SESSION_PORT_NAME_BYTES];
    if (!take_port(tok, "\a\aError: missing argument: com_port\n", port)) return Outcome::failed;
    const char* baud_arg = tok.next(number_separators);
    std::int32_t rate = baud_arg != nullptr ? to_int_dec(baud_arg) : static_cast<std::int32_t>(default_baud());
    session_set_baud(rate);
    if (!is_valid_baud(rate)) {
        out_printf("\a\aError: invalid baud rate: %d\n", rate);
        return Outcome::failed;
    }
    session_set_port(port);
    return outcome_of(connect_device(rate, 0));
}

Outcome run_firmware(Tokenizer& tok)
{
    char port[SESSION_PORT_NAME_BYTES];
    if (!take_port(tok, "\a\aError: missing arguments: com_port file_name\n", port)) return Outcome::failed;
    const char* name = tok.next(file_name_separators);
    if (name == nullptr) {
        out_puts("\a\aError: missing argument: file_name\n");
        return Outcome::failed;
    }
    char file_name[256];
    std::snprintf(file_name, sizeof file_name, "%s", name);
    return outcome_of(firmware_command(port, file_name, firmware_session));
}

// True when the session is as the command's row asks; else the row's refusal is printed.
bool link_met(const CommandEntry& row)
{
    bool met = row.link == Link::any || session_connected() == (row.link == Link::connected);
    if (!met) out_puts(row.refusal);
    return met;
}

// Runs one command. A command fails when it reports an error, refuses its arguments, or
// is answered no; what it prints is the same either way.
Outcome dispatch(const CommandEntry& row, Tokenizer& tok)
{
    if (!link_met(row)) return Outcome::failed;
    const std::int32_t code = row.code;
    switch (code) {
    case CMD_HELP:
        print_help();
        break;
    case CMD_ANGLES:
        out_printf("%s\n", angles_help);
        break;
    case CMD_DCONFIGURE:
        conf_display(config_wire_image());
        break;
    case CMD_DRULES:
        rules_display();
        break;
    case CMD_CONFIGURE:
    case CMD_RULES: {
        const char* name = tok.next(file_name_separators);
        if (name == nullptr) {
            out_puts("\a\aError: missing argument: file_name\n");
            return Outcome::failed;
        }
        if (code == CMD_CONFIGURE) {
            // A file that fails part-way leaves the defaults and its first lines, and the
            // flag of an earlier file that was read whole: only the record tells.
            const ConfigRecord before = current_config;
            int rc = conf_process(name);
            session_note_load(LoadKind::config, name, rc == 0,
                              std::memcmp(&before, &current_config, sizeof before) != 0);
            if (rc == 0) break;
            out_puts("\a\aError: Configuration processing failed\n");
            return outcome_of(rc);
        }
        int rc = rules_process(name);
        session_note_load(LoadKind::rules, name, rc == 0, !rules_ready());
        if (rc == 0) break;
        out_puts("\a\aError: Rule processing failed\n");
        return outcome_of(rc);
    }
    case CMD_CONNECT:
        return run_connect(tok);
    case CMD_DISCONNECT:
        session_end();
        break;
    case CMD_BAUD:
        if (const char* arg = tok.next(number_separators); arg == nullptr) {
            out_puts("\a\aError: missing argument: baud\n");
            return Outcome::failed;
        } else {
            return outcome_of(change_baud(arg));
        }
    case CMD_SERIALTEST:
        if (const char* arg = tok.next(number_separators); arg == nullptr) {
            out_puts("\a\aError: missing argument: iteration\n");
            return Outcome::failed;
        } else {
            return outcome_of(serial_test(arg));
        }
    case CMD_DOWNLOAD:
        return outcome_of(download_command(DownloadSession{session_port(), session_end}));
    case CMD_FIRMWARE:
        return run_firmware(tok);
    case CMD_REPEAT:
        // Only a line such as " ." gets here (a line beginning with '.' was replaced by
        // the previous line): with nothing to repeat it re-prompts silently.
        break;
    case CMD_EXIT:
        return Outcome::exit;
    default:
        out_printf("\a\aInternal Error: command %d is invalid!\n", code);
        return Outcome::failed;
    }
    return Outcome::done;
}

}  // namespace

namespace {

// After a piece that filled the line buffer: reads up to the line end. True when more than
// the line end followed, so that the piece was not the whole line.
bool rest_of_line_dropped(std::FILE* in)
{
    int c = std::getc(in);
    if (c == '\r') {
        int next = std::getc(in);
        if (next == '\n' || next == EOF) return false;
        c = next;
    }
    if (c == '\n' || c == EOF) return false;
    while (c != '\n' && c != EOF) c = std::getc(in);
    return true;
}

// The loop itself; its caller makes in the input source of the questions.
int command_loop(std::FILE* in, const SessionMode& mode)
{
    SessionObserver* observer = mode.observer;
    char line[command_line_max + 1];
    char previous[command_line_max + 1] = "";
    for (;;) {
        out_puts("Command> ");
        if (observer != nullptr) observer->ready();
        int got = read_piece(in, line, sizeof line);
        if (got < 0) {
            out_puts("\n");
            // With -e, reaching the end of input means that every command succeeded.
            return mode.exit_on_error ? 0 : 1;
        }
        echo_input(line, static_cast<std::size_t>(got));
        Outcome outcome = Outcome::done;
        const char* command = "";
        command_status = 0;
        if (mode.whole_lines_only && got == command_line_max && line[got - 1] != '\n' &&
            rest_of_line_dropped(in)) {
            out_printf("\a\aError: command line longer than %d characters: not run\n", command_line_max);
            outcome = Outcome::failed;
        } else if (line[0] != '\n') {            strip_line_end(line);

            // "." repeats the previous line; anything else becomes the previous line as typed.
            if (line[0] == '.')
                std::memcpy(line, previous, sizeof line);
            else
                std::memcpy(previous, line, sizeof previous);

            Tokenizer tok(line);
            if (const char* word = tok.next(", \t"); word != nullptr) {
                int row = find_command(word);
                outcome = Outcome::failed;
                if (row == MATCH_NONE)
                    out_printf("\a\aError: unknown command: %s\n", word);
                else if (row == MATCH_AMBIGUOUS)
                    out_printf("\a\aError: ambiguous command: %s\n", word);
                else {
                    command = command_table[row].name;
                    outcome = dispatch(command_table[row], tok);
                }
            }
        }
        if (outcome == Outcome::failed && command_status == 0) command_status = 1;
        if (observer != nullptr) observer->line_done(command, command_status, outcome == Outcome::failed);
        if (outcome == Outcome::exit) return 0;
        if (outcome == Outcome::failed && mode.exit_on_error) return 2;
    }
}

}  // namespace

int run_command_loop(std::FILE* in, const SessionMode& mode)
{
    // Restored however the loop ends: a test's fatal handler may throw out of it.
    struct InputScope {
        std::FILE* outer;
        ~InputScope() { set_console_input(outer); }
    } scope{set_console_input(in)};
    return command_loop(in, mode);
}

}  // namespace orvhost
