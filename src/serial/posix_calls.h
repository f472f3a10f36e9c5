// The system calls of the POSIX serial port, through a table that a test can change: a
// test makes a read fail with EINTR or EAGAIN, or a write go short, by putting its own
// function in one slot and the real one back afterwards. The port calls nothing else of
// the system for its descriptor.
#pragma once

#include <cstddef>
#include <poll.h>
#include <sys/types.h>
#include <termios.h>

namespace orvhost {

struct PosixCalls {
    int (*open)(const char* path, int flags);
    int (*close)(int fd);
    ssize_t (*read)(int fd, void* bytes, std::size_t size);
    ssize_t (*write)(int fd, const void* bytes, std::size_t size);
    int (*poll)(pollfd* fds, nfds_t count, int timeout_ms);
    // ioctl with a pointer argument, or nullptr for the requests that take none.
    int (*ioctl)(int fd, unsigned long request, void* argument);
    int (*flock)(int fd, int operation);
    int (*tcgetattr)(int fd, termios* settings);
    int (*tcsetattr)(int fd, int when, const termios* settings);
    int (*tcflush)(int fd, int queue);
};

// The table the port calls through; it starts out holding the system's own functions.
extern PosixCalls posix_calls;
// The system's own functions, for a test to put back.
extern const PosixCalls real_posix_calls;

}  // namespace orvhost
