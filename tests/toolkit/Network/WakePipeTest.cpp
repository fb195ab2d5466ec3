#include "toolkit/Network/WakePipe.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "toolkit/Network/SockUtil.h"
#include "toolkit/Network/SocketError.h"

// Present when the undefined-behaviour sanitizer's dynamic type check is
// linked in. That check opens a pipe to probe memory, so it cannot run while
// the process has no descriptor to spare, and reports every virtual call then.
extern "C" __attribute__((weak)) void __ubsan_handle_dynamic_type_cache_miss();

namespace toolkit {
namespace {

bool isNonBlocking(int fd) {
    return (fcntl(fd, F_GETFL) & O_NONBLOCK) != 0;
}

bool isCloseOnExec(int fd) {
    return (fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0;
}

bool sameEndpoint(int localOf, int peerOf) {
    sockaddr_storage local{};
    sockaddr_storage peer{};
    socklen_t localLength = sizeof local;
    socklen_t peerLength = sizeof peer;
    if (getsockname(localOf, reinterpret_cast<sockaddr *>(&local), &localLength) != 0 ||
        getpeername(peerOf, reinterpret_cast<sockaddr *>(&peer), &peerLength) != 0) {
        return false;
    }
    return localLength == peerLength && std::memcmp(&local, &peer, localLength) == 0;
}

// The lowest descriptor number the next open would get.
int lowestFreeDescriptor() {
    const int fd = ::dup(0);
    ::close(fd);
    return fd;
}

TEST(WakePipe, CarriesOneByteAndAnEmptyReadFailsAtOnceWithWouldBlock) {
    WakePipe pipe;
    const unsigned char sent = 0x5a;
    ASSERT_EQ(pipe.write(&sent, 1), 1);

    pollfd readable{pipe.readFd(), POLLIN, 0};
    ASSERT_EQ(poll(&readable, 1, 1000), 1);
    unsigned char received[16] = {};
    EXPECT_EQ(pipe.read(received, sizeof received), 1);
    EXPECT_EQ(received[0], sent);

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(pipe.read(received, sizeof received), -1);
    EXPECT_EQ(lastSocketError(true), kErrorWouldBlock);
    EXPECT_STREQ(errorText(lastSocketError(true)), "resource temporarily unavailable");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
}

TEST(WakePipe, EndsAreTwoSidesOfOneLoopbackConnection) {
    WakePipe pipe;
    ASSERT_GE(pipe.readFd(), 0);
    ASSERT_GE(pipe.writeFd(), 0);
    EXPECT_NE(pipe.readFd(), pipe.writeFd());
    EXPECT_TRUE(sameEndpoint(pipe.writeFd(), pipe.readFd()));
    EXPECT_TRUE(sameEndpoint(pipe.readFd(), pipe.writeFd()));
    EXPECT_TRUE(isNonBlocking(pipe.readFd()));
    EXPECT_FALSE(isNonBlocking(pipe.writeFd()));
    EXPECT_TRUE(isCloseOnExec(pipe.readFd()));
    EXPECT_TRUE(isCloseOnExec(pipe.writeFd()));
    int noDelay = 0;
    socklen_t length = sizeof noDelay;
    ASSERT_EQ(getsockopt(pipe.readFd(), IPPROTO_TCP, TCP_NODELAY, &noDelay, &length), 0);
    EXPECT_NE(noDelay, 0);
}

TEST(WakePipe, DestructionClosesBothEndsAndTheListener) {
    const int before = lowestFreeDescriptor();
    int readFd = -1;
    int writeFd = -1;
    {
        WakePipe pipe;
        readFd = pipe.readFd();
        writeFd = pipe.writeFd();
        EXPECT_NE(fcntl(readFd, F_GETFD), -1);
    }
    EXPECT_EQ(fcntl(readFd, F_GETFD), -1);
    EXPECT_EQ(fcntl(writeFd, F_GETFD), -1);
    EXPECT_EQ(lowestFreeDescriptor(), before);
}

TEST(WakePipe, WriteAfterTheReadEndIsGoneFailsWithoutRaisingSigpipe) {
    WakePipe pipe;
    // Replace the read end's socket by /dev/null, so that the pipe's own
    // destructor still closes a descriptor of its own.
    const int devNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(devNull, 0);
    ASSERT_EQ(::dup2(devNull, pipe.readFd()), pipe.readFd());
    ::close(devNull);

    const char byte = 0;
    int result = 0;
    for (int attempt = 0; attempt < 200 && result != -1; ++attempt) {
        result = pipe.write(&byte, 1);
        if (result != -1) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    ASSERT_EQ(result, -1);
    const int code = lastSocketError(true);
    EXPECT_TRUE(code == -4047 || code == -4077) << errorText(code);
}

TEST(WakePipeAccept, ForeignConnectionToTheListenerIsClosedAndNotTaken) {
    const int listener = SockUtil::listen(0, "127.0.0.1", 16);
    ASSERT_GE(listener, 0);
    SockUtil::setNoBlocked(listener, false);
    const uint16_t port = SockUtil::localPort(listener);
    const int foreign = SockUtil::connect("127.0.0.1", port, false);
    const int own = SockUtil::connect("127.0.0.1", port, false);
    ASSERT_GE(foreign, 0);
    ASSERT_GE(own, 0);

    const int accepted = WakePipe::acceptFrom(listener, own);
    ASSERT_GE(accepted, 0);
    EXPECT_TRUE(sameEndpoint(own, accepted));
    EXPECT_FALSE(sameEndpoint(foreign, accepted));
    EXPECT_TRUE(isCloseOnExec(accepted));

    // The foreign side sees its connection end.
    pollfd ended{foreign, POLLIN, 0};
    ASSERT_EQ(poll(&ended, 1, 1000), 1);
    char byte = 0;
    EXPECT_LE(::recv(foreign, &byte, 1, 0), 0);

    // And the own side's bytes reach the accepted end.
    ASSERT_EQ(::send(own, "w", 1, MSG_NOSIGNAL), 1);
    ASSERT_EQ(::recv(accepted, &byte, 1, 0), 1);
    EXPECT_EQ(byte, 'w');

    for (int fd : {listener, foreign, own, accepted}) {
        ::close(fd);
    }
}

class WakePipeWithoutDescriptors : public ::testing::TestWithParam<int> {};

// With room for only 0, 1 or 2 more descriptors, each step of the build in
// turn fails: the listener, the write end, the accepted read end.
TEST_P(WakePipeWithoutDescriptors, FailsWithTheCauseAndLeavesNothingOpen) {
    if (&__ubsan_handle_dynamic_type_cache_miss != nullptr) {
        GTEST_SKIP() << "the sanitizer's type check needs free descriptors";
    }
    const int free = lowestFreeDescriptor();
    rlimit original{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &original), 0);
    rlimit lowered = original;
    lowered.rlim_cur = static_cast<rlim_t>(free + GetParam());
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);

    std::string message;
    try {
        WakePipe pipe;
        message = "built";
    } catch (const std::runtime_error &error) {
        message = error.what();
    }
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &original), 0);

    EXPECT_EQ(message, "Create windows pipe failed: too many open files");
    EXPECT_EQ(lowestFreeDescriptor(), free);
}

INSTANTIATE_TEST_SUITE_P(Steps, WakePipeWithoutDescriptors, ::testing::Values(0, 1, 2));

} // namespace
} // namespace toolkit
