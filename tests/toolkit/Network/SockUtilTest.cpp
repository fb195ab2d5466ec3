/*
 * Exercises the SockUtil functions on real loopback sockets and checks three things for a call:
 * its return value, the state the kernel reports for the descriptor, and the log lines it leaves.
 * The fixture captures the log and names the thread, so a test sees just its own reports.
 * Parameterised suites derived from it run the same checks over blocking modes, bind addresses and
 * socket options. Descriptors are held by a small owning class, so a failed assertion that leaves
 * a test early still closes them.
 */
#include "toolkit/Network/SockUtil.h"

#include <cerrno>
#include <functional>
#include <string>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "toolkit/Network/SocketError.h"
#include "toolkit/Util/RecordCapture.h"
#include "toolkit/Util/SignalTimer.h"
#include "toolkit/Util/ThreadName.h"

namespace toolkit {
namespace {

// Closes a descriptor at the end of a test.
class Descriptor {
public:
    // Takes ownership of the descriptor. A negative value, such as the -1 of a failed call, is
    // kept as it is and never closed, so results can be wrapped before they are checked.
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    // Two owners of one number would close it twice, and the second close could hit an unrelated
    // descriptor that had reused the number.
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// The descriptor must be open: on failure fcntl returns -1, which has every bit set and would read
// as true.
bool isNonBlocking(int fd) {
    return (fcntl(fd, F_GETFL) & O_NONBLOCK) != 0;
}

// Close-on-exec is a descriptor flag, read with F_GETFD, unlike the status flags that F_GETFL
// gives. An open descriptor is needed here too.
bool isCloseOnExec(int fd) {
    return (fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0;
}

// Asks the kernel for the address, so it shows what bind really did and not what was requested.
// The port is left out. A failed query gives "unreadable", and a family other than the two
// internet ones gives an empty text.
std::string boundAddress(int fd) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        return "unreadable";
    }
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in &>(address).sin_addr, text, sizeof text);
    } else if (address.ss_family == AF_INET6) {
        inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6 &>(address).sin6_addr, text, sizeof text);
    }
    return text;
}

// The name set in the constructor must match the one reports() filters by, otherwise every
// comparison would see an empty list. It is set on the thread that runs the test, so records made
// under other thread names are not counted.
class SockUtilTest : public ::testing::Test {
protected:
    SockUtilTest() { setThreadName("socket test"); }
    std::vector<std::string> reports() const { return capture->textsFrom("socket test"); }
    testing::ProcessLogCapture capture;
};

TEST_F(SockUtilTest, ConnectToARefusedPortFailsWithConnectionRefused) {
    // A port that is bound but not listening refuses connections, and stays
    // ours for the test.
    Descriptor bound(::socket(AF_INET, SOCK_STREAM, 0));
    // Port 0 lets the kernel choose a free port, which localPort then reads back. This avoids
    // clashes with whatever else runs on the host.
    ASSERT_EQ(SockUtil::bind_sock4(bound.get(), "127.0.0.1", 0), 0);
    const uint16_t port = SockUtil::localPort(bound.get());
    ASSERT_NE(port, 0);

    EXPECT_EQ(SockUtil::connect("127.0.0.1", port, false), -1);
    // Reads the error left by the connect above, so no other system call should be put between
    // them.
    EXPECT_EQ(lastSocketError(true), kErrorConnectionRefused);
    EXPECT_STREQ(errorText(lastSocketError(true)), "connection refused");
    EXPECT_EQ(reports(), std::vector<std::string>{"Connect socket to 127.0.0.1 " + std::to_string(port) +
                                                  " failed: connection refused"});
}

