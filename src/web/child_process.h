// The device session's process: orvhost itself, started as a session child, with a pipe to
// its standard input, its channel (the console's text and its events, framed on one stream,
// so their order holds by construction) and one pipe for its standard output and error,
// where nothing but what escapes the console (a sanitizer's or the C library's report)
// appears. Both are read on the server's io_context.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/io_context.hpp>



namespace orvhost::web {


class ChildProcess {
public:
    struct Handlers {
        std::function<void(std::string_view bytes)> output;   // standard output and error
        std::function<void(std::string_view bytes)> channel;  // the channel's bytes as read
        // Once both pipes have ended and the process is gone; status as the process ended
        // (-1 when a signal ended it).
        std::function<void(int status)> ended;
    };

    ChildProcess(boost::asio::io_context& io, Handlers handlers);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts the program exe as a session child. false with error set when it cannot.
    bool start(const std::string& exe, std::string& error);
    // Writes bytes to the child's standard input (a command line or an answer).
    void write(const std::string& bytes);
    // Ends the child at once.
    void kill();
    bool running() const;

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

}  // namespace orvhost::web
