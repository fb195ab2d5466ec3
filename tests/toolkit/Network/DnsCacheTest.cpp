/*
 * Checks how the process-wide DnsCache turns host texts into socket addresses. Literal addresses
 * are converted without leaving an entry, whereas a resolved name stays listed. The tests share
 * the one cache instance, so they look for particular hosts or compare sizes before and after, and
 * never assume that it starts empty.
 */
#include "toolkit/Network/DnsCache.h"

#include <algorithm>
#include <cstring>
#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <gtest/gtest.h>

#include "toolkit/Network/SockUtil.h"
#include "toolkit/Util/RecordCapture.h"
#include "toolkit/Util/ThreadName.h"

namespace toolkit {
namespace {

// Works on the list returned by cachedHosts and compares the host text exactly.
bool isCached(const std::string &host) {
    const std::vector<std::string> hosts = DnsCache::instance().cachedHosts();
    return std::find(hosts.begin(), hosts.end(), host) != hosts.end();
}

TEST(DnsCache, LiteralIpv4AddressIsTakenAsIsWithPortZeroAndNotCached) {
    sockaddr_storage address{};
    ASSERT_TRUE(DnsCache::instance().resolve("192.0.2.7", address));
    ASSERT_EQ(address.ss_family, AF_INET);
    const auto &ipv4 = reinterpret_cast<const sockaddr_in &>(address);
    EXPECT_EQ(ipv4.sin_port, 0);
    EXPECT_EQ(ntohl(ipv4.sin_addr.s_addr), 0xC0000207u);
    EXPECT_FALSE(isCached("192.0.2.7"));
}

TEST(DnsCache, LiteralIpv6AddressIsTakenAsIs) {
    sockaddr_storage address{};
    ASSERT_TRUE(DnsCache::instance().resolve("::1", address));
    ASSERT_EQ(address.ss_family, AF_INET6);
    const auto &ipv6 = reinterpret_cast<const sockaddr_in6 &>(address);
    EXPECT_EQ(ipv6.sin6_port, 0);
    EXPECT_EQ(std::memcmp(&ipv6.sin6_addr, &in6addr_loopback, sizeof in6addr_loopback), 0);
    EXPECT_FALSE(isCached("::1"));
}

TEST(DnsCache, ConnectToALiteralAddressLeavesTheCacheAlone) {
    const std::size_t before = DnsCache::instance().cachedHosts().size();
    // Either outcome of the connect will do, since only the cache size is compared.
    const int fd = SockUtil::connect("127.0.0.1", 9, true);
    if (fd >= 0) {
        ::close(fd);
    }
    EXPECT_EQ(DnsCache::instance().cachedHosts().size(), before);
}

TEST(DnsCache, NameIsResolvedOnceAndKeptWithTheRequestedFamily) {
    // Without a local entry for the name the later assertions would blame the cache for the host's
    // setup.
    if (!DnsCache::getSystemDomainIP("localhost")) {
        GTEST_SKIP() << "the system resolver does not know localhost";
    }
    sockaddr_storage address{};
    ASSERT_TRUE(DnsCache::instance().resolve("localhost", address, AF_INET, SOCK_STREAM, IPPROTO_TCP, 60));
    EXPECT_TRUE(isCached("localhost"));
    ASSERT_EQ(address.ss_family, AF_INET);
    EXPECT_EQ(ntohl(reinterpret_cast<const sockaddr_in &>(address).sin_addr.s_addr), INADDR_LOOPBACK);
}

TEST(DnsCache, UnresolvableNameFailsWithAWarning) {
    // The name marks this thread's log records, by which textsFrom picks them out below.
    setThreadName("dns test");
    testing::ProcessLogCapture capture;
    sockaddr_storage address{};
    // An empty name is refused by the resolver without asking the network.
    EXPECT_FALSE(DnsCache::instance().resolve("", address));
    EXPECT_FALSE(isCached(""));
    EXPECT_EQ(capture->textsFrom("dns test"), std::vector<std::string>{"getaddrinfo failed: "});
    // Comes after the log comparison, so anything this call logs cannot upset the expected list.
    EXPECT_EQ(SockUtil::connect("", 80, false), -1);
}

} // namespace
} // namespace toolkit