TEST_F(SockUtilTest, ListenerIsNonBlockingCloseOnExecAndOnAnEphemeralPort) {
    Descriptor listener(SockUtil::listen(0, "127.0.0.1", 4));
    ASSERT_GE(listener.get(), 0);
    EXPECT_NE(SockUtil::localPort(listener.get()), 0);
    EXPECT_EQ(boundAddress(listener.get()), "127.0.0.1");
    EXPECT_TRUE(isNonBlocking(listener.get()));
    EXPECT_TRUE(isCloseOnExec(listener.get()));
    // With no client waiting, a non-blocking listener answers at once with "would block". A
    // blocking one would hang the test here.
    EXPECT_EQ(::accept(listener.get(), nullptr, nullptr), -1);
    EXPECT_EQ(lastSocketError(true), kErrorWouldBlock);
}

TEST_F(SockUtilTest, ListeningTwiceOnOnePortFailsWithAddressInUse) {
    Descriptor first(SockUtil::listen(0, "127.0.0.1", 4));
    ASSERT_GE(first.get(), 0);
    const uint16_t port = SockUtil::localPort(first.get());
    // The first listener is still open at this point, which is what makes the port taken.
    EXPECT_EQ(SockUtil::listen(port, "127.0.0.1", 4), -1);
    // -4091 is the translated code for EADDRINUSE, not the system's own number.
    EXPECT_EQ(lastSocketError(true), -4091);
    EXPECT_EQ(reports(), std::vector<std::string>{"Bind socket failed: address already in use"});
}

class ConnectMode : public SockUtilTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ConnectMode, ConnectsToALoopbackListener) {
    const bool async = GetParam();
    Descriptor listener(SockUtil::listen(0, "127.0.0.1", 4));
    ASSERT_GE(listener.get(), 0);
    Descriptor client(SockUtil::connect("127.0.0.1", SockUtil::localPort(listener.get()), async));
    ASSERT_GE(client.get(), 0);
    // The descriptor keeps the mode that was asked for, also after a blocking connect has
    // finished.
    EXPECT_EQ(isNonBlocking(client.get()), async);
    EXPECT_TRUE(isCloseOnExec(client.get()));

    // A non-blocking connect may still be under way when it returns. The socket becomes writable
    // once the attempt has ended, well or badly, so the poll waits up to 1000 ms for that and
    // SO_ERROR then tells which it was.
    pollfd writable{client.get(), POLLOUT, 0};
    ASSERT_EQ(poll(&writable, 1, 1000), 1);
    // Starts at -1 so that the 0 expected below can only come from getsockopt.
    int error = -1;
    socklen_t length = sizeof error;
    ASSERT_EQ(getsockopt(client.get(), SOL_SOCKET, SO_ERROR, &error, &length), 0);
    EXPECT_EQ(error, 0);
    EXPECT_TRUE(reports().empty());
}

INSTANTIATE_TEST_SUITE_P(BlockingAndNot, ConnectMode, ::testing::Bool());

TEST_F(SockUtilTest, BlockingConnectSurvivesSignalsWithoutRestart) {
    // A signal that interrupts the blocking connect leaves the connection to
    // complete on its own: connect waits for it instead of failing.
    Descriptor listener(SockUtil::listen(0, "127.0.0.1", 1024));
    ASSERT_GE(listener.get(), 0);
    const uint16_t port = SockUtil::localPort(listener.get());
    int connected = 0;
    {
        // Lives in its own block, so the timer is destroyed before the totals are checked.
        testing::SignalTimer timer(50);
        for (int attempt = 0; attempt < 1000; ++attempt) {
            Descriptor client(SockUtil::connect("127.0.0.1", port, false));
            if (client.get() < 0) {
                ADD_FAILURE() << "attempt " << attempt << ": " << errorText(lastSocketError(true));
                break;
            }
            EXPECT_FALSE(isNonBlocking(client.get()));
            sockaddr_storage peer{};
            socklen_t length = sizeof peer;
            // getpeername succeeds only on a connected socket, so this catches a connect that
            // returned before the connection was complete.
            EXPECT_EQ(getpeername(client.get(), reinterpret_cast<sockaddr *>(&peer), &length), 0);
            ++connected;
            // Keep the backlog short.
            const int accepted = ::accept(listener.get(), nullptr, nullptr);
            // The listener is non-blocking, so accept may find nothing and return -1, which is not
            // an error here.
            if (accepted >= 0) {
                ::close(accepted);
            }
        }
    }
    EXPECT_EQ(connected, 1000);
    // Without at least one delivered signal the loop would have proved nothing about interruption.
    EXPECT_GT(testing::SignalTimer::delivered(), 0);
    EXPECT_TRUE(reports().empty());
}

