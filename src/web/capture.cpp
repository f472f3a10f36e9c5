#include "web/capture.h"

#include <cstdio>

#ifdef _WIN32
#include <io.h>
#define dup _dup
#define dup2 _dup2
#define close _close
#define fileno _fileno
#else
#include <unistd.h>
#endif

#include "console/console.h"

namespace web {

std::string capture_console(const std::function<void()>& work)
{
    // What goes through the console sink is captured there. Code that still writes to
    // standard output directly is caught by pointing that at a temporary file for the call;
    // the server is single-threaded, so nothing else prints meanwhile.
    CapturedOutput captured;
    std::fflush(stdout);
    std::FILE* tmp = std::tmpfile();
    int saved = tmp != nullptr ? dup(fileno(stdout)) : -1;
    if (tmp == nullptr || saved < 0) {
        if (tmp != nullptr) std::fclose(tmp);
        work();
        return captured.text();
    }
    dup2(fileno(tmp), fileno(stdout));
    work();
    std::fflush(stdout);
    dup2(saved, fileno(stdout));
    close(saved);
    std::string out;
    std::rewind(tmp);
    char buf[8192];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, tmp)) > 0) out.append(buf, n);
    std::fclose(tmp);
    return captured.text() + out;
}

}  // namespace web
