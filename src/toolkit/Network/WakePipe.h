#pragma once

// A descriptor pair through which any thread can wake an event poller that
// waits in poll(2): a TCP connection over the loopback address between two
// sockets of this process. A byte written to the write end makes the read end
// readable.

#include <cstddef>

namespace toolkit {

class WakePipe {
public:
    /// Builds the connection: a loopback listener on an ephemeral port, a
    /// blocking connect to it, and an accept that takes only the connection
    /// coming from our own write end (any other is closed). Afterwards the read
    /// end is non-blocking and the write end blocking; no-delay is on for both.
    /// Throws std::runtime_error "Create windows pipe failed: <error text>" and
    /// leaves nothing open when any step fails.
    WakePipe();
    /// Closes both ends.
    ~WakePipe();

    WakePipe(const WakePipe &) = delete;
    WakePipe &operator=(const WakePipe &) = delete;

    int readFd() const { return readFd_; }
    int writeFd() const { return writeFd_; }

    /// Receives up to `size` bytes from the read end, retrying while
    /// interrupted. The receive's result: bytes read, 0, or -1 with errno set
    /// (lastSocketError() is kErrorWouldBlock when the pipe is empty and the
    /// read end non-blocking). Only the poller's loop thread reads.
    int read(void *buffer, std::size_t size);

    /// Sends `size` bytes to the write end, retrying while interrupted; never
    /// raises SIGPIPE. The send's result. Any thread.
    int write(const void *data, std::size_t size);

    /// Accepts connections on `listenFd` until one arrives whose peer is the
    /// local address and port of `peerFd`; every other connection is closed.
    /// The accepted descriptor (close-on-exec), or -1 when accept fails or
    /// `peerFd`'s address cannot be read.
    static int acceptFrom(int listenFd, int peerFd);

private:
    int readFd_ = -1;
    int writeFd_ = -1;
};

} // namespace toolkit
