#pragma once

// Socket utilities: listen, connect, bind for IPv4 and IPv6, the socket
// options and the local port. Every socket
// is created close-on-exec. Failures are reported through the toolkit's logger
// (options at Trace level, the rest at Warn level) and return -1; errno is left
// as the failed call set it, so lastSocketError() reads the cause.

#include <cstdint>
#include <string>

namespace toolkit {

class SockUtil {
public:
    SockUtil() = delete;

    /// A listening TCP socket on `localIp`:`port` (port 0: an ephemeral one),
    /// non-blocking, address reuse on. IPv6 (accepting IPv4 too) unless
    /// `localIp` is an IPv4 address or the host has no IPv6. Descriptor or -1.
    static int listen(uint16_t port, const std::string &localIp = "0.0.0.0", int backlog = 1024);

    /// A TCP socket connected to `host`:`port`, bound first to
    /// `localIp`:`localPort` ("::" or "0.0.0.0" with port 0: any). `host` is a
    /// literal address or a name resolved through DnsCache (60 s). With
    /// `async` the socket is non-blocking and may still be connecting when
    /// returned. A blocking connect that a signal interrupts is waited for
    /// until it completes. Descriptor or -1.
    static int connect(const std::string &host, uint16_t port, bool async = true,
                       const std::string &localIp = "::", uint16_t localPort = 0);

    /// Binds `fd` of address family `family` (AF_INET or AF_INET6) to
    /// `ip`:`port`. 0, or -1 (also for any other family).
    static int bindAddress(int fd, const std::string &ip, uint16_t port, int family);

    /// Binds to the IPv4 address `ip`, or to the any-address when `ip` is not
    /// one (warning "inet_pton to ipv4 address failed: <ip>" unless `ip` is
    /// "::"). 0 or -1.
    static int bind_sock4(int fd, const std::string &ip, uint16_t port);

    /// Switches IPv6-only off, then binds to the IPv6 address `ip`, or to the
    /// any-address when `ip` is not one (warning "inet_pton to ipv6 address
    /// failed: <ip>" unless `ip` is "0.0.0.0"). 0 or -1.
    static int bind_sock6(int fd, const std::string &ip, uint16_t port);

    /// Socket options; each returns the system call's result (-1 on failure,
    /// reported at Trace level).
    static int setNoDelay(int fd, bool on = true);
    static int setReuseable(int fd, bool on = true);
    static int setNoBlocked(int fd, bool on = true);
    static int setRecvBuf(int fd, int bytes);
    static int setSendBuf(int fd, int bytes);
    static int set_ipv6_only(int fd, bool on);

    /// The local port of `fd`; 0 when it cannot be read or the socket is
    /// neither IPv4 nor IPv6.
    static uint16_t localPort(int fd);
};

/// Whether this host can create IPv6 TCP sockets; probed once per process.
bool ipv6Available();

} // namespace toolkit
