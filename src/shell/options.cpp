/*
 * Turns the command line into an Options record and prints the usage and version texts.
 * option_table drives all of it: parse_options finds a row by long name (find_long) or short
 * letter (find_short), gathers its argument and passes the row's id to apply, which sets the
 * matching Options field. --help and --version end the parse at once. Once every argument is read,
 * the workbench options are checked against --web and the port text is converted by parse_port.
 * print_usage walks the same table, so a row without help text is never listed.
 */
#include "shell/options.h"

#include <cstring>
#include <string_view>

#include "console/console.h"

namespace orvhost {

#ifndef ORVHOST_VERSION
#error "the build passes ORVHOST_VERSION, the project version"
#endif

namespace {

enum class OptionId { help, version, list_ports, trace, exit_on_error, echo, web, web_port, web_dir, open, session_child };

// One row of option_table. arg_name decides whether the parser takes an argument, and id is what
// apply switches on.
struct OptionSpec {
    char short_name;       // 0: long form only
    const char* long_name;
    const char* arg_name;  // nullptr: takes no argument
    OptionId id;
    const char* help;      // a '\n' continues the text on the next line, under the first;
                           // nullptr: an internal option, not in --help and never shortened
    bool optional_arg = false;  // the argument may only follow as "--name=VALUE", or be left out
};

// Rows are listed by print_usage in this order. find_long returns an exact name at once, before
// any prefix is weighed.
constexpr OptionSpec option_table[] = {
    {'h', "help", nullptr, OptionId::help, "show this help and exit"},
    {'V', "version", nullptr, OptionId::version, "show the version and build information and exit"},
    {0, "list-ports", nullptr, OptionId::list_ports, "list the serial ports present and exit"},
    {0, "trace", "FILE", OptionId::trace,
     "write a line to FILE for every event on the port\n"
     "(by default to the file named by ORVHOST_TRACE)"},
    {'e', "exit-on-error", nullptr, OptionId::exit_on_error,
     "end with status 2 at the first command that fails,\n"
     "and with status 0 at the end of input"},
    {0, "echo", nullptr, OptionId::echo,
     "show each line read after its prompt when standard\n"
     "input is not a terminal, so that the output of a\n"
     "script reads like the session"},
    {0, "web", nullptr, OptionId::web,
     "serve the workbench, orvhost in the browser, on\n"
     "127.0.0.1 and print its address"},
    {0, "web-port", "N", OptionId::web_port, "with --web: listen on port N (else any free one)"},
    {0, "web-dir", "DIR", OptionId::web_dir,
     "with --web: the folder of the files the workbench\n"
     "shows (else the current folder)"},
    {0, "open", nullptr, OptionId::open, "with --web: also open the address in the browser"},
    // The workbench's device session; see Options::session_child.
    {0, "session-child", "CHANNEL", OptionId::session_child, nullptr, true},
};

// A port number for --web-port: decimal digits only, 0 to 65535.
bool parse_port(const char* text, unsigned& out)
{
    unsigned long value = 0;
    if (*text == '\0') return false;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return false;
        value = value * 10 + static_cast<unsigned long>(*p - '0');
        // The limit is tested after each digit, so the value never grows past 65535 * 10 + 9.
        // "65536" fails at its last digit, and "007" gives 7.
        if (value > 65535) return false;
    }
    out = static_cast<unsigned>(value);
    return true;
}

// Returns true when the option ends the parse.
bool apply(Options& options, OptionId id, const char* arg)
{
    // A true result makes parse_options return before reading the remaining arguments and before
    // its --web checks. So "-h --bogus" gives help with no error.
    switch (id) {
    case OptionId::help:
        options.help = true;
        return true;
    case OptionId::version:
        options.version = true;
        return true;
    case OptionId::list_ports:
        options.list_ports = true;
        break;
    case OptionId::trace:
        options.trace_given = true;
        options.trace_file = arg;
        break;
    case OptionId::exit_on_error:
        options.exit_on_error = true;
        break;
    case OptionId::echo:
        options.echo = true;
        break;
    case OptionId::web:
        options.web = true;
        break;
    case OptionId::web_port:
        options.web_port_text = arg;
        break;
    case OptionId::web_dir:
        options.web_dir = arg;
        break;
    case OptionId::open:
        options.open_browser = true;
        break;
    case OptionId::session_child:
        options.session_child = true;
        // Without "=CHANNEL" the child still starts, with an empty channel.
        options.session_channel = arg != nullptr ? arg : "";
        break;
    }
    return false;
}

// Appended piece by piece: g++ 12 warns falsely (-Wrestrict) about chains of string +.
std::string quoted(std::string_view text, std::string_view prefix = "")
{
    // quoted("trace", "--") gives '--trace', quotes included.
    std::string out(1, '\'');
    out.append(prefix);
    out.append(text);
    out += '\'';
    return out;
}

// The table row a long option names: an exact name, or a beginning that fits one name.
// nullptr with error set when there is none or more than one.
const OptionSpec* find_long(std::string_view name, std::string& error)
{
    // candidates collects " '--name'" for each prefix match, so the ambiguity message can list
    // them all.
    const OptionSpec* found = nullptr;
    std::string candidates;
    int matches = 0;
    for (const OptionSpec& spec : option_table) {
        std::string_view full = spec.long_name;
        if (full == name) return &spec;
        // A row without help is found only by its exact name, never by a shortened one.
        if (spec.help == nullptr) continue;
        // "--we" is a prefix of web, web-port and web-dir, so it is ambiguous. An empty name (from
        // "--=x") matches no prefix and is reported as unrecognized.
        if (!name.empty() && full.substr(0, name.size()) == name) {
            found = &spec;
            ++matches;
            candidates += ' ';
            candidates += quoted(full, "--");
        }
    }
    if (matches == 1) return found;
    if (matches == 0)
        error = "unrecognized option " + quoted(name, "--");
    else
        error = "option " + quoted(name, "--") + " is ambiguous; possibilities:" + candidates;
    return nullptr;
}

const OptionSpec* find_short(char c)
{
    for (const OptionSpec& spec : option_table) {
        // The non-zero test keeps long-only rows, whose short_name is 0, out of the search.
        if (spec.short_name != 0 && spec.short_name == c) return &spec;
    }
    return nullptr;
}

}  // namespace