// One address text handed to bindAddress and what must come of it: the address the kernel then
// shows and the report logged, if there is one.
struct BindCase {
    const char *ip;
    const char *expectedAddress;
    const char *expectedReport; // empty: none
};

class BindIpv4 : public SockUtilTest, public ::testing::WithParamInterface<BindCase> {};

TEST_P(BindIpv4, BindsTheGivenAddressOrTheAnyAddress) {
    const BindCase &c = GetParam();
    Descriptor fd(::socket(AF_INET, SOCK_STREAM, 0));
    // Expected to be 0 even for a text that is no address of the family: "abc" is reported, and
    // the socket is bound to 0.0.0.0.
    EXPECT_EQ(SockUtil::bindAddress(fd.get(), c.ip, 0, AF_INET), 0);
    EXPECT_EQ(boundAddress(fd.get()), c.expectedAddress);
    const std::vector<std::string> expected =
        *c.expectedReport ? std::vector<std::string>{c.expectedReport} : std::vector<std::string>{};
    EXPECT_EQ(reports(), expected);
}

// "::" quietly stands for the any-address on an IPv4 socket, whereas "::1" is a particular address
// with no IPv4 form and so is reported like "abc".
INSTANTIATE_TEST_SUITE_P(Addresses, BindIpv4,
                         ::testing::Values(BindCase{"127.0.0.1", "127.0.0.1", ""}, BindCase{"::", "0.0.0.0", ""},
                                           BindCase{"abc", "0.0.0.0", "inet_pton to ipv4 address failed: abc"},
                                           BindCase{"::1", "0.0.0.0", "inet_pton to ipv4 address failed: ::1"}));

class BindIpv6 : public SockUtilTest, public ::testing::WithParamInterface<BindCase> {};

TEST_P(BindIpv6, BindsTheGivenAddressOrTheAnyAddressAcceptingIpv4Too) {
    if (!ipv6Available()) {
        GTEST_SKIP() << "no IPv6 on this host";
    }
    const BindCase &c = GetParam();
    Descriptor fd(::socket(AF_INET6, SOCK_STREAM, 0));
    EXPECT_EQ(SockUtil::bindAddress(fd.get(), c.ip, 0, AF_INET6), 0);
    EXPECT_EQ(boundAddress(fd.get()), c.expectedAddress);
    if (std::string(c.expectedAddress) == "::") {
        // Bound to the any-address, the socket also takes IPv4 peers (the
        // kernel itself makes a socket bound to one IPv6 address IPv6-only).
        int v6only = -1;
        socklen_t length = sizeof v6only;
        ASSERT_EQ(getsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &v6only, &length), 0);
        EXPECT_EQ(v6only, 0);
    }
    const std::vector<std::string> expected =
        *c.expectedReport ? std::vector<std::string>{c.expectedReport} : std::vector<std::string>{};
    EXPECT_EQ(reports(), expected);
}

INSTANTIATE_TEST_SUITE_P(Addresses, BindIpv6,
                         ::testing::Values(BindCase{"::1", "::1", ""}, BindCase{"0.0.0.0", "::", ""},
                                           BindCase{"abc", "::", "inet_pton to ipv6 address failed: abc"}));

// The socket and address text are both valid, so the family argument alone causes the failure.
TEST_F(SockUtilTest, BindingAnUnknownFamilyFails) {
    Descriptor fd(::socket(AF_INET, SOCK_STREAM, 0));
    EXPECT_EQ(SockUtil::bindAddress(fd.get(), "127.0.0.1", 0, AF_UNIX), -1);
}

