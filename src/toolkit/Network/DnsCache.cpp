/*
 * Turns a host text into a socket address in stages: literals are parsed on the spot, names go to
 * a map guarded by one mutex, and misses go to the system resolver. The lock is taken twice, once
 * to look up and once to store, with the lookup itself in between. Address lists are shared by
 * reference count, so a list picked from the map stays usable after the lock is gone.
 */
#include "toolkit/Network/DnsCache.h"

#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>

#include "toolkit/Util/Logger.h"

namespace toolkit {

namespace {

// A literal IPv4 or IPv6 address as a socket address with port 0.
bool parseLiteral(const std::string &host, sockaddr_storage &address) {
    in_addr ipv4{};
    if (inet_pton(AF_INET, host.c_str(), &ipv4) == 1) {
        sockaddr_in literal{};
        literal.sin_family = AF_INET;
        literal.sin_addr = ipv4;
        std::memset(&address, 0, sizeof address);
        std::memcpy(&address, &literal, sizeof literal);
        return true;
    }
    in6_addr ipv6{};
    if (inet_pton(AF_INET6, host.c_str(), &ipv6) == 1) {
        sockaddr_in6 literal{};
        literal.sin6_family = AF_INET6;
        literal.sin6_addr = ipv6;
        std::memset(&address, 0, sizeof address);
        std::memcpy(&address, &literal, sizeof literal);
        return true;
    }
    return false;
}

} // namespace

DnsCache &DnsCache::instance() {
    // Never destroyed: connects made during process exit may still resolve.
    static DnsCache *const cache = new DnsCache;
    return *cache;
}

bool DnsCache::resolve(const std::string &host, sockaddr_storage &address, int family, int socketType,
                       int protocol, int expireSeconds) {
    if (parseLiteral(host, address)) {
        return true;
    }

    // Holding its own reference keeps the list alive below, even if another thread erases or
    // replaces the entry meanwhile.
    std::shared_ptr<addrinfo> addresses;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto found = entries_.find(host);
        if (found != entries_.end()) {
            // The age limit belongs to the call, not the entry. With 60 seconds, an entry made at
            // 1000 is still served at 1060 and dropped at 1061.
            if (found->second.createdSeconds + expireSeconds < std::time(nullptr)) {
                entries_.erase(found);
            } else {
                addresses = found->second.addresses;
            }
        }
    }
    if (!addresses) {
        // Resolved without the lock, so that a slow lookup does not hold up
        // other hosts' answers.
        addresses = getSystemDomainIP(host);
        if (!addresses) {
            return false;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        // Threads that missed together each resolve, and the last one to store wins. Failures
        // returned above, so they are not cached and the next call asks again.
        entries_[host] = Entry{addresses, std::time(nullptr)};
    }

    // The fallback may be of another family than requested, so callers must read ss_family from
    // the result.
    const addrinfo *chosen = addresses.get();
    for (const addrinfo *entry = addresses.get(); entry != nullptr; entry = entry->ai_next) {
        if (entry->ai_family == family && entry->ai_socktype == socketType && entry->ai_protocol == protocol) {
            chosen = entry;
            break;
        }
    }
    std::memset(&address, 0, sizeof address);
    const std::size_t length =
        chosen->ai_addrlen < sizeof address ? static_cast<std::size_t>(chosen->ai_addrlen) : sizeof address;
    std::memcpy(&address, chosen->ai_addr, length);
    return true;
}

std::shared_ptr<addrinfo> DnsCache::getSystemDomainIP(const std::string &host) {
    addrinfo *answer = nullptr;
    int result;
    do {
        // Null hints leave family and socket type open, so the list can mix them; resolve picks
        // from it.
        result = getaddrinfo(host.c_str(), nullptr, nullptr, &answer);
    } while (result == EAI_SYSTEM && errno == EINTR);
    if (result != 0 || answer == nullptr) {
        if (answer != nullptr) {
            freeaddrinfo(answer);
        }
        TOOLKIT_WARN << "getaddrinfo failed: " << host;
        return nullptr;
    }
    return std::shared_ptr<addrinfo>(answer, freeaddrinfo);
}

std::vector<std::string> DnsCache::cachedHosts() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> hosts;
    hosts.reserve(entries_.size());
    for (const auto &entry : entries_) {
        hosts.push_back(entry.first);
    }
    return hosts;
}

} // namespace toolkit