ParsedOptions parse_options(int argc, const char* const* argv)
{
    ParsedOptions result;
    Options& options = result.options;
    bool options_ended = false;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        // A lone "-", a word without a dash, or anything after "--" is an error. So "--" ends the
        // options, yet nothing may follow it.
        if (options_ended || arg.size() < 2 || arg[0] != '-') {
            result.error = "unexpected argument " + quoted(arg) + " (orvhost takes options only)";
            return result;
        }
        if (arg == "--") {
            options_ended = true;
            continue;
        }

        if (arg[1] == '-') {
            std::string_view body = arg.substr(2);
            std::size_t eq = body.find('=');
            std::string_view name = body.substr(0, eq);
            // find_long has already set result.error when it returns nullptr.
            const OptionSpec* spec = find_long(name, result.error);
            if (spec == nullptr) return result;
            std::string shown = quoted(spec->long_name, "--");
            const char* value = nullptr;
            if (spec->arg_name == nullptr) {
                if (eq != std::string_view::npos) {
                    result.error = "option " + shown + " doesn't allow an argument";
                    return result;
                }
            } else if (eq != std::string_view::npos) {
                // The value points into argv just past the '='. "--trace=" yields an empty value,
                // which the test below rejects.
                value = argv[i] + 2 + eq + 1;
            } else if (spec->optional_arg) {
                if (apply(options, spec->id, nullptr)) return result;
                continue;
            } else if (i + 1 < argc) {
                // The next entry is taken as the value even when it begins with '-'. So "--trace
                // -e" traces into a file named "-e".
                value = argv[++i];
            }
            // An argument-taking option left at the end of argv reaches here with nullptr and is
            // refused.
            if (spec->arg_name != nullptr && (value == nullptr || *value == '\0')) {
                result.error = "option " + shown + " requires an argument";
                return result;
            }
            if (apply(options, spec->id, value)) return result;
            continue;
        }

        // A bundle of short options; one that takes an argument takes the rest of the
        // bundle, or the next argument.
        for (std::size_t k = 1; k < arg.size(); ++k) {
            // Each letter of a bundle such as "-eh" is applied in turn. Here 'e' sets
            // exit_on_error, then 'h' ends the parse.
            const OptionSpec* spec = find_short(arg[k]);
            if (spec == nullptr) {
                result.error = "invalid option -- " + quoted(arg.substr(k, 1));
                return result;
            }
            const char* value = nullptr;
            if (spec->arg_name != nullptr) {
                if (k + 1 < arg.size())
                    value = argv[i] + k + 1;
                else if (i + 1 < argc)
                    value = argv[++i];
                if (value == nullptr || *value == '\0') {
                    result.error = "option requires an argument -- " + quoted(arg.substr(k, 1));
                    return result;
                }
            }
            if (apply(options, spec->id, value)) return result;
            // Once a letter has taken a value, the rest of the bundle belonged to that value, so
            // no more letters are read.
            if (value != nullptr) break;
        }
    }
    // The workbench's options mean nothing to the prompt.
    if (!options.web && (!options.web_port_text.empty() || !options.web_dir.empty() || options.open_browser)) {
        result.error = "options '--web-port', '--web-dir' and '--open' need '--web'";
        return result;
    }
    // The text is converted only when it was given. web_port keeps its Options default otherwise,
    // and an error here still leaves the rest of options set.
    if (!options.web_port_text.empty() && !parse_port(options.web_port_text.c_str(), options.web_port))
        result.error = "invalid port " + quoted(options.web_port_text) + " for '--web-port' (0 to 65535)";
    return result;
}

