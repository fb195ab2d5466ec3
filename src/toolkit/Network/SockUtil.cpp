/*
 * Builds listening and connecting TCP sockets from small steps: create, set options, bind, then
 * listen or connect. The family chosen at creation decides which bind variant runs and how long
 * the address is. A failed option is traced and the setup goes on, while a failed create, bind,
 * listen or connect ends it and closes any descriptor already open. Failure paths hold errno in a
 * scope object, since logging and closing may overwrite it before the caller reads it.
 */
#include "toolkit/Network/SockUtil.h"

#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "toolkit/Network/DnsCache.h"
#include "toolkit/Network/SocketError.h"
#include "toolkit/Util/Logger.h"

namespace toolkit {

namespace {

// Buffer sizes of a connecting socket (bytes).
constexpr int kConnectBufferBytes = 256 * 1024;

// Keeps errno across the reports and closes of a failure path, so that the
// caller's lastSocketError() reads the failed call's cause.
class ErrnoKeeper {
public:
    ErrnoKeeper() : saved_(errno) {}
    // Runs at scope exit, after the logging and closing done in that scope, so the keeper must be
    // declared before them.
    ~ErrnoKeeper() { errno = saved_; }
    int saved() const { return saved_; }

private:
    int saved_;
};

int createTcpSocket(int family) {
    return ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
}

void closeKeepingErrno(int fd) {
    ErrnoKeeper keep;
    ::close(fd);
}

bool isIpv4Literal(const std::string &text) {
    in_addr address{};
    return inet_pton(AF_INET, text.c_str(), &address) == 1;
}

// A connect that a signal interrupted goes on in the background: wait until
// the socket is writable, then its pending error tells how it ended. True when
// it is connected; otherwise errno holds the cause.
bool finishInterruptedConnect(int fd) {
    pollfd writable{fd, POLLOUT, 0};
    int ready;
    do {
        // Waits without a time limit; a further signal only restarts the wait.
        ready = ::poll(&writable, 1, -1);
    } while (ready == -1 && errno == EINTR);
    if (ready == -1) {
        return false;
    }
    int error = 0;
    socklen_t length = sizeof error;
    // connect will not report the outcome a second time, so it is fetched from the socket. The
    // call can succeed while the connection failed, hence the separate test of the fetched value.
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == -1) {
        return false;
    }
    if (error != 0) {
        // Stored in errno so that the caller handles this like a connect that failed directly.
        errno = error;
        return false;
    }
    return true;
}

int bindTo(int fd, const sockaddr *address, socklen_t length) {
    if (::bind(fd, address, length) == -1) {
        ErrnoKeeper keep;
        TOOLKIT_WARN << "Bind socket failed: " << errorText(translateError(keep.saved()));
        return -1;
    }
    return 0;
}

int setOption(int fd, int level, int option, int value, const char *failureText) {
    const int result = ::setsockopt(fd, level, option, &value, sizeof value);
    if (result == -1) {
        ErrnoKeeper keep;
        TOOLKIT_TRACE << failureText;
    }
    return result;
}

} // namespace

int SockUtil::listen(uint16_t port, const std::string &localIp, int backlog) {
    int family = AF_INET;
    if (ipv6Available()) {
        family = isIpv4Literal(localIp) ? AF_INET : AF_INET6;
    }
    const int fd = createTcpSocket(family);
    if (fd == -1) {
        ErrnoKeeper keep;
        TOOLKIT_WARN << "Create socket failed: " << errorText(translateError(keep.saved()));
        return -1;
    }
    // Address reuse has to be set before the bind, because bind is where the system checks it.
    setReuseable(fd, true);
    setNoBlocked(fd, true);
    if (bindAddress(fd, localIp, port, family) == -1) {
        closeKeepingErrno(fd);
        return -1;
    }
    if (::listen(fd, backlog) == -1) {
        ErrnoKeeper keep;
        TOOLKIT_WARN << "Listen socket failed: " << errorText(translateError(keep.saved()));
        ::close(fd);
        return -1;
    }
    return fd;
}

