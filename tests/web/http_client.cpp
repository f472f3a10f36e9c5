#include "http_client.h"

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace webtest {

namespace {

int connect_to(unsigned port)
{
    // SOCK_CLOEXEC keeps the socket from passing into a process started with exec.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // On a failed connect the socket is closed, so a caller given -1 owns nothing.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool send_all(int fd, const std::string& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error instead of SIGPIPE. The loop
        // resends what a partial send left, and a return of 0 also counts as failure.
        ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Reads what arrives before the deadline; false at the end of the stream or on an error.
bool read_some(int fd, std::string& out, std::chrono::steady_clock::time_point deadline)
{
    // The time left is cut down to whole milliseconds, so less than 1 ms left counts as expired.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    // A timeout or a poll error both end the read with false.
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char buf[65536];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    out.append(buf, static_cast<std::size_t>(n));
    return true;
}

std::string lower(std::string s)
{
    // The cast to unsigned char keeps bytes above 127 from reaching tolower as negative values,
    // which would be undefined.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

int open_connection(unsigned port, const std::string& bytes)
{
    int fd = connect_to(port);
    // With empty bytes nothing is sent and the open socket is returned. A failed send closes it
    // and gives -1.
    if (fd >= 0 && !bytes.empty() && !send_all(fd, bytes)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool wait_for_close(int fd, std::chrono::milliseconds limit)
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    bool ended = false;
    // Polls in 50 ms slices until the deadline. Any data read is thrown away, and recv returning 0
    // or less marks the end.
    while (!ended && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        char buf[4096];
        ended = ::recv(fd, buf, sizeof buf, 0) <= 0;
    }
    ::close(fd);
    return ended;
}

std::string Response::header(const std::string& name) const
{
    // Names are stored lowercased, so the lookup ignores case. An absent header gives an empty
    // string.
    auto it = headers.find(lower(name));
    return it == headers.end() ? "" : it->second;
}

Response exchange(unsigned port, const std::string& request, std::chrono::milliseconds limit)
{
    Response r;
    int fd = connect_to(port);
    if (fd < 0) return r;
    auto deadline = std::chrono::steady_clock::now() + limit;
    // The send result is ignored, so a partly sent request still lets the answer be read.
    send_all(fd, request);  // the server may answer (413) before it has read everything
    std::size_t body_start = std::string::npos;
    std::size_t length = std::string::npos;
    while (true) {
        if (body_start == std::string::npos) {
            // The head ends at the first empty line, and the body starts after its four bytes.
            std::size_t end = r.raw.find("\r\n\r\n");
            if (end != std::string::npos) {
                body_start = end + 4;
                std::string head = r.raw.substr(0, end);
                // Skips the minor version and reads the status number. If the line does not match,
                // status keeps its default.
                std::sscanf(head.c_str(), "HTTP/1.%*d %d", &r.status);
                std::size_t pos = head.find("\r\n");
                // Each line after the status line is read. The name is lowercased and leading
                // spaces are cut from the value, and a repeated name keeps its last value.
                while (pos != std::string::npos) {
                    std::size_t next = head.find("\r\n", pos + 2);
                    std::string line = head.substr(pos + 2, next == std::string::npos ? std::string::npos : next - pos - 2);
                    std::size_t colon = line.find(':');
                    if (colon != std::string::npos) {
                        std::string value = line.substr(colon + 1);
                        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
                        r.headers[lower(line.substr(0, colon))] = value;
                    }
                    pos = next;
                }
                // std::stoul throws on a value that does not start with a number.
                if (auto it = r.headers.find("content-length"); it != r.headers.end()) length = std::stoul(it->second);
            }
        }
        // Stops once the whole body is in. Without Content-Length, reading goes on until the
        // stream ends or the deadline passes.
        if (body_start != std::string::npos && length != std::string::npos && r.raw.size() >= body_start + length)
            break;
        if (!read_some(fd, r.raw, deadline)) break;
    }
    ::close(fd);
    // The body is everything after the head, even past Content-Length. If the head never
    // completed, the body stays empty.
    if (body_start != std::string::npos) r.body = r.raw.substr(body_start);
    return r;
}

Response request(unsigned port, const std::string& method, const std::string& target, const std::string& cookie,
                 const std::string& body, const std::vector<std::string>& extra_headers)
{
    // Content-Length is always sent, 0 for an empty body, and Connection: close asks the server to
    // end the stream after its answer.
    std::string req = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";
    if (!cookie.empty()) req += "Cookie: " + cookie + "\r\n";
    for (const std::string& h : extra_headers) req += h + "\r\n";
    req += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    return exchange(port, req);
}

EventStream::EventStream(unsigned port, const std::string& cookie)
{
    // There is no Connection: close, so the stream stays open. If the connect fails, fd_ stays
    // negative and read_until returns what was gathered at once.
    fd_ = connect_to(port);
    if (fd_ >= 0)
        send_all(fd_, "GET /api/events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nCookie: " + cookie +
                          "\r\n\r\n");
}

EventStream::~EventStream()
{
    if (fd_ >= 0) ::close(fd_);
}

const std::string& EventStream::read_until(const std::string& text, std::chrono::milliseconds limit)
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    // got_ keeps growing across calls, so text that arrived earlier is found at once. The returned
    // reference is to that buffer, which stays valid until the stream is destroyed.
    while (fd_ >= 0 && got_.find(text) == std::string::npos)
        if (!read_some(fd_, got_, deadline)) break;
    return got_;
}

}  // namespace webtest
