#include "toolkit/Poller/ThreadLoadCounter.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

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

TEST_F(ThreadLoadCounterTest, ConcurrentReadersSeeTheOwnersLoad) {
    // The owner works all the time, with waits of no length between its
    // working stretches, while four readers measure it: the readings must say
    // fully loaded, however the readers' calls interleave with the owner's.
    // A wait counts as asleep only when a step of the clock, or the owner
    // being descheduled, falls into it, which a busy machine makes happen now
    // and then (often, on a machine as busy as a sanitizer run makes it): most
    // readings, not all, must be high.
    ThreadLoadCounter counter(32, 2000000);
    counter.endSleep();
    auto work = [&counter] {
        const auto stretch = std::chrono::steady_clock::now() + milliseconds(1);
        while (std::chrono::steady_clock::now() < stretch) {
        }
        counter.beginSleep();
        counter.endSleep();
    };
    // Some work measured before the first reading.
    for (int i = 0; i < 20; ++i) {
        work();
    }
    std::atomic<bool> stop{false};
    std::atomic<int> readings{0};
    std::atomic<int> high{0};
    std::atomic<int> outOfRange{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 4; ++r) {
        readers.emplace_back([&] {
            while (!stop.load()) {
                const int load = counter.load();
                outOfRange += load < 0 || load > 100;
                high += load >= 80;
                readings.fetch_add(1);
                // Readers that never pause would keep the owner waiting for
                // the mutex in endSleep, which counts as asleep.
                std::this_thread::sleep_for(std::chrono::microseconds(20));
            }
        });
    }
    const auto end = std::chrono::steady_clock::now() + milliseconds(300);
    while (std::chrono::steady_clock::now() < end || readings.load() < 1000) {
        work();
    }
    stop = true;
    for (std::thread &reader : readers) {
        reader.join();
    }
    EXPECT_GE(readings.load(), 1000);
    EXPECT_EQ(outOfRange.load(), 0);
    EXPECT_GE(high.load(), readings.load() / 2) << high.load() << " of " << readings.load();
}

}  // namespace
}  // namespace toolkit
