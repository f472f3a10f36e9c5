#include "shell/commands.h"

#include <cstring>

#include "angles/angles.h"
#include "config/config_file.h"
#include "config/config_record.h"
#include "download/download.h"
#include "firmware/firmware.h"
#include "rules/rules.h"
#include "serial/serial_port.h"
#include "shell/connection.h"
#include "shell/serial_test.h"
#include "text/line_input.h"
#include "text/numbers.h"
#include "text/tokenizer.h"

const char version_text[] = "Version 2.3";

const CommandEntry command_table[17] = {
    {1, CMD_HELP, "help", "", "Displays this summary (alias ?)"},
    {0, CMD_HELP, "?", "", "Displays this summary"},
    {1, CMD_REPEAT, ".", "", "Repeats the previous command"},
    {1, CMD_ANGLES, "angles", "", "Displays the Angles format used for Lat and Lon"},
    {1, CMD_BAUD, "baud", "baud", "Changes the baud rates on host and Orvandelle\n\t\t\t\tonce connected. Default [ ]"},
    {1, CMD_CONFIGURE, "configure", "file_name", "Reads a Configuration file"},
    {1, CMD_DCONFIGURE, "dconfigure", "", "Displays the Configuration"},
    {1, CMD_RULES, "rules", "file_name", "Reads a Rules file"},
    {1, CMD_DRULES, "drules", "", "Displays the Rules"},
    {1, CMD_CONNECT, "connect", "com_port [baud]",
     "Connect to Orvandelle at optional baud\n\t\t\t\t(8 bits No Parity 1 Stop)"},
    {1, CMD_DISCONNECT, "disconnect", "", "Disconnect from the Orvandelle"},
    {1, CMD_DOWNLOAD, "download", "", "Download Configuration and Rules to Orvandelle"},
    {1, CMD_FIRMWARE, "firmware", "com_port file_name", "Update Orvandelle firmware from firmware file"},
    {1, CMD_SERIALTEST, "serialtest", "iterations", "Serial data test for the specified iterations"},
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
    std::printf("\n\t\tCommand Summary:\n%-10s %-20s %s\n", "Command", "Arguments", "Comments");
    for (const CommandEntry& row : command_table) {
        if (row.shown_in_help == 0) continue;
        std::printf("%-10s %-20s %s\n", row.name, row.args, row.comment);
        if (row.code != CMD_BAUD) continue;
        std::printf("%-10s Valid Baud Rates:\t", "");
        std::uint32_t preferred = default_baud();
        for (std::int32_t rate : valid_bauds) {
            if (static_cast<std::uint32_t>(rate) == preferred)
                std::printf("[%ld] ", static_cast<long>(rate));
            else
                std::printf("%ld ", static_cast<long>(rate));
        }
        std::fputs("\n\n", stdout);
    }
}

