// A small blocking HTTP/1.1 client for the server tests: one request per connection, every
// wait bounded, and the raw bytes kept so that a test sees exactly what the server sent.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace webtest {

struct Response {
    int status = 0;  // 0 when no response came
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
    std::string raw;
    std::string header(const std::string& name) const;
};

// Sends the request text as it is (the test writes the request line and headers) and reads
// the whole response until the server closes or Content-Length is reached.
Response exchange(unsigned port, const std::string& request,
                  std::chrono::milliseconds limit = std::chrono::seconds(10));

// A request with Host, the cookie (when not empty) and Connection: close added.
Response request(unsigned port, const std::string& method, const std::string& target, const std::string& cookie,
                 const std::string& body = "", const std::vector<std::string>& extra_headers = {});

// A raw connection that sends bytes (maybe none) and then nothing more; -1 when it cannot.
int open_connection(unsigned port, const std::string& bytes);
// Waits until the server ends the connection (true) or the limit passes (false), reading and
// dropping what it sends; closes fd either way.
bool wait_for_close(int fd, std::chrono::milliseconds limit);

// An open event stream: reads until its text holds what is asked for.
class EventStream {
public:
    EventStream(unsigned port, const std::string& cookie);
    ~EventStream();
    EventStream(const EventStream&) = delete;
    EventStream& operator=(const EventStream&) = delete;
    // Everything received so far (headers included) once it holds text, or after the limit.
    const std::string& read_until(const std::string& text, std::chrono::milliseconds limit);

private:
    int fd_ = -1;
    std::string got_;
};

}  // namespace webtest
