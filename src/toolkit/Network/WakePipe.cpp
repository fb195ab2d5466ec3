#include "toolkit/Network/WakePipe.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "toolkit/Network/SockUtil.h"
#include "toolkit/Network/SocketError.h"

namespace toolkit {

namespace {

constexpr const char *kLoopback = "127.0.0.1";
constexpr int kListenBacklog = 1024;

// Whether two socket addresses name the same address and port.
bool sameEndpoint(const sockaddr_storage &a, const sockaddr_storage &b) {
    if (a.ss_family != b.ss_family) {
        return false;
    }
    if (a.ss_family == AF_INET) {
        const auto &x = reinterpret_cast<const sockaddr_in &>(a);
        const auto &y = reinterpret_cast<const sockaddr_in &>(b);
        return x.sin_port == y.sin_port && x.sin_addr.s_addr == y.sin_addr.s_addr;
    }
    if (a.ss_family == AF_INET6) {
        const auto &x = reinterpret_cast<const sockaddr_in6 &>(a);
        const auto &y = reinterpret_cast<const sockaddr_in6 &>(b);
        return x.sin6_port == y.sin6_port && std::memcmp(&x.sin6_addr, &y.sin6_addr, sizeof x.sin6_addr) == 0;
    }
    return false;
}

void closeKeepingErrno(int &fd) {
    if (fd != -1) {
        const int saved = errno;
        ::close(fd);
        errno = saved;
        fd = -1;
    }
}

[[noreturn]] void fail(int &listener, int &readEnd, int &writeEnd) {
    const std::string text = errorText(lastSocketError(true));
    closeKeepingErrno(listener);
    closeKeepingErrno(readEnd);
    closeKeepingErrno(writeEnd);
    throw std::runtime_error("Create windows pipe failed: " + text);
}

} // namespace

WakePipe::WakePipe() {
    int listener = SockUtil::listen(0, kLoopback, kListenBacklog);
    int readEnd = -1;
    int writeEnd = -1;
    if (listener == -1) {
        fail(listener, readEnd, writeEnd);
    }
    SockUtil::setNoBlocked(listener, false);
    writeEnd = SockUtil::connect(kLoopback, SockUtil::localPort(listener), false, "::", 0);
    if (writeEnd == -1) {
        fail(listener, readEnd, writeEnd);
    }
    readEnd = acceptFrom(listener, writeEnd);
    if (readEnd == -1) {
        fail(listener, readEnd, writeEnd);
    }
    SockUtil::setNoDelay(readEnd, true);
    SockUtil::setNoDelay(writeEnd, true);
    closeKeepingErrno(listener);
    SockUtil::setNoBlocked(readEnd, true);
    SockUtil::setNoBlocked(writeEnd, false);
    readFd_ = readEnd;
    writeFd_ = writeEnd;
}

WakePipe::~WakePipe() {
    closeKeepingErrno(readFd_);
    closeKeepingErrno(writeFd_);
}

int WakePipe::acceptFrom(int listenFd, int peerFd) {
    sockaddr_storage expected{};
    socklen_t expectedLength = sizeof expected;
    if (::getsockname(peerFd, reinterpret_cast<sockaddr *>(&expected), &expectedLength) == -1) {
        return -1;
    }
    for (;;) {
        sockaddr_storage peer{};
        socklen_t peerLength = sizeof peer;
        int accepted = ::accept4(listenFd, reinterpret_cast<sockaddr *>(&peer), &peerLength, SOCK_CLOEXEC);
        if (accepted == -1) {
            if (errno == EINTR) {
                continue;
            }
            return -1;
        }
        if (sameEndpoint(peer, expected)) {
            return accepted;
        }
        // Someone else reached the listener first: not an end of this pipe.
        closeKeepingErrno(accepted);
    }
}

int WakePipe::read(void *buffer, std::size_t size) {
    ssize_t result;
    do {
        result = ::recv(readFd_, buffer, size, 0);
    } while (result == -1 && lastSocketError(true) == kErrorInterrupted);
    return static_cast<int>(result);
}

int WakePipe::write(const void *data, std::size_t size) {
    ssize_t result;
    do {
        result = ::send(writeFd_, data, size, MSG_NOSIGNAL);
    } while (result == -1 && lastSocketError(true) == kErrorInterrupted);
    return static_cast<int>(result);
}

} // namespace toolkit
