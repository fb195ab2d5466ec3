#pragma once

// A descriptor pair through which any thread can wake an event poller that
// waits in poll(2): a connected pair of unnamed local stream sockets. A byte
// written to the write end makes the read end readable.

#include <cstddef>

namespace toolkit {

class WakePipe {
public:
    /// Creates the pair, both ends non-blocking and close-on-exec. It has no
    /// name and no address, so nothing else can connect to it, and nothing in
    /// its making blocks (a signal cannot interrupt it). Throws
    /// std::runtime_error "Create windows pipe failed: <error text>" and
    /// leaves nothing open when the pair cannot be created.
    WakePipe();
    /// Closes both ends.
    ~WakePipe();

    WakePipe(const WakePipe &) = delete;
    WakePipe &operator=(const WakePipe &) = delete;

    int readFd() const { return readFd_; }
    int writeFd() const { return writeFd_; }

    /// Receives up to `size` bytes from the read end, retrying while
    /// interrupted. The receive's result: bytes read, 0, or -1 with errno set
    /// (lastSocketError() is kErrorWouldBlock when the pipe is empty). Only the
    /// poller's loop thread reads.
    int read(void *buffer, std::size_t size);

    /// Sends `size` bytes to the write end, retrying while interrupted; never
    /// raises SIGPIPE. The send's result. Any thread.
    int write(const void *data, std::size_t size);

private:
    int readFd_ = -1;
    int writeFd_ = -1;
};

} // namespace toolkit