// Wraps one option setter so that all share a signature. The name also serves as the test's suffix
// and report is the exact text logged on refusal.
struct OptionCase {
    const char *name;
    std::function<int(int)> set;
    const char *report;
};

class SocketOption : public SockUtilTest, public ::testing::WithParamInterface<OptionCase> {};

TEST_P(SocketOption, RefusalReturnsMinusOneAndIsReportedAtTraceLevel) {
    const OptionCase &c = GetParam();
    // An open descriptor that is not a socket makes setsockopt fail for every option in the same
    // way.
    Descriptor notSocket(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    ASSERT_GE(notSocket.get(), 0);
    EXPECT_EQ(c.set(notSocket.get()), -1);
    const std::vector<testing::CapturedRecord> records = capture->records();
    // Asserted, not just expected: a missing report ends the test before the last record is read.
    ASSERT_EQ(reports(), std::vector<std::string>{c.report});
    EXPECT_EQ(records.back().level, static_cast<int>(LogLevel::Trace));
}

TEST_P(SocketOption, AcceptedOnASocket) {
    const OptionCase &c = GetParam();
    // An IPv6 socket is preferred because the v6only option needs one; the other options work on
    // either family.
    Descriptor fd(::socket(ipv6Available() ? AF_INET6 : AF_INET, SOCK_STREAM, 0));
    if (std::string(c.name) == "v6only" && !ipv6Available()) {
        GTEST_SKIP() << "no IPv6 on this host";
    }
    EXPECT_EQ(c.set(fd.get()), 0);
    EXPECT_TRUE(reports().empty());
}

// The generator at the end names each test after its case. GoogleTest needs these names to be
// unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Options, SocketOption,
    ::testing::Values(
        OptionCase{"nodelay", [](int fd) { return SockUtil::setNoDelay(fd, true); }, "setsockopt TCP_NODELAY failed"},
        OptionCase{"reuse", [](int fd) { return SockUtil::setReuseable(fd, true); }, "setsockopt SO_REUSEADDR failed"},
        OptionCase{"recv", [](int fd) { return SockUtil::setRecvBuf(fd, 65536); }, "setsockopt SO_RCVBUF failed"},
        OptionCase{"send", [](int fd) { return SockUtil::setSendBuf(fd, 65536); }, "setsockopt SO_SNDBUF failed"},
        OptionCase{"v6only", [](int fd) { return SockUtil::set_ipv6_only(fd, false); },
                   "setsockopt IPV6_V6ONLY failed"}),
    [](const ::testing::TestParamInfo<OptionCase> &info) { return std::string(info.param.name); });

TEST_F(SockUtilTest, NonBlockingModeSwitchesBothWays) {
    Descriptor fd(::socket(AF_INET, SOCK_STREAM, 0));
    EXPECT_EQ(SockUtil::setNoBlocked(fd.get(), true), 0);
    EXPECT_TRUE(isNonBlocking(fd.get()));
    EXPECT_EQ(SockUtil::setNoBlocked(fd.get(), false), 0);
    EXPECT_FALSE(isNonBlocking(fd.get()));
    EXPECT_EQ(SockUtil::setNoBlocked(-1, true), -1);
    // A single report for three calls shows that the two successful switches logged nothing.
    EXPECT_EQ(reports(), std::vector<std::string>{"ioctl FIONBIO failed"});
}

// 0 is the answer for a socket of another family, a plain file and an invalid descriptor alike,
// which is why other tests check the port against 0 before using it.
TEST_F(SockUtilTest, LocalPortIsZeroForWhatIsNotAnInternetSocket) {
    Descriptor local(::socket(AF_UNIX, SOCK_STREAM, 0));
    Descriptor file(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    EXPECT_EQ(SockUtil::localPort(local.get()), 0);
    EXPECT_EQ(SockUtil::localPort(file.get()), 0);
    EXPECT_EQ(SockUtil::localPort(-1), 0);
}

} // namespace
} // namespace toolkit