// An empty ORVHOST_TRACE counts as unset. The option always wins over the environment, and its
// file name can never be empty because the parser refuses an empty argument.
const char* trace_path(const Options& options, const char* env_trace)
{
    if (options.trace_given) return options.trace_file.c_str();
    if (env_trace != nullptr && *env_trace != '\0') return env_trace;
    return nullptr;
}

void print_usage(std::FILE* out)
{
    file_puts(out, "Usage: orvhost [OPTION]...\n"
              "Prepares, loads and tests the Orvandelle over a serial port. orvhost reads its\n"
              "commands at the \"Command> \" prompt (type help there); the options below\n"
              "only add to that session.\n\n");
    // The column where help text starts, both on the first line and on continuation lines.
    constexpr int column = 24;
    for (const OptionSpec& spec : option_table) {
        if (spec.help == nullptr) continue;
        std::string head = spec.short_name != 0 ? std::string("  -") + spec.short_name + ", " : "      ";
        head += std::string("--") + spec.long_name;
        if (spec.arg_name != nullptr) head += std::string(" ") + spec.arg_name;
        file_puts(out, head.c_str());
        // "  -h, --help" is 12 characters, so it is padded by 12. A head of 24 or more still gets
        // one space.
        int pad = column - static_cast<int>(head.size());
        for (int n = 0; n < (pad < 1 ? 1 : pad); ++n) file_putc(out, ' ');
        for (const char* p = spec.help; *p != '\0'; ++p) {
            file_putc(out, *p);
            // After a '\n' in the help, the next line is indented by column, so its text lines up
            // under the first line.
            if (*p == '\n') file_printf(out, "%*s", column, "");
        }
        file_putc(out, '\n');
    }
    file_puts(out, "\n"
              "Exit status:\n"
              "  0  after exit, quit or x; with -e also at the end of input; --web at Ctrl-C\n"
              "  1  at the end of input (without -e); --list-ports could not list the ports\n"
              "  2  a command failed (with -e); a bad option; the trace file could not be opened;\n"
              "     --web could not listen on its port or work in its folder\n"
              "  3  the serial port failed while orvhost waited for the device\n");
}

void print_version(std::FILE* out)
{
    file_puts(out, "orvhost " ORVHOST_VERSION "\n");
    file_puts(out, "compiler: " ORVHOST_COMPILER "\n");
    // An empty build type shows as "none" rather than a blank.
    file_printf(out, "build type: %s\n", std::strlen(ORVHOST_BUILD_TYPE) > 0 ? ORVHOST_BUILD_TYPE : "none");
    file_puts(out, "platform: " ORVHOST_PLATFORM "\n");
    file_puts(out, "sanitizers: " ORVHOST_SANITIZERS "\n");
}

}  // namespace orvhost
