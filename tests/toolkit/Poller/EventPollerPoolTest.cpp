#include "toolkit/Poller/EventPollerPool.h"

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "toolkit/Util/Clock.h"

namespace toolkit {
namespace {

using std::chrono::milliseconds;

// An executor whose load the test steers through the load meter's own
// calls; it runs dispatched tasks at once.
class SteeredExecutor : public TaskExecutor {
public:
    explicit SteeredExecutor(uint64_t windowUs) : TaskExecutor(32, windowUs) {}
    Task dispatch(TaskIn task, bool) override {
        task();
        return nullptr;
    }
};

// Exposes the executors so that the test can place its own.
class SteeredGetter : public TaskExecutorGetterImp {
public:
    std::shared_ptr<SteeredExecutor> add(uint64_t windowUs) {
        auto executor = std::make_shared<SteeredExecutor>(windowUs);
        executors.push_back(executor);
        return executor;
    }
};

// With a window of 1 microsecond only the interval still open counts, so a
// meter reads exactly 100 (working) or 0 (waiting) once the clock has moved.
constexpr uint64_t kOpenIntervalOnly = 1;

void letClockMove() {
    const uint64_t start = nowMicroseconds(false);
    while (nowMicroseconds(false) < start + 2000) {
        std::this_thread::sleep_for(milliseconds(1));
    }
}

TEST(ExecutorSelection, IdleExecutorIsChosenUntilItsLoadRises) {
    SteeredGetter getter;
    auto first = getter.add(kOpenIntervalOnly);
    auto second = getter.add(kOpenIntervalOnly);
    auto idle = getter.add(kOpenIntervalOnly);
    auto last = getter.add(kOpenIntervalOnly);
    first->endSleep();
    second->endSleep();
    last->endSleep();
    letClockMove();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(getter.selectExecutor(), idle);
    }

    // All equally busy: the scan starts on the executor chosen last and keeps it.
    idle->endSleep();
    letClockMove();
    ASSERT_EQ(idle->load(), 100);
    EXPECT_EQ(getter.selectExecutor(), idle);
    EXPECT_EQ(getter.selectExecutor(), idle);

    // The scan wraps round to an executor before its starting position.
    first->beginSleep();
    letClockMove();
    EXPECT_EQ(getter.selectExecutor(), first);
}

TEST(ExecutorSelection, EqualLoadsChooseTheExecutorAtTheScanStart) {
    SteeredGetter getter;
    std::vector<std::shared_ptr<SteeredExecutor>> busy;
    for (int i = 0; i < 4; ++i) {
        busy.push_back(getter.add(kOpenIntervalOnly));
        busy.back()->endSleep();
    }
    letClockMove();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(getter.selectExecutor(), busy[0]);
    }
}

TEST(ExecutorSelection, LeastLoadedExecutorIsChosen) {
    constexpr uint64_t kLongWindowUs = 10000000;
    SteeredGetter getter;
    auto busy = getter.add(kLongWindowUs);
    auto halfBusy = getter.add(kLongWindowUs);
    auto alsoBusy = getter.add(kLongWindowUs);
    busy->endSleep();
    halfBusy->endSleep();
    alsoBusy->endSleep();
    std::this_thread::sleep_for(milliseconds(40));
    halfBusy->beginSleep();
    std::this_thread::sleep_for(milliseconds(40));
    ASSERT_GT(halfBusy->load(), 0);
    EXPECT_EQ(getter.selectExecutor(), halfBusy);
    EXPECT_EQ(getter.executorCount(), 3u);
}

TEST(ExecutorSelection, NoExecutorsSelectsNothing) {
    SteeredGetter getter;
    EXPECT_EQ(getter.selectExecutor(), nullptr);
    EXPECT_EQ(getter.executorCount(), 0u);
}

TEST(EventPollerPool, DefaultPoolHasOnePollerPerHardwareThread) {
    const std::size_t hardware = std::max(1u, std::thread::hardware_concurrency());
    EXPECT_EQ(EventPollerPool::instance().executorCount(), hardware);
    EXPECT_EQ(&EventPollerPool::instance(), &EventPollerPool::instance());
}

TEST(EventPollerPool, SelectPollerOnAPollerThreadReturnsThatThreadsPoller) {
    EventPollerPool &pool = EventPollerPool::instance();
    EXPECT_EQ(EventPoller::currentPoller(), nullptr);
    for (int i = 0; i < 4; ++i) {
        EventPoller::Ptr target = pool.selectPoller(false);
        ASSERT_NE(target, nullptr);
        std::promise<EventPoller::Ptr> chosen;
        target->dispatch(
            [&] {
                // Busy for a while, so that the idle pollers are less loaded.
                const auto until = std::chrono::steady_clock::now() + milliseconds(30);
                while (std::chrono::steady_clock::now() < until) {
                }
                chosen.set_value(pool.selectPoller(true));
            },
            false);
        auto result = chosen.get_future();
        ASSERT_EQ(result.wait_for(std::chrono::seconds(2)), std::future_status::ready);
        EXPECT_EQ(result.get(), target);
    }
}

// Tasks handed out one right after another, each still running, go to
// different pollers while idle ones remain: the meter has not seen their work
// yet, but their unfinished tasks mark them busy.
TEST(EventPollerPool, TasksHandedOutTogetherGoToDifferentIdlePollers) {
    EventPollerPool &pool = EventPollerPool::instance();
    const std::size_t parts = std::min<std::size_t>(4, pool.executorCount());
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::vector<EventPoller::Ptr> chosen;
    std::vector<std::future<void>> started;
    std::vector<std::shared_ptr<std::promise<void>>> running;
    for (std::size_t part = 0; part < parts; ++part) {
        EventPoller::Ptr poller = pool.selectPoller(true);
        ASSERT_NE(poller, nullptr);
        chosen.push_back(poller);
        auto isRunning = std::make_shared<std::promise<void>>();
        started.push_back(isRunning->get_future());
        poller->dispatch(
            [isRunning, released] {
                isRunning->set_value();
                released.wait();
            },
            false);
    }
    std::vector<EventPoller::Ptr> distinct = chosen;
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    EXPECT_EQ(distinct.size(), parts);
    // Every part runs at the same time as the others.
    bool allRunning = true;
    for (auto &future : started) {
        allRunning = allRunning && future.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
    }
    EXPECT_TRUE(allRunning);
    release.set_value();
}

}  // namespace
}  // namespace toolkit
