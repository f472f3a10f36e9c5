// The least a host can do to load firmware into orvsim's loader: the reset at 9600 baud,
// the handshake at 19200, then each record line written and its one answer byte read,
// with nothing else in the loop. Its time per line is the pseudo-terminal round trip
// (with orvsim's own work) that orvhost's time per line is compared against.
//
//   loader_client SLAVE_PATH FILE.hex   prints: lines, microseconds in all, per line
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

int open_at(const char* path, speed_t speed)
{
    int fd = open(path, O_RDWR | O_NOCTTY);
    if (fd < 0) return -1;
    termios t{};
    tcgetattr(fd, &t);
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    cfsetispeed(&t, speed);
    cfsetospeed(&t, speed);
    tcsetattr(fd, TCSANOW, &t);
    tcflush(fd, TCIOFLUSH);
    return fd;
}

int read_byte(int fd, int timeout_ms)
{
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return -1;
    unsigned char b;
    return read(fd, &b, 1) == 1 ? b : -1;
}

int fail(const char* why)
{
    std::fprintf(stderr, "loader_client: %s\n", why);
    return 1;
}

bool send(int fd, const std::string& text) { return write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()); }

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: loader_client SLAVE_PATH FILE.hex\n");
        return 2;
    }
    std::vector<std::string> records;
    std::ifstream in(argv[2]);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && line[0] == ':') records.push_back(line + "\r");
    }

    int fd = open_at(argv[1], B9600);
    if (fd < 0) return fail("cannot open the line");
    send(fd, "\x03\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    tcflush(fd, TCIOFLUSH);
    send(fd, "reset\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    close(fd);
    fd = open_at(argv[1], B19200);
    if (fd < 0 || read_byte(fd, 20000) != 0x05) return fail("no ENQ");
    if (!send(fd, "\x16") || read_byte(fd, 2000) != 0x06) return fail("no ACK to SYN");
    if (!send(fd, "OrvDel1.0") || read_byte(fd, 2000) != 0x06) return fail("no ACK to the identifier");

    auto start = std::chrono::steady_clock::now();
    // A generous wait: a busy machine may delay an answer, which only makes the run slower.
    for (const auto& r : records) {
        if (!send(fd, r) || read_byte(fd, 2000) != 0x06) return fail("no ACK to a record line");
    }
    auto us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
    std::printf("%zu %lld %.1f\n", records.size(), static_cast<long long>(us),
                static_cast<double>(us) / static_cast<double>(records.size()));
    close(fd);
    return 0;
}
