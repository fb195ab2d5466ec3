/*
 * Tests timekeeping at two levels. The stampPass tests feed chosen wall times into a local
 * ClockValues, so each clock's growth can be compared exactly, while the ProcessClocks tests read
 * the running process clocks and can therefore only check bounds. The last test counts the threads
 * of the process by name to show that simultaneous initialization leaves a single stamp thread.
 */
#include "toolkit/Util/Clock.h"

#include <chrono>
#include <dirent.h>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "toolkit/Util/RecordCapture.h"
#include "toolkit/Util/ThreadName.h"

namespace toolkit {
namespace {

constexpr uint64_t kSomeWallTime = 1700000000ULL * 1000000; // microseconds since 1970

// One pass of the clock: the size of the step and what it must do to the monotonic clock. The wall
// clock is expected to follow the step in every case.
struct StepCase {
    int64_t step;            // now - previous, microseconds
    uint64_t monotonicGrowth; // expected growth of the monotonic clock
    bool warns;
};

class StampPass : public ::testing::TestWithParam<StepCase> {};

TEST_P(StampPass, AddsOnlyStepsBetweenZeroAndOneSecondAndReportsTheOthers) {
    const StepCase &c = GetParam();
    // The warning is looked up by the name of the thread that logged it, so records from other
    // threads, such as the stamp thread, do not disturb the count.
    setThreadName("stamp pass test");
    testing::ProcessLogCapture capture;
    ClockValues clocks;
    clocks.monotonicMicroseconds = 123456;
    clocks.monotonicMilliseconds = 123;
    const uint64_t previous = kSomeWallTime;
    // A negative step wraps in the cast, and the unsigned addition wraps back: for -1 the sum is
    // previous - 1.
    const uint64_t now = previous + static_cast<uint64_t>(c.step);

    stampPass(clocks, previous, now);

    EXPECT_EQ(clocks.wallMicroseconds.load(), now);
    EXPECT_EQ(clocks.wallMilliseconds.load(), now / 1000);
    EXPECT_EQ(clocks.monotonicMicroseconds.load(), 123456 + c.monotonicGrowth);
    EXPECT_EQ(clocks.monotonicMilliseconds.load(), (123456 + c.monotonicGrowth) / 1000);
    const std::vector<std::string> texts = capture->textsFrom("stamp pass test");
    if (c.warns) {
        // Must be an assertion that ends the test, since texts[0] is read next.
        ASSERT_EQ(texts.size(), 1u);
        EXPECT_EQ(texts[0], "Stamp expired is abnormal: " + std::to_string(c.step));
        EXPECT_EQ(capture->records().back().level, static_cast<int>(LogLevel::Warn));
    } else {
        EXPECT_TRUE(texts.empty());
    }
}

// The edges are 999999, the largest step still added, and 1000000, the first one refused. A step
// of zero adds nothing but is not reported, whereas -1 is.
INSTANTIATE_TEST_SUITE_P(Steps, StampPass,
                         ::testing::Values(StepCase{0, 0, false}, StepCase{1, 1, false}, StepCase{500, 500, false},
                                           StepCase{999999, 999999, false}, StepCase{1000000, 0, true},
                                           StepCase{5000000, 0, true}, StepCase{-1, 0, true},
                                           StepCase{-3600LL * 1000000, 0, true}));

TEST(StampPassSequence, SystemClockSetBackAnHourLosesOnePassAndWallClockFollows) {
    ClockValues clocks;
    const uint64_t hour = 3600ULL * 1000000;
    // The steps are +500, +500, an hour back, and +600. The third adds nothing to the monotonic
    // clock, and the fourth is measured from the new wall time, so counting resumes at once.
    const std::vector<uint64_t> wall = {kSomeWallTime, kSomeWallTime + 500, kSomeWallTime + 1000,
                                        kSomeWallTime + 1000 - hour, kSomeWallTime + 1600 - hour};
    for (std::size_t i = 1; i < wall.size(); ++i) {
        stampPass(clocks, wall[i - 1], wall[i]);
    }
    EXPECT_EQ(clocks.monotonicMicroseconds.load(), 500u + 500u + 600u);
    EXPECT_EQ(clocks.wallMicroseconds.load(), wall.back());
}

TEST(ProcessClocks, MonotonicClockAdvancesWithoutGoingBack) {
    nowMicroseconds(false);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(60);
    uint64_t first = nowMicroseconds(false);
    uint64_t previous = first;
    while (std::chrono::steady_clock::now() < deadline) {
        const uint64_t now = nowMicroseconds(false);
        ASSERT_GE(now, previous);
        previous = now;
    }
    // 60 ms of real time; on a loaded machine the stamp thread may lose much
    // of it to scheduling, but it does move.
    EXPECT_GE(previous - first, 5000u);
    EXPECT_LE(previous - first, 1000000u);
    const uint64_t milliseconds = nowMilliseconds(false);
    // The milliseconds were read after `previous`, so they may not be behind it. The upper bound
    // reads the microseconds later still and allows one millisecond of slack between the two
    // values.
    EXPECT_GE(milliseconds, previous / 1000);
    EXPECT_LE(milliseconds, nowMicroseconds(false) / 1000 + 1);
}

TEST(ProcessClocks, WallClockReadsTheSystemTime) {
    // The two system reads bracket wallClock(), so its result must lie between them, provided that
    // the system time is not set back meanwhile.
    const uint64_t before = systemMicroseconds();
    const WallTime wall = wallClock();
    const uint64_t after = systemMicroseconds();
    const uint64_t wallUs = static_cast<uint64_t>(wall.seconds) * 1000000 + wall.microseconds;
    EXPECT_LT(wall.microseconds, 1000000u);
    EXPECT_GE(wallUs, before);
    EXPECT_LE(wallUs, after);
    // The stamped wall value lags the system time by about one pass.
    const uint64_t stamped = nowMicroseconds(true);
    EXPECT_NEAR(static_cast<double>(stamped), static_cast<double>(systemMicroseconds()), 200000.0);
    EXPECT_NEAR(static_cast<double>(nowMilliseconds(true)), static_cast<double>(stamped / 1000), 200.0);
}

// Counts the threads of this process with the given name by reading Linux's per-thread comm files.
// Returns -1 if the directory cannot be opened, which keeps that case apart from "none found".
// Linux cuts thread names to 15 characters, so a longer name would never match.
int threadsNamed(const std::string &name) {
    int count = 0;
    DIR *tasks = opendir("/proc/self/task");
    if (tasks == nullptr) {
        return -1;
    }
    while (const dirent *entry = readdir(tasks)) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string line;
        // A thread may exit between the directory read and the open; getline then fails and the
        // thread is not counted.
        if (std::getline(comm, line) && line == name) {
            ++count;
        }
    }
    closedir(tasks);
    return count;
}

TEST(StampThread, StartsOnceWhenManyThreadsArriveTogether) {
    std::vector<std::thread> threads;
    // Chars rather than bools, because vector<bool> packs its elements into shared words and the
    // threads' writes to neighbouring results would race.
    std::vector<char> results(8, 0);
    for (std::size_t i = 0; i < results.size(); ++i) {
        threads.emplace_back([&results, i] { results[i] = initMillisecondThread(); });
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
    EXPECT_EQ(results, std::vector<char>(8, 1));
    EXPECT_TRUE(initMillisecondThread());
    // The thread names itself right after it starts.
    for (int attempt = 0; attempt < 100 && threadsNamed("stamp thread") == 0; ++attempt) {
        // Waits up to 100 times 5 ms. A result of -1 also ends the loop, and the check below then
        // fails.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(threadsNamed("stamp thread"), 1);
}

} // namespace
} // namespace toolkit
