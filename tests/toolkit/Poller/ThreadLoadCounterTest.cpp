#include "toolkit/Poller/ThreadLoadCounter.h"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "toolkit/Util/Clock.h"

namespace toolkit {
namespace {

using std::chrono::milliseconds;

constexpr uint64_t kLongWindowUs = 10000000;

// The monotonic clock only moves once the stamp thread runs.
void waitForClock() {
    const uint64_t start = nowMicroseconds(false);
    while (nowMicroseconds(false) == start) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

class ThreadLoadCounterTest : public ::testing::Test {
protected:
    void SetUp() override { waitForClock(); }
};

TEST_F(ThreadLoadCounterTest, IdleFromTheStartReportsZero) {
    ThreadLoadCounter counter(32, 2000000);
    EXPECT_EQ(counter.load(), 0);
    std::this_thread::sleep_for(milliseconds(20));
    EXPECT_EQ(counter.load(), 0);
}

TEST_F(ThreadLoadCounterTest, BusyForTheWholeWindowReportsHundred) {
    ThreadLoadCounter counter(32, 50000);
    counter.endSleep();
    std::this_thread::sleep_for(milliseconds(100));
    EXPECT_EQ(counter.load(), 100);
}

TEST_F(ThreadLoadCounterTest, WaitingForTheWholeWindowReportsZero) {
    // Busy for 30 ms, then waiting for twice the 50 ms window: the busy
    // interval has left the window.
    ThreadLoadCounter counter(32, 50000);
    counter.endSleep();
    std::this_thread::sleep_for(milliseconds(30));
    counter.beginSleep();
    std::this_thread::sleep_for(milliseconds(100));
    EXPECT_EQ(counter.load(), 0);
}

TEST_F(ThreadLoadCounterTest, ReportsTheBusyShareWithinTheWindow) {
    ThreadLoadCounter counter(32, kLongWindowUs);
    counter.endSleep();
    std::this_thread::sleep_for(milliseconds(60));
    counter.beginSleep();
    std::this_thread::sleep_for(milliseconds(60));
    const int load = counter.load();
    EXPECT_GT(load, 25);
    EXPECT_LT(load, 75);
}

TEST_F(ThreadLoadCounterTest, KeepsOnlyTheNewestSamples) {
    // With room for two samples, the 100 ms busy interval is pushed out by the
    // two short intervals after it; without the limit the load would be 80 or more.
    ThreadLoadCounter counter(2, kLongWindowUs);
    counter.endSleep();
    std::this_thread::sleep_for(milliseconds(100));
    counter.beginSleep();
    counter.endSleep();
    counter.beginSleep();
    std::this_thread::sleep_for(milliseconds(20));
    EXPECT_LE(counter.load(), 5);
}

TEST_F(ThreadLoadCounterTest, ConcurrentReadersSeeValidPercentages) {
    ThreadLoadCounter counter(32, 2000000);
    bool inRange = true;
    std::thread reader([&] {
        for (int i = 0; i < 20000; ++i) {
            const int load = counter.load();
            inRange = inRange && load >= 0 && load <= 100;
        }
    });
    for (int i = 0; i < 20000; ++i) {
        counter.endSleep();
        counter.beginSleep();
    }
    reader.join();
    EXPECT_TRUE(inRange);
}

}  // namespace
}  // namespace toolkit
