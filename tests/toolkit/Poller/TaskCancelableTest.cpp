/*
 * Checks a task wrapper that runs its function on each call until cancel() drops that function;
 * from then on a call does nothing, or returns zero when the task has a result. The void tasks are
 * held through a Task pointer, while the value-returning one is called directly. The last test
 * lets one thread call while another cancels, so it also covers how long the function's captures
 * stay alive.
 */
#include "toolkit/Poller/TaskCancelable.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace toolkit {
namespace {

TEST(TaskCancelable, CallRunsTheFunctionEachTime) {
    int runs = 0;
    Task task = std::make_shared<TaskCancelableImp<void()>>([&runs] { ++runs; });
    (*task)();
    (*task)();
    EXPECT_EQ(runs, 2);
}

TEST(TaskCancelable, CancelledTaskIsANoOp) {
    int runs = 0;
    Task task = std::make_shared<TaskCancelableImp<void()>>([&runs] { ++runs; });
    task->cancel();
    EXPECT_NO_THROW((*task)());
    EXPECT_EQ(runs, 0);
    EXPECT_FALSE(*task);
}

TEST(TaskCancelable, EmptyFunctionIsANoOp) {
    Task task = std::make_shared<TaskCancelableImp<void()>>(TaskIn());
    EXPECT_NO_THROW((*task)());
}

TEST(TaskCancelable, CancelReleasesTheFunctionAndWhatItHolds) {
    auto resource = std::make_shared<int>(7);
    std::weak_ptr<int> watcher = resource;
    Task task = std::make_shared<TaskCancelableImp<void()>>([resource] { (void)*resource; });
    // From here the lambda's copy is the sole owner of the int, so the watcher expires exactly
    // when the task lets go of its function.
    resource.reset();
    EXPECT_FALSE(watcher.expired());
    task->cancel();
    EXPECT_TRUE(watcher.expired());
}

TEST(TaskCancelable, ValueTaskReturnsItsResultAndZeroOnceCancelled) {
    TaskCancelableImp<uint64_t()> task([] { return uint64_t{25}; });
    EXPECT_EQ(task(), 25u);
    task.cancel();
    EXPECT_EQ(task(), 0u);
}

// A call in progress keeps the function (and what it captured) alive while
// another thread cancels; afterwards no new call runs it. The sanitizers see
// any use of the released function.
TEST(TaskCancelable, CancelRacingACallIsSafe) {
    constexpr int kRounds = 200;
    constexpr int kCallsPerRound = 500;
    for (int round = 0; round < kRounds; ++round) {
        std::atomic<int> runs{0};
        std::vector<int> captured(64, 0);
        // The vector is captured by value, so a running call writes to heap memory that the
        // function itself owns and that a cancel may release.
        Task task = std::make_shared<TaskCancelableImp<void()>>([&runs, captured]() mutable {
            for (int &value : captured) {
                ++value;
            }
            runs.fetch_add(1);
        });
        std::atomic<bool> go{false};
        std::thread caller([&] {
            while (!go.load()) {
            }
            for (int call = 0; call < kCallsPerRound; ++call) {
                (*task)();
            }
        });
        go = true;
        // The delay grows from no yields in round 0 to 1990 in round 199, which spreads the cancel
        // over different points of the caller's 500 calls.
        for (int spin = 0; spin < round * 10; ++spin) {
            std::this_thread::yield();
        }
        task->cancel();
        const int runsAtCancel = runs.load();
        caller.join();
        // At most the call that was under way when cancel returned completes.
        EXPECT_LE(runs.load(), runsAtCancel + 1);
    }
}

}  // namespace
}  // namespace toolkit
