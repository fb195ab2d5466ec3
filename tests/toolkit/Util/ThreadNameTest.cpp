/*
 * Checks which name a thread reports for itself, against what the kernel holds for the same
 * thread. Bodies run on short-lived threads that store their results in captured strings. The
 * assertions read those strings after the join, so there is no race and a name set there stays off
 * the test runner's own thread.
 */
#include "toolkit/Util/ThreadName.h"

#include <cctype>
#include <string>
#include <thread>

#include <pthread.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

namespace toolkit {
namespace {

// Linux needs room for 16 bytes here, terminator included, so 64 is ample. The zero fill leaves an
// empty string if the call fails.
std::string kernelName() {
    char name[64] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

template <typename Body>
void onNewThread(Body body) {
    std::thread thread(body);
    thread.join();
}

TEST(ThreadName, UnnamedThreadReportsItsSystemThreadIdInDecimal) {
    std::string name;
    std::string inherited;
    onNewThread([&] {
        name = threadName();
        inherited = kernelName();
    });
    ASSERT_FALSE(name.empty());
    for (char c : name) {
        EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(c))) << name;
    }
    // A new thread starts with its creator's kernel name, so equality would mean the inherited
    // name was passed off as the thread's own.
    EXPECT_NE(name, inherited);
    // A thread that has ended no longer has its entry; check the id on a
    // live thread instead.
    onNewThread([] {
        struct stat entry {};
        EXPECT_EQ(stat(("/proc/self/task/" + threadName()).c_str(), &entry), 0);
    });
}

TEST(ThreadName, LongNameIsKeptWholeWhileTheKernelKeepsFifteenBytes) {
    const std::string name = "event poller with a much longer name than fifteen bytes";
    std::string reported;
    std::string kernel;
    onNewThread([&] {
        setThreadName(name);
        reported = threadName();
        kernel = kernelName();
    });
    EXPECT_EQ(reported, name);
    // The kernel's 16 bytes include the terminator, which leaves "event poller wi".
    EXPECT_EQ(kernel, name.substr(0, 15));
}

TEST(ThreadName, NameBeyondTheLongestIsCut) {
    const std::string name(kLongestThreadName + 40, 'n');
    std::string reported;
    onNewThread([&] {
        setThreadName(name);
        reported = threadName();
    });
    EXPECT_EQ(reported, name.substr(0, kLongestThreadName));
}

TEST(ThreadName, EachThreadKeepsItsOwnName) {
    setThreadName("main test thread");
    std::string first;
    std::string second;
    std::thread a([&] {
        setThreadName("first");
        first = threadName();
    });
    std::thread b([&] {
        setThreadName("second");
        second = threadName();
    });
    a.join();
    b.join();
    EXPECT_EQ(first, "first");
    EXPECT_EQ(second, "second");
    // Checked after both other threads have set theirs, so a name shared between threads would
    // show up here as "first" or "second".
    EXPECT_EQ(threadName(), "main test thread");
}

TEST(ThreadName, EmptyNameFallsBackToTheThreadId) {
    std::string named;
    std::string cleared;
    onNewThread([&] {
        setThreadName("stamp thread");
        named = threadName();
        setThreadName("");
        cleared = threadName();
    });
    EXPECT_EQ(named, "stamp thread");
    EXPECT_FALSE(cleared.empty());
    EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(cleared[0])));
}

} // namespace
} // namespace toolkit
