/*
 * Wraps a connected pair of non-blocking local stream sockets: bytes written to one end are read
 * from the other. Both calls retry when a signal interrupts them and otherwise hand back the
 * system result.
 */
#include "toolkit/Network/WakePipe.h"

#include <cerrno>
#include <stdexcept>
#include <string>

#include <sys/socket.h>
#include <unistd.h>

#include "toolkit/Network/SocketError.h"

namespace toolkit {

namespace {

void closeKeepingErrno(int &fd) {
    if (fd != -1) {
        const int saved = errno;
        ::close(fd);
        errno = saved;
        // The reference lets a closed descriptor be marked, so a repeated call does nothing.
        fd = -1;
    }
}

} // namespace

WakePipe::WakePipe() {
    int ends[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends) == -1) {
        throw std::runtime_error(std::string("Create windows pipe failed: ") + errorText(lastSocketError(true)));
    }
    readFd_ = ends[0];
    writeFd_ = ends[1];
}

WakePipe::~WakePipe() {
    closeKeepingErrno(readFd_);
    closeKeepingErrno(writeFd_);
}

int WakePipe::read(void *buffer, std::size_t size) {
    ssize_t result;
    do {
        // An empty pipe gives -1 with errno EAGAIN, not a wait.
        result = ::recv(readFd_, buffer, size, 0);
    } while (result == -1 && lastSocketError(true) == kErrorInterrupted);
    return static_cast<int>(result);
}

int WakePipe::write(const void *data, std::size_t size) {
    ssize_t result;
    do {
        // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE signal.
        result = ::send(writeFd_, data, size, MSG_NOSIGNAL);
    } while (result == -1 && lastSocketError(true) == kErrorInterrupted);
    return static_cast<int>(result);
}

} // namespace toolkit
