/*
 * Reports a fatal fault on standard error and, for a non-zero code, ends the process with status 3
 * after the installed handler or a five-second pause.
 */
#include "diag/fatal.h"

#include "console/console.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#endif

namespace orvhost {

namespace {

int last_system_error()
{
#ifdef _WIN32
    return static_cast<int>(GetLastError());
#else
    return errno;
#endif
}

// Long enough to read the report on a console window that closes with the program.
void pause_before_exit()
{
#ifdef _WIN32
    Sleep(5000);
#else
    std::this_thread::sleep_for(std::chrono::milliseconds(5000));
#endif
}

}  // namespace

void fatal_error(int code, const char* message)
{
    // Read before printing, since the writes below may change errno or the last-error value.
    int system_code = last_system_error();
    if (message != nullptr) err_puts(message);
    err_printf("Return code %d, system error code %d\n", code, system_code);
    if (code == 0) return;
    if (FatalHandler handler = fatal_handler(); handler != nullptr)
        handler(code);
    else
        pause_before_exit();
    // _Exit runs no exit handlers and flushes nothing, so every open output stream is flushed here
    // first.
    std::fflush(nullptr);
    std::_Exit(3);
}

}  // namespace orvhost