namespace {

constexpr char number_separators[] = ", \t";
constexpr char file_name_separators[] = ",\t";

// The port argument of connect and firmware into name: "COM<n>", or a device path where the
// platform takes one (an argument beginning with '/'). False after the message saying that
// it is missing or invalid.
bool take_port(Tokenizer& tok, const char* missing_message, char (&name)[sizeof connection.port_name])
{
    const char* port_arg = tok.next(number_separators);
    if (port_arg == nullptr) {
        std::fputs(missing_message, stdout);
        return false;
    }
    if (port_arg[0] == '/' && accepts_device_paths()) {
        // A command line is shorter than the name's room; a cut path would open another device.
        if (std::strlen(port_arg) >= sizeof name) {
            std::printf("\a\aError: device path too long: %s\n", port_arg);
            return false;
        }
        std::snprintf(name, sizeof name, "%s", port_arg);
        return true;
    }
    int port = parse_port_number(port_arg);
    if (port < 1) {
        std::printf("\a\aError: invalid COM port number (1..%d): %s\n", MAX_COM_PORT, port_arg);
        return false;
    }
    std::snprintf(name, sizeof name, "COM%d", port);
    return true;
}

void run_connect(Tokenizer& tok)
{
    if (connection.connected == 1) {
        std::fputs("\a\aError: already Connected!\n", stdout);
        return;
    }
    char port[sizeof connection.port_name];
    if (!take_port(tok, "\a\aError: missing argument: com_port\n", port)) return;
    const char* baud_arg = tok.next(number_separators);
    std::int32_t rate = baud_arg != nullptr ? to_int_dec(baud_arg) : static_cast<std::int32_t>(default_baud());
    connection.baud = rate;
    if (!is_valid_baud(rate)) {
        std::printf("\a\aError: invalid baud rate: %d\n", rate);
        return;
    }
    std::snprintf(connection.port_name, sizeof connection.port_name, "%s", port);
    connect_device(rate, 0);
}

void run_firmware(Tokenizer& tok)
{
    if (connection.connected == 1) {
        std::fputs("\a\aError: already Connected, Disconnect first!\n", stdout);
        return;
    }
    char port[sizeof connection.port_name];
    if (!take_port(tok, "\a\aError: missing arguments: com_port file_name\n", port)) return;
    const char* name = tok.next(file_name_separators);
    if (name == nullptr) {
        std::fputs("\a\aError: missing argument: file_name\n", stdout);
        return;
    }
    char file_name[256];
    std::snprintf(file_name, sizeof file_name, "%s", name);
    firmware_command(port, file_name);
}

// Runs one command; returns false when the command ends the program.
bool dispatch(std::int32_t code, Tokenizer& tok)
{
    switch (code) {
    case CMD_HELP:
        print_help();
        break;
    case CMD_ANGLES:
        std::printf("%s\n", angles_help);
        break;
    case CMD_DCONFIGURE:
        conf_display();
        break;
    case CMD_DRULES:
        rules_display();
        break;
    case CMD_CONFIGURE:
    case CMD_RULES: {
        const char* name = tok.next(file_name_separators);
        if (name == nullptr) {
            std::fputs("\a\aError: missing argument: file_name\n", stdout);
        } else if (code == CMD_CONFIGURE) {
            if (conf_process(name) != 0) std::fputs("\a\aError: Configuration processing failed\n", stdout);
        } else {
            if (rules_process(name) != 0) std::fputs("\a\aError: Rule processing failed\n", stdout);
        }
        break;
    }
    case CMD_CONNECT:
        run_connect(tok);
        break;
    case CMD_DISCONNECT:
        if (connection.connected != 1)
            std::fputs("\a\aError: not Connected!\n", stdout);
        else
            disconnect_device();
        break;
    case CMD_BAUD:
        if (connection.connected != 1) {
            std::fputs("\a\aError: must be Connected before changing the Baud!\n", stdout);
        } else if (const char* arg = tok.next(number_separators); arg == nullptr) {
            std::fputs("\a\aError: missing argument: baud\n", stdout);
        } else {
            change_baud(arg);
        }
        break;
    case CMD_SERIALTEST:
        if (connection.connected != 1) {
            std::fputs("\a\aError: not Connected!\n", stdout);
        } else if (const char* arg = tok.next(number_separators); arg == nullptr) {
            std::fputs("\a\aError: missing argument: iteration\n", stdout);
        } else {
            serial_test(arg);
        }
        break;
    case CMD_DOWNLOAD:
        if (connection.connected != 1)
            std::fputs("\a\aError: not Connected!\n", stdout);
        else
            download_command();
        break;
    case CMD_FIRMWARE:
        run_firmware(tok);
        break;
    case CMD_REPEAT:
        // Only a line such as " ." gets here (a line beginning with '.' was replaced by
        // the previous line): with nothing to repeat it re-prompts silently.
        break;
    case CMD_EXIT:
        return false;
    default:
        std::printf("\a\aInternal Error: command %d is invalid!\n", code);
        break;
    }
    return true;
}

}  // namespace

int run_command_loop(std::FILE* in)
{
    char line[256];
    char previous[256] = "";
    for (;;) {
        std::fputs("Command> ", stdout);
        if (read_piece(in, line, sizeof line) < 0) {
            std::fputs("\n", stdout);
            return 1;
        }
        if (line[0] == '\n') continue;
        strip_line_end(line);

        // "." repeats the previous line; anything else becomes the previous line as typed.
        if (line[0] == '.')
            std::memcpy(line, previous, sizeof line);
        else
            std::memcpy(previous, line, sizeof previous);

        Tokenizer tok(line);
        const char* word = tok.next(", \t");
        if (word == nullptr) continue;

        int row = find_command(word);
        if (row == MATCH_NONE) {
            std::printf("\a\aError: unknown command: %s\n", word);
        } else if (row == MATCH_AMBIGUOUS) {
            std::printf("\a\aError: ambiguous command: %s\n", word);
        } else if (!dispatch(command_table[row].code, tok)) {
            return 0;
        }
    }
}