int SockUtil::connect(const std::string &host, uint16_t port, bool async, const std::string &localIp,
                      uint16_t localPort) {
    sockaddr_storage address{};
    if (!DnsCache::instance().resolve(host, address, AF_INET, SOCK_STREAM, IPPROTO_TCP, 60)) {
        return -1;
    }
    // The port goes in after resolving, because cached and literal addresses are stored without
    // one. The length is narrowed to the structure of the family found.
    socklen_t length = sizeof address;
    if (address.ss_family == AF_INET) {
        reinterpret_cast<sockaddr_in &>(address).sin_port = htons(port);
        length = sizeof(sockaddr_in);
    } else if (address.ss_family == AF_INET6) {
        reinterpret_cast<sockaddr_in6 &>(address).sin6_port = htons(port);
        length = sizeof(sockaddr_in6);
    }

    // AF_INET above is just a preference: for a host with IPv6 addresses alone, the socket must
    // follow the resolved family.
    const int fd = createTcpSocket(address.ss_family);
    if (fd == -1) {
        ErrnoKeeper keep;
        TOOLKIT_WARN << "Create socket failed: " << host;
        return -1;
    }
    setReuseable(fd, true);
    // Set before connect, so that an asynchronous connect returns at once instead of waiting for
    // the handshake.
    setNoBlocked(fd, async);
    setNoDelay(fd, true);
    // Buffer sizes are set before connecting because TCP settles its window scaling during the
    // handshake.
    setSendBuf(fd, kConnectBufferBytes);
    setRecvBuf(fd, kConnectBufferBytes);
    // Linger off: close returns at once and the system finishes the connection.
    const linger noLinger{0, 0};
    if (::setsockopt(fd, SOL_SOCKET, SO_LINGER, &noLinger, sizeof noLinger) == -1) {
        ErrnoKeeper keep;
        TOOLKIT_TRACE << "setsockopt SO_LINGER failed";
    }

    // The default "::" also works for an IPv4 socket: bind_sock4 turns it into the any-address
    // without a warning. Port 0 lets the system pick one.
    if (bindAddress(fd, localIp, localPort, address.ss_family) == -1) {
        closeKeepingErrno(fd);
        return -1;
    }
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), length) == 0) {
        return fd;
    }
    // If the wait fails, errno now holds the connection's real error rather than EINTR, and the
    // keeper below picks that up.
    if (errno == EINTR && finishInterruptedConnect(fd)) {
        return fd;
    }
    ErrnoKeeper keep;
    // A started connect reports EINPROGRESS, which translateError maps to kErrorWouldBlock. In
    // blocking mode the same code counts as a failure.
    if (async && translateError(keep.saved()) == kErrorWouldBlock) {
        return fd; // the connection completes later
    }
    TOOLKIT_WARN << "Connect socket to " << host << " " << port
                 << " failed: " << errorText(translateError(keep.saved()));
    ::close(fd);
    return -1;
}

int SockUtil::bindAddress(int fd, const std::string &ip, uint16_t port, int family) {
    switch (family) {
    case AF_INET: return bind_sock4(fd, ip, port);
    case AF_INET6: return bind_sock6(fd, ip, port);
    default: return -1;
    }
}

int SockUtil::bind_sock4(int fd, const std::string &ip, uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    if (inet_pton(AF_INET, ip.c_str(), &address.sin_addr) != 1) {
        // "::" is connect's default local address, so it passes quietly as "any"; other unparsable
        // text is reported but still binds to the any-address.
        if (ip != "::") {
            TOOLKIT_WARN << "inet_pton to ipv4 address failed: " << ip;
        }
        address.sin_addr.s_addr = htonl(INADDR_ANY);
    }
    return bindTo(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address);
}

int SockUtil::bind_sock6(int fd, const std::string &ip, uint16_t port) {
    // Must come before the bind, since the option cannot be changed on a bound socket. Its result
    // is not checked, so a failure is traced and binding goes on.
    set_ipv6_only(fd, false);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(port);
    if (inet_pton(AF_INET6, ip.c_str(), &address.sin6_addr) != 1) {
        // The IPv4 spelling of "any" is accepted without a warning, mirroring bind_sock4's
        // treatment of "::".
        if (ip != "0.0.0.0") {
            TOOLKIT_WARN << "inet_pton to ipv6 address failed: " << ip;
        }
        address.sin6_addr = in6addr_any;
    }
    return bindTo(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address);
}

int SockUtil::setNoDelay(int fd, bool on) {
    return setOption(fd, IPPROTO_TCP, TCP_NODELAY, on ? 1 : 0, "setsockopt TCP_NODELAY failed");
}

int SockUtil::setReuseable(int fd, bool on) {
    return setOption(fd, SOL_SOCKET, SO_REUSEADDR, on ? 1 : 0, "setsockopt SO_REUSEADDR failed");
}

int SockUtil::setRecvBuf(int fd, int bytes) {
    return setOption(fd, SOL_SOCKET, SO_RCVBUF, bytes, "setsockopt SO_RCVBUF failed");
}

int SockUtil::setSendBuf(int fd, int bytes) {
    return setOption(fd, SOL_SOCKET, SO_SNDBUF, bytes, "setsockopt SO_SNDBUF failed");
}

int SockUtil::set_ipv6_only(int fd, bool on) {
    return setOption(fd, IPPROTO_IPV6, IPV6_V6ONLY, on ? 1 : 0, "setsockopt IPV6_V6ONLY failed");
}

int SockUtil::setNoBlocked(int fd, bool on) {
    int value = on ? 1 : 0;
    const int result = ::ioctl(fd, FIONBIO, &value);
    if (result == -1) {
        ErrnoKeeper keep;
        TOOLKIT_TRACE << "ioctl FIONBIO failed";
    }
    return result;
}

uint16_t SockUtil::localPort(int fd) {
    sockaddr_storage address{};
    // In: the room available; out: the size of the address written. The storage type has room for
    // either family.
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == -1) {
        return 0;
    }
    if (address.ss_family == AF_INET) {
        return ntohs(reinterpret_cast<const sockaddr_in &>(address).sin_port);
    }
    if (address.ss_family == AF_INET6) {
        return ntohs(reinterpret_cast<const sockaddr_in6 &>(address).sin6_port);
    }
    return 0;
}

bool ipv6Available() {
    // Initialising a function-local static is thread-safe, so concurrent first callers wait for
    // one probe. The keeper hides the probe's errno from whoever asked.
    static const bool available = [] {
        ErrnoKeeper keep;
        const int fd = createTcpSocket(AF_INET6);
        if (fd == -1) {
            return false;
        }
        ::close(fd);
        return true;
    }();
    return available;
}

} // namespace toolkit
