#pragma once

// A small process-wide cache of host-name resolutions, consulted by
// SockUtil::connect. Literal addresses never reach the resolver or the cache.

#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include <netdb.h>
#include <sys/socket.h>

namespace toolkit {

class DnsCache {
public:
    /// The process-wide cache, created at first use. Any thread.
    static DnsCache &instance();

    /// Fills `address` for `host`: a literal IPv4 or IPv6 address directly
    /// (port 0), a name from the cache or, when missing or older than
    /// `expireSeconds`, from the system's resolver. Of the resolved list the
    /// first entry matching `family`, `socketType` and `protocol` is taken,
    /// else the first. False (after the warning "getaddrinfo failed: <host>")
    /// when the name does not resolve. Any thread.
    bool resolve(const std::string &host, sockaddr_storage &address, int family = AF_INET,
                 int socketType = SOCK_STREAM, int protocol = IPPROTO_TCP, int expireSeconds = 60);

    /// The system resolver's answer for `host` (asked again while it reports an
    /// interrupted call), or null with the warning "getaddrinfo failed: <host>".
    static std::shared_ptr<addrinfo> getSystemDomainIP(const std::string &host);

    /// The names now held in the cache.
    std::vector<std::string> cachedHosts() const;

private:
    struct Entry {
        std::shared_ptr<addrinfo> addresses; ///< released with freeaddrinfo
        std::time_t createdSeconds = 0;      ///< seconds since 1970
    };

    mutable std::mutex mutex_; ///< guards entries_
    std::unordered_map<std::string, Entry> entries_;
};

} // namespace toolkit
