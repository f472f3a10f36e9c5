/*
 * Checks parse_options against tables of command lines: each accepted line must give an empty
 * error and the expected flags, and each refused line exactly one message with no line break. The
 * trace_path test checks that the --trace option wins over an environment value. parse puts a
 * program name in front of each case's list, so the tables list only the arguments, and summary
 * flattens an Options into one string, so a single comparison covers every field.
 */
#include "shell/options.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace orvhost {

namespace {

// args is taken by value, so inserting the program name changes only this copy, and args.data()
// points into it for as long as parse_options runs.
ParsedOptions parse(std::vector<const char*> args)
{
    // argv[0] is the program name, so an empty case means no arguments at all; the {} and {"COM1"}
    // cases show that it is never read as an operand.
    args.insert(args.begin(), "orvhost");
    return parse_options(static_cast<int>(args.size()), args.data());
}

// The options as one line of text, so that a case shows every field at once.
std::string summary(const Options& o)
{
    // Fields appear in this fixed order whatever the order on the command line, each followed by a
    // space: "-e --trace x --echo" reads "exit-on-error echo trace=x ".
    std::string s;
    if (o.help) s += "help ";
    if (o.version) s += "version ";
    if (o.list_ports) s += "list-ports ";
    if (o.exit_on_error) s += "exit-on-error ";
    if (o.echo) s += "echo ";
    // trace_given rather than a non-empty trace_file marks the option, so a given path is shown
    // even when it is odd, as in "trace=a=b ".
    if (o.trace_given) s += "trace=" + o.trace_file + " ";
    // The port is shown only with web, so "--web" alone reads "web port=0 " from the default.
    if (o.web) s += "web port=" + std::to_string(o.web_port) + " ";
    if (!o.web_dir.empty()) s += "dir=" + o.web_dir + " ";
    if (o.open_browser) s += "open ";
    if (o.session_child) s += "session-child=" + o.session_channel + " ";
    return s;
}

TEST(ParseOptions, AcceptedCommandLines)
{
    const struct {
        std::vector<const char*> args;
        const char* options;
    } cases[] = {
        {{}, ""},
        {{"-h"}, "help "},
        {{"--help"}, "help "},
        {{"-V"}, "version "},
        {{"--version"}, "version "},
        {{"--vers"}, "version "},  // a beginning that fits one name
        {{"--list-ports"}, "list-ports "},
        {{"-e", "--echo"}, "exit-on-error echo "},
        {{"--exit-on-error"}, "exit-on-error "},
        {{"--ex"}, "exit-on-error "},
        {{"--trace", "t.log"}, "trace=t.log "},
        {{"--trace=t.log"}, "trace=t.log "},
        {{"--trace=a=b"}, "trace=a=b "},
        {{"--trace", "-e"}, "trace=-e "},  // an option's argument may begin with '-'
        {{"--trace", "a", "--trace", "b"}, "trace=b "},
        {{"-e", "--trace", "x", "--echo"}, "exit-on-error echo trace=x "},
        // Short options bundle; --help and --version end the parse where they stand.
        {{"-eh"}, "help exit-on-error "},
        {{"-he"}, "help "},
        {{"--help", "--bogus", "operand"}, "help "},
        {{"-e", "--version", "-x"}, "version exit-on-error "},
        {{"-e", "--"}, "exit-on-error "},
        {{"--web"}, "web port=0 "},
        {{"--web", "--web-port", "8080", "--web-dir=files", "--open"}, "web port=8080 dir=files open "},
        {{"--web-port=65535", "--web"}, "web port=65535 "},
        {{"--web", "--web-port", "0"}, "web port=0 "},
        // The workbench's internal option: its channel only behind '=', never shortened.
        {{"--session-child"}, "session-child= "},
        {{"--session-child=7", "-e"}, "exit-on-error session-child=7 "},
    };
    // SCOPED_TRACE carries the joined arguments, so a failing expectation names the command line
    // that caused it.
    for (const auto& c : cases) {
        std::string shown;
        for (const char* a : c.args) shown += std::string(a) + " ";
        SCOPED_TRACE(shown);
        ParsedOptions p = parse(c.args);
        // An empty error is how parse_options reports an accepted line.
        EXPECT_EQ(p.error, "");
        EXPECT_EQ(summary(p.options), c.options);
    }
}

TEST(ParseOptions, RefusedCommandLinesGiveOneLineNamingTheFault)
{
    const struct {
        std::vector<const char*> args;
        const char* error;
    } cases[] = {
        {{"--bogus"}, "unrecognized option '--bogus'"},
        {{"--session"}, "unrecognized option '--session'"},
        {{"--session-child", "7"}, "unexpected argument '7' (orvhost takes options only)"},
        {{"--bogus=1"}, "unrecognized option '--bogus'"},
        {{"--helpme"}, "unrecognized option '--helpme'"},
        {{"--e"}, "option '--e' is ambiguous; possibilities: '--exit-on-error' '--echo'"},
        {{"-x"}, "invalid option -- 'x'"},
        {{"-ex"}, "invalid option -- 'x'"},
        {{"--trace"}, "option '--trace' requires an argument"},
        {{"--trace="}, "option '--trace' requires an argument"},
        {{"-e", "--tr"}, "option '--trace' requires an argument"},
        {{"--help=yes"}, "option '--help' doesn't allow an argument"},
        {{"--echo="}, "option '--echo' doesn't allow an argument"},
        // orvhost takes no operands, not even after "--".
        {{"COM1"}, "unexpected argument 'COM1' (orvhost takes options only)"},
        {{"-"}, "unexpected argument '-' (orvhost takes options only)"},
        {{"--", "-e"}, "unexpected argument '-e' (orvhost takes options only)"},
        {{"-e", "script.txt", "--help"}, "unexpected argument 'script.txt' (orvhost takes options only)"},
        {{"---"}, "unrecognized option '---'"},
        {{"--=e"}, "unrecognized option '--'"},
        {{"--web-port", "80"}, "options '--web-port', '--web-dir' and '--open' need '--web'"},
        {{"--open"}, "options '--web-port', '--web-dir' and '--open' need '--web'"},
        {{"--web", "--web-port", "65536"}, "invalid port '65536' for '--web-port' (0 to 65535)"},
        {{"--web", "--web-port", "-1"}, "invalid port '-1' for '--web-port' (0 to 65535)"},
        {{"--web", "--web-port", "80x"}, "invalid port '80x' for '--web-port' (0 to 65535)"},
        {{"--web", "--web-port"}, "option '--web-port' requires an argument"},
        {{"--web-"}, "option '--web-' is ambiguous; possibilities: '--web-port' '--web-dir'"},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const char* a : c.args) shown += std::string(a) + " ";
        SCOPED_TRACE(shown);
        ParsedOptions p = parse(c.args);
        EXPECT_EQ(p.error, c.error);
        // Each refusal must fit on one line, so no message may hold '\n'.
        EXPECT_EQ(p.error.find('\n'), std::string::npos);
    }
}

TEST(ParseOptions, TheTraceOptionWinsOverTheEnvironment)
{
    Options none;
    EXPECT_EQ(trace_path(none, nullptr), nullptr);
    // An empty environment value counts as unset, the same as a null pointer.
    EXPECT_EQ(trace_path(none, ""), nullptr);
    EXPECT_STREQ(trace_path(none, "env.log"), "env.log");
    Options given = parse({"--trace", "opt.log"}).options;
    EXPECT_STREQ(trace_path(given, "env.log"), "opt.log");
    EXPECT_STREQ(trace_path(given, nullptr), "opt.log");
}

}  // namespace

}  // namespace orvhost
