// The device session's process: orvhost itself, started as a session child, with a pipe to
// its standard input, one pipe for both its outputs and one for its event lines. Its output
// and events are read on the server's io_context; the events are handed over only after the
// output written before them, so a question or a command's end never overtakes its text.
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
        std::function<void(std::string_view bytes)> output;
        std::function<void(std::string_view line)> event;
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
