// orvhost: prepares and loads the Orvandelle from the "Command> " prompt.
#include <cstdio>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "config/config_record.h"
#include "shell/commands.h"

int main()
{
    // Prompts end without a newline and must show at once; messages on both streams must
    // come out in the order they were written.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    std::setvbuf(stderr, nullptr, _IONBF, 0);
#ifdef _WIN32
    // Typed lines end in "\r\n" on a Windows console; text mode turns that into one '\n'.
    _setmode(_fileno(stdin), _O_TEXT);
#endif

    std::printf("Orvandelle PC Host T-Span Utility %s", version_text);
    std::fputs(" - orvhost, an open implementation\n"
               "Prepares, loads and tests the Orvandelle over a serial port.\n",
               stdout);
    reset_config();
    print_help();
    std::fputs("\n", stdout);
    return run_command_loop(stdin);
}
