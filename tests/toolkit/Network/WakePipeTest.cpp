#include "toolkit/Network/WakePipe.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "toolkit/Network/SockUtil.h"
#include "toolkit/Network/SocketError.h"
#include "toolkit/Util/SignalTimer.h"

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

TEST(WakePipe, EndsAreTheTwoSidesOfOneUnnamedLocalStreamPair) {
    WakePipe pipe;
    ASSERT_GE(pipe.readFd(), 0);
    ASSERT_GE(pipe.writeFd(), 0);
    EXPECT_NE(pipe.readFd(), pipe.writeFd());
    for (int fd : {pipe.readFd(), pipe.writeFd()}) {
        SCOPED_TRACE(fd);
        int type = 0;
        socklen_t typeLength = sizeof type;
        ASSERT_EQ(getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &typeLength), 0);
        EXPECT_EQ(type, SOCK_STREAM);
        // A local socket without a name: no other program can connect to it.
        sockaddr_storage name{};
        socklen_t nameLength = sizeof name;
        ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr *>(&name), &nameLength), 0);
        EXPECT_EQ(name.ss_family, AF_UNIX);
        EXPECT_EQ(nameLength, sizeof(sa_family_t));
        EXPECT_TRUE(isNonBlocking(fd));
        EXPECT_TRUE(isCloseOnExec(fd));
    }
    // Each end's peer is the other end: a byte written to either reaches the
    // other one.
    ASSERT_EQ(::send(pipe.readFd(), "r", 1, MSG_NOSIGNAL), 1);
    char byte = 0;
    ASSERT_EQ(::recv(pipe.writeFd(), &byte, 1, 0), 1);
    EXPECT_EQ(byte, 'r');
}

TEST(WakePipe, BuildsUnderSignalsWithoutRestart) {
    int built = 0;
    {
        testing::SignalTimer timer(50);
        for (int attempt = 0; attempt < 2000; ++attempt) {
            try {
                WakePipe pipe;
                ++built;
            } catch (const std::runtime_error &error) {
                ADD_FAILURE() << "attempt " << attempt << ": " << error.what();
                break;
            }
        }
    }
    EXPECT_EQ(built, 2000);
    EXPECT_GT(testing::SignalTimer::delivered(), 0);
}

TEST(WakePipe, DestructionClosesBothEnds) {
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

class WakePipeWithoutDescriptors : public ::testing::TestWithParam<int> {};

// With room for no descriptor or for one, the pair cannot be made.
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

INSTANTIATE_TEST_SUITE_P(Steps, WakePipeWithoutDescriptors, ::testing::Values(0, 1));

} // namespace
} // namespace toolkit
