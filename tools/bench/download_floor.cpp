// The floor of a download against orvsim: the same 30 packets that a configuration and 50
// rules take (command, 3 configuration packets, command, 24 rule packets, finish), each
// written straight to the line and its answer read with nothing else in between. What a
// real download takes beyond this and its drain read is the host's own overhead.
//
//   download_floor SLAVE_PATH      prints the round trip of each packet in microseconds
#include "download/crc16.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

using namespace orvhost;

namespace {

using Clock = std::chrono::steady_clock;

std::vector<std::uint8_t> packet(const std::vector<std::uint8_t>& payload)
{
    std::vector<std::uint8_t> p(payload.size() + 4, 0);
    p[0] = static_cast<std::uint8_t>(p.size() >> 8);
    p[1] = static_cast<std::uint8_t>(p.size());
    std::memcpy(p.data() + 2, payload.data(), payload.size());
    std::uint16_t crc = crc16(0xFFFF, p.data(), p.size());
    p[p.size() - 2] = static_cast<std::uint8_t>(crc >> 8);
    p[p.size() - 1] = static_cast<std::uint8_t>(crc);
    return p;
}

std::vector<std::uint8_t> command(const char* word, const char* length)
{
    std::vector<std::uint8_t> payload(17, 0);
    std::memcpy(payload.data(), word, std::strlen(word));
    std::memcpy(payload.data() + 12, length, std::strlen(length));
    return packet(payload);
}

bool write_all(int fd, const std::uint8_t* p, std::size_t n)
{
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

int read_answer(int fd)
{
    pollfd pfd{fd, POLLIN, 0};
    if (poll(&pfd, 1, 5000) <= 0) return -1;
    std::uint8_t b = 0;
    return read(fd, &b, 1) == 1 ? b : -1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: download_floor SLAVE_PATH\n");
        return 2;
    }
    int fd = open(argv[1], O_RDWR | O_NOCTTY);
    if (fd < 0) {
        std::perror(argv[1]);
        return 1;
    }
    termios t{};
    tcgetattr(fd, &t);
    cfmakeraw(&t);
    cfsetispeed(&t, B9600);
    cfsetospeed(&t, B9600);
    tcsetattr(fd, TCSANOW, &t);
    tcflush(fd, TCIOFLUSH);

    std::vector<std::vector<std::uint8_t>> pkts;
    pkts.push_back(command("conf", "178"));
    for (std::size_t size : {60u, 60u, 58u}) pkts.push_back(packet(std::vector<std::uint8_t>(size, 0x11)));
    pkts.push_back(command("rules", "1400"));
    for (int i = 0; i < 23; ++i) pkts.push_back(packet(std::vector<std::uint8_t>(60, 0x22)));
    pkts.push_back(packet(std::vector<std::uint8_t>(20, 0x22)));
    pkts.push_back(command("-cestfini-", ""));

    const char start[] = "download\n";
    write_all(fd, reinterpret_cast<const std::uint8_t*>(start), sizeof start - 1);
    usleep(50000);

    std::vector<double> round_trips;
    for (const auto& p : pkts) {
        auto t0 = Clock::now();
        if (!write_all(fd, p.data(), p.size()) || read_answer(fd) != 0x06) {
            std::fprintf(stderr, "download_floor: packet not acknowledged\n");
            return 1;
        }
        round_trips.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    for (double us : round_trips) std::printf("%.1f ", us);
    std::printf("\n");
    close(fd);
    return 0;
}
