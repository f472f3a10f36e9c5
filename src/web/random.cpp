/*
 * Turns bytes from the operating system's random source into lower-case hex. fill gets exactly the
 * count asked for, or ends the program through no_randomness.
 */
#include "web/random.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#include <bcrypt.h>
#elif defined(__linux__)
#include <sys/random.h>
#else
#include <stdlib.h>
#endif

namespace orvhost::web {

namespace {

[[noreturn]] void no_randomness()
{
    std::fputs("orvhost: the system gives no random bytes for the workbench's secrets\n", stderr);
    std::exit(2);
}

void fill(unsigned char* out, std::size_t size)
{
#ifdef _WIN32
    if (BCryptGenRandom(nullptr, out, static_cast<ULONG>(size), BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0)
        no_randomness();
#elif defined(__linux__)
    std::size_t done = 0;
    // getrandom may return fewer bytes than asked or be interrupted by a signal, so the loop goes
    // on until every byte is filled.
    while (done < size) {
        ssize_t n = ::getrandom(out + done, size - done, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) no_randomness();
        done += static_cast<std::size_t>(n);
    }
#else
    ::arc4random_buf(out, size);
#endif
}

}  // namespace

std::string random_hex(std::size_t bytes)
{
    std::vector<unsigned char> raw(bytes);
    if (bytes > 0) fill(raw.data(), bytes);
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * bytes);
    for (unsigned char b : raw) {
        // High nibble first: 0xa7 gives "a7".
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

}  // namespace orvhost::web
