// Many host threads flooding the process-wide pool at once.
#include "toolkit/Poller/EventPollerPool.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace toolkit {
namespace {

TEST(EventPollerPoolStress, EveryTaskFromEightHostThreadsRunsExactlyOnce) {
    constexpr std::size_t kHostThreads = 8;
    constexpr std::size_t kTasksPerThread = 100000;
    constexpr std::size_t kTasks = kHostThreads * kTasksPerThread;

    // One counter per task id, so that a lost task (0) and a repeated one (2) both show, even
    // where they would cancel out in the total.
    auto runs = std::make_unique<std::atomic<uint8_t>[]>(kTasks);
    for (std::size_t i = 0; i < kTasks; ++i) {
        runs[i].store(0, std::memory_order_relaxed);
    }
    std::atomic<std::size_t> finished{0};

    std::vector<std::thread> hosts;
    for (std::size_t host = 0; host < kHostThreads; ++host) {
        hosts.emplace_back([&, host] {
            for (std::size_t i = 0; i < kTasksPerThread; ++i) {
                // Each host thread has its own range of ids: host 2 with i 5 gives 200005, so no
                // two tasks share a counter.
                const std::size_t id = host * kTasksPerThread + i;
                EventPollerPool::instance().selectPoller(true)->dispatch(
                    [&runs, &finished, id] {
                        runs[id].fetch_add(1, std::memory_order_relaxed);
                        // Release pairs with the acquire load in the wait below: once that load
                        // reads kTasks, the relaxed increments of runs are visible to the final
                        // scan.
                        finished.fetch_add(1, std::memory_order_release);
                    },
                    false);
            }
        });
    }
    for (auto &host : hosts) {
        host.join();
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    // The deadline turns a lost task into a failed assertion instead of an endless wait.
    while (finished.load(std::memory_order_acquire) < kTasks && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(finished.load(), kTasks);

    std::size_t wrong = 0;
    for (std::size_t i = 0; i < kTasks; ++i) {
        wrong += runs[i].load(std::memory_order_relaxed) != 1 ? 1 : 0;
    }
    EXPECT_EQ(wrong, 0u);
    // The pool is released at exit; its pollers must stop cleanly then.
}

}  // namespace
}  // namespace toolkit
