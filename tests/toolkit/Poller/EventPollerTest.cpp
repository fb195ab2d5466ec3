/*
 * Runs EventPoller against a live loop and checks task order, the thread each task runs on,
 * descriptor events, delayed tasks, failing callbacks and teardown. A typical test starts a loop
 * with startedPoller, feeds it from the test thread and then calls runOn, which queues a task and
 * waits for its result. That makes runOn a barrier: once it returns, tasks queued earlier have run
 * and what they wrote can be read without a lock. Gate holds the loop inside one task so that
 * others pile up behind it, and Trace records the order in which they ran. Callbacks capture the
 * test's locals by reference, so a test has to wait for them before those locals go away.
 */
#include "toolkit/Poller/EventPoller.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "toolkit/Util/Clock.h"
#include "toolkit/Util/Logger.h"
#include "toolkit/Util/ThreadName.h"
#include "toolkit/Util/RecordCapture.h"

namespace toolkit {
namespace {

using std::chrono::milliseconds;
using testing::ProcessLogCapture;

// Bounds waits for the loop, so that a lost task becomes a failure instead of a hang. A passing
// test returns as soon as its result is ready.
constexpr auto kPatience = std::chrono::seconds(2);

// Registration, the second argument of runLoop, needs a poller that a shared_ptr already owns;
// without one it throws std::bad_weak_ptr. With false as the first argument the loop gets its own
// thread and the call returns.
EventPoller::Ptr startedPoller(const std::string &name = "test poller",
                               ThreadPriority priority = ThreadPriority::Normal) {
    auto poller = std::make_shared<EventPoller>(name, priority);
    poller->runLoop(false, true);
    return poller;
}

// Runs `body` on the poller's thread and waits for it.
template <typename Body>
auto runOn(EventPoller &poller, Body body) -> decltype(body()) {
    // A packaged_task can only be moved, so a shared_ptr holds it and the lambda around it stays
    // copyable. It also carries an exception thrown by `body` to result.get().
    auto job = std::make_shared<std::packaged_task<decltype(body())()>>(std::move(body));
    auto result = job->get_future();
    // With false the task is queued even when the caller is the loop thread. Calling runOn from
    // there would wait for a task that cannot start before the wait ends.
    poller.dispatch([job] { (*job)(); }, false);
    if (result.wait_for(kPatience) != std::future_status::ready) {
        ADD_FAILURE() << "task did not run in time";
        // There is no result to return, and the stranded task might still run later and touch
        // locals of a caller that has gone on, so the process ends here.
        std::abort();
    }
    return result.get();
}

// Holds the loop inside a task until open() is called; block() returns once
// the loop is inside that task, so that later tasks queue behind it.
class Gate {
public:
    // Must be called from outside the loop thread, since it waits for the loop to enter the task.
    // The task uses this Gate, which therefore has to outlive it.
    void block(EventPoller &poller) {
        std::promise<void> entered;
        poller.dispatch(
            [this, &entered] {
                entered.set_value();
                _opened.wait();
            },
            false);
        entered.get_future().wait();
    }
    // May be called once per Gate: a second set_value throws std::future_error. Until it is called
    // the loop stays inside the task and runs nothing else.
    void open() { _promise.set_value(); }

private:
    std::promise<void> _promise;
    // Initialised from _promise, so it has to be declared after it: members are constructed in
    // declaration order.
    std::shared_future<void> _opened = _promise.get_future().share();
};

// The order in which tasks ran, filled from any thread.
class Trace {
public:
    // The callable keeps a copy of the label but only a pointer to this Trace, which must outlive
    // every task made here.
    std::function<void()> step(std::string label) {
        return [this, label] { add(label); };
    }
    void add(const std::string &label) {
        std::lock_guard<std::mutex> lock(_mutex);
        _labels.push_back(label);
    }
    // Returns a copy taken under the lock, so the caller can compare it while tasks are still
    // adding labels.
    std::vector<std::string> labels() {
        std::lock_guard<std::mutex> lock(_mutex);
        return _labels;
    }

private:
    std::mutex _mutex;  // guards _labels
    std::vector<std::string> _labels;
};

// All three parts must match exactly, the text to the last character. `function` is the name the
// record carries for the place that logged it, such as "runLoop".
bool hasRecord(const testing::RecordCapture &capture, LogLevel level, const std::string &function,
               const std::string &text) {
    const auto records = capture.records();
    return std::any_of(records.begin(), records.end(), [&](const testing::CapturedRecord &record) {
        return record.level == static_cast<int>(level) && record.function == function && record.text == text;
    });
}

TEST(EventPoller, DispatchWithMaySyncOnTheLoopThreadRunsInline) {
    auto poller = startedPoller();
    const bool inline_ = runOn(*poller, [&] {
        bool ran = false;
        // Already on the loop thread, so the task runs before dispatch returns. The null handle
        // says that nothing was queued and nothing is left to cancel.
        const Task queued = poller->dispatch([&ran] { ran = true; }, true);
        return ran && queued == nullptr;
    });
    EXPECT_TRUE(inline_);
}

TEST(EventPoller, DispatchWithoutMaySyncQueuesBehindTheCurrentTask) {
    auto poller = startedPoller();
    Trace trace;
    std::promise<void> innerDone;
    runOn(*poller, [&] {
        trace.add("outer begins");
        const Task queued = poller->dispatch(
            [&] {
                trace.add("inner");
                innerDone.set_value();
            },
            false);
        EXPECT_NE(queued, nullptr);
        trace.add("outer ends");
    });
    // runOn waits only for the outer task. The inner one runs after that, so it needs its own
    // promise before the trace is read.
    ASSERT_EQ(innerDone.get_future().wait_for(kPatience), std::future_status::ready);
    EXPECT_EQ(trace.labels(), (std::vector<std::string>{"outer begins", "outer ends", "inner"}));
}

TEST(EventPoller, TasksFromAnotherThreadRunOnTheLoopThreadInOrder) {
    auto poller = startedPoller();
    constexpr int kTasks = 200;
    // Neither vector has a lock: only the loop thread writes them, and the test reads them after
    // runOn has returned, when the 200 tasks are finished.
    std::vector<int> order;
    std::vector<std::thread::id> threads;
    for (int i = 0; i < kTasks; ++i) {
        const Task queued = poller->dispatch([&, i] {
            order.push_back(i);
            threads.push_back(std::this_thread::get_id());
        });
        ASSERT_NE(queued, nullptr);
    }
    const std::thread::id loopThread = runOn(*poller, [] { return std::this_thread::get_id(); });
    ASSERT_EQ(order.size(), static_cast<std::size_t>(kTasks));
    for (int i = 0; i < kTasks; ++i) {
        EXPECT_EQ(order[i], i);
        EXPECT_EQ(threads[i], loopThread);
    }
    EXPECT_NE(loopThread, std::this_thread::get_id());
}

TEST(EventPoller, LoopThreadIsRegisteredAsItsCurrentPoller) {
    auto poller = startedPoller();
    EXPECT_EQ(EventPoller::currentPoller(), nullptr);
    EXPECT_FALSE(poller->isLoopThread());
    EXPECT_EQ(runOn(*poller, [] { return EventPoller::currentPoller(); }), poller);
    EXPECT_TRUE(runOn(*poller, [&] { return poller->isLoopThread(); }));

    // Without registration the loop still runs tasks, but currentPoller() stays null on its
    // thread.
    auto unregistered = std::make_shared<EventPoller>("unregistered poller");
    unregistered->runLoop(false, false);
    EXPECT_EQ(runOn(*unregistered, [] { return EventPoller::currentPoller(); }), nullptr);
}

TEST(EventPoller, DispatchFirstRunsAheadOfQueuedTasks) {
    auto poller = startedPoller();
    Gate gate;
    Trace trace;
    gate.block(*poller);
    // The gate keeps all four waiting, so the queue grows as A; A B; C A B; D C A B. Each
    // dispatchFirst goes ahead of the earlier one, which is why D precedes C.
    poller->dispatch(trace.step("A"));
    poller->dispatch(trace.step("B"));
    poller->dispatchFirst(trace.step("C"));
    poller->dispatchFirst(trace.step("D"));
    gate.open();
    runOn(*poller, [] {});
    EXPECT_EQ(trace.labels(), (std::vector<std::string>{"D", "C", "A", "B"}));
}

TEST(EventPoller, CancelledOrEmptyQueuedTasksDoNothing) {
    ProcessLogCapture capture("cancelled tasks");
    auto poller = startedPoller();
    Gate gate;
    Trace trace;
    gate.block(*poller);
    const Task cancelled = poller->dispatch(trace.step("cancelled"));
    poller->dispatch(TaskIn());
    poller->dispatch(trace.step("kept although its handle was dropped"));
    // The loop is still held by the gate, so the cancellation is certain to come before the loop
    // reaches the task.
    cancelled->cancel();
    gate.open();
    runOn(*poller, [] {});
    EXPECT_EQ(trace.labels(), (std::vector<std::string>{"kept although its handle was dropped"}));
    // A throwing task is logged as an error, so the absence of error records shows that the empty
    // task was skipped and not called and caught.
    for (const auto &record : capture->records()) {
        EXPECT_NE(record.level, static_cast<int>(LogLevel::Error)) << record.text;
    }
}

// Run inline, an empty task is called directly and the exception goes to the caller of dispatch.
// Queued, as in the test above, the same task is passed over silently.
TEST(EventPoller, EmptyTaskRunInlineThrowsBadFunctionCall) {
    auto poller = startedPoller();
    const bool threw = runOn(*poller, [&] {
        try {
            poller->dispatch(TaskIn(), true);
        } catch (const std::bad_function_call &) {
            return true;
        }
        return false;
    });
    EXPECT_TRUE(threw);
}

TEST(EventPoller, ThrowingTaskIsLoggedAndTheNextTaskRuns) {
    ProcessLogCapture capture("throwing task");
    auto poller = startedPoller();
    Gate gate;
    // Holding the loop lets both tasks queue up first, so the throw happens while work is still
    // waiting behind it.
    gate.block(*poller);
    poller->dispatch([] { throw std::runtime_error("task failure 17"); });
    std::atomic<bool> nextRan{false};
    poller->dispatch([&] { nextRan = true; });
    gate.open();
    runOn(*poller, [] {});
    EXPECT_TRUE(nextRan);
    // The function name tells the places that catch exceptions apart: onPipeEvent for queued
    // tasks, runLoop for event callbacks and flushDelayTask for delayed tasks.
    EXPECT_TRUE(hasRecord(*capture, LogLevel::Error, "onPipeEvent",
                          "Exception occurred when do async task: task failure 17"));
}

TEST(EventPoller, AddEventWithEmptyCallbackFailsAndWarns) {
    ProcessLogCapture capture("empty callback");
    auto poller = startedPoller();
    EXPECT_EQ(poller->addEvent(0, PollRead, PollEventCB()), -1);
    EXPECT_TRUE(hasRecord(*capture, LogLevel::Warn, "addEvent", "PollEventCB is empty"));
}

// A pipe whose read end is given to the poller, while send() makes that end readable. Both ends
// are closed on destruction.
class DescriptorPair {
public:
    DescriptorPair() {
        if (::pipe2(_fds, O_NONBLOCK | O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe2 failed");
        }
    }
    ~DescriptorPair() {
        ::close(_fds[0]);
        ::close(_fds[1]);
    }
    int readFd() const { return _fds[0]; }
    void send() const { EXPECT_EQ(::write(_fds[1], "x", 1), 1); }
    // Empties the pipe. O_NONBLOCK makes read return -1 once nothing is left; on a blocking pipe
    // this loop would hang, because the write end stays open.
    void drain() const {
        char buffer[16];
        while (::read(_fds[0], buffer, sizeof buffer) > 0) {
        }
    }

private:
    int _fds[2];
};

TEST(EventPoller, WatchedDescriptorCallsItsFirstRegistration) {
    auto poller = startedPoller();
    DescriptorPair pipe;
    std::promise<int> firstFired;
    std::atomic<int> firstCalls{0};
    std::atomic<int> secondCalls{0};
    EXPECT_EQ(poller->addEvent(pipe.readFd(), PollRead,
                               [&](int fired) {
                                   pipe.drain();
                                   // The promise can be set only once, so a repeated call must not
                                   // reach set_value.
                                   if (firstCalls.fetch_add(1) == 0) {
                                       firstFired.set_value(fired);
                                   }
                               }),
              0);
    // A second registration of the same descriptor reports success, yet the first callback and its
    // event mask stay in force. The value reported below is therefore PollRead alone, although a
    // write was asked for here too.
    EXPECT_EQ(poller->addEvent(pipe.readFd(), PollRead | PollWrite, [&](int) { secondCalls.fetch_add(1); }), 0);
    pipe.send();
    auto fired = firstFired.get_future();
    ASSERT_EQ(fired.wait_for(kPatience), std::future_status::ready);
    EXPECT_EQ(fired.get(), PollRead);
    // Goes through the loop once more, so that a call to the second callback in the same round
    // would be counted.
    runOn(*poller, [] {});
    EXPECT_EQ(secondCalls.load(), 0);
}

TEST(EventPoller, ThrowingEventCallbackIsLoggedAndTheLoopGoesOn) {
    ProcessLogCapture capture("throwing callback");
    auto poller = startedPoller();
    DescriptorPair pipe;
    std::atomic<int> calls{0};
    poller->addEvent(pipe.readFd(), PollRead, [&](int) {
        // Drained before the throw, so that leftover data cannot cause another call and spoil the
        // expected count of one.
        pipe.drain();
        calls.fetch_add(1);
        throw std::runtime_error("callback failure 23");
    });
    pipe.send();
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (calls.load() == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(milliseconds(1));
    }
    EXPECT_EQ(calls.load(), 1);
    // The counter rises before the exception is thrown. This task can run only after the loop has
    // dealt with the exception, so by then the record is written and the loop is known to be
    // alive.
    EXPECT_TRUE(runOn(*poller, [] { return true; }));
    EXPECT_TRUE(hasRecord(*capture, LogLevel::Error, "runLoop",
                          "Exception occurred when do event task: callback failure 23"));
}

// Tasks queued before the destruction began run on the loop thread, after the
// exit task in the same batch; a task queued from that batch runs on the
// destroying thread.
TEST(EventPoller, DestroyingARunningPollerRunsTheQueuedTasks) {
    auto poller = startedPoller();
    // A task that held a copy of the shared_ptr would keep the poller alive and the destroyer's
    // reset() would not destroy it, so the last task uses a raw pointer.
    EventPoller *raw = poller.get();
    const std::thread::id loopThread = runOn(*poller, [] { return std::this_thread::get_id(); });
    static constexpr int kQueued = 10;
    std::vector<std::pair<int, std::thread::id>> runs;  // written by one thread at a time
    Gate gate;
    gate.block(*poller);
    for (int i = 0; i < kQueued; ++i) {
        poller->dispatch([&runs, i] { runs.emplace_back(i, std::this_thread::get_id()); });
    }
    poller->dispatch([&runs, raw] {
        raw->dispatch([&runs] { runs.emplace_back(kQueued, std::this_thread::get_id()); }, false);
    });
    std::thread::id destroyingThread;
    std::thread destroyer([&] {
        destroyingThread = std::this_thread::get_id();
        poller.reset();
    });
    // Gives the destroyer time to enter the destructor while the gate still holds the loop, so the
    // teardown begins with the eleven tasks still queued.
    std::this_thread::sleep_for(milliseconds(50));
    gate.open();
    destroyer.join();

    // Ten numbered tasks ran on the loop thread as runs 0 to 9; the one queued from within the
    // batch is run 10, on the destroying thread. The join above makes both variables readable
    // here.
    ASSERT_EQ(runs.size(), static_cast<std::size_t>(kQueued + 1));
    for (int i = 0; i < kQueued; ++i) {
        EXPECT_EQ(runs[i].first, i);
        EXPECT_EQ(runs[i].second, loopThread);
    }
    EXPECT_EQ(runs[kQueued].first, kQueued);
    EXPECT_EQ(runs[kQueued].second, destroyingThread);
}

TEST(EventPoller, TasksQueuedAfterStopRunWhenThePollerIsDestroyed) {
    auto poller = startedPoller();
    poller->stopLoop();
    bool ran = false;
    std::thread::id ranOn;
    // The loop has ended, so this task stays queued until reset() destroys the poller and runs it
    // on the calling thread. That is why plain variables are enough.
    poller->dispatch([&] {
        ran = true;
        ranOn = std::this_thread::get_id();
    });
    // Leaves time for a loop that was still alive to pick the task up, which the next check would
    // catch.
    std::this_thread::sleep_for(milliseconds(20));
    EXPECT_FALSE(ran);
    poller.reset();
    EXPECT_TRUE(ran);
    EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST(EventPoller, RegisteringAPollerWithoutSharedOwnerThrowsToTheCaller) {
    // On the stack there is no shared_ptr owner, so a start with registration has to fail. All
    // three starts use this one object: a failed start must leave it able to run later.
    EventPoller poller("unowned poller");
    EXPECT_THROW(poller.runLoop(false, true), std::bad_weak_ptr);
    EXPECT_THROW(poller.runLoop(true, true), std::bad_weak_ptr);
    // Without registration it runs normally.
    poller.runLoop(false, false);
    EXPECT_EQ(runOn(poller, [] { return 5; }), 5);
}

TEST(EventPoller, BlockedLoopRunsOnTheCallingThreadUntilStopped) {
    auto poller = std::make_shared<EventPoller>("blocked poller");
    std::promise<std::thread::id> loopThread;
    std::thread host([&] {
        // Queued before the loop exists; the task waits until runLoop starts and picks it up.
        poller->dispatch([&] { loopThread.set_value(std::this_thread::get_id()); });
        poller->runLoop(true, true);
    });
    auto ranOn = loopThread.get_future();
    ASSERT_EQ(ranOn.wait_for(kPatience), std::future_status::ready);
    // Read before join(): afterwards host.get_id() no longer names the thread.
    EXPECT_EQ(ranOn.get(), host.get_id());
    poller->stopLoop();
    host.join();
}

TEST(EventPoller, LowestPriorityLowersTheLoopThreadsPriority) {
    // getpriority may return -1 as a valid nice value, so errno is the only sign of an error and
    // has to be cleared first.
    errno = 0;
    const int hostNice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(systemThreadId()));
    ASSERT_EQ(errno, 0);
    auto poller = startedPoller("low poller", ThreadPriority::Lowest);
    const int loopNice =
        runOn(*poller, [] { return ::getpriority(PRIO_PROCESS, static_cast<id_t>(systemThreadId())); });
    // Lowest adds 2 to the nice value inherited from the creating thread, up to 19, the weakest on
    // Linux: 0 becomes 2, and 18 becomes 19 instead of 20.
    EXPECT_EQ(loopNice, std::min(hostNice + 2, 19));
}

TEST(EventPoller, DelayedTaskRunsAfterItsDelayAndAgainWhileItAsks) {
    auto poller = startedPoller();
    std::vector<uint64_t> runTimes;
    std::promise<void> done;
    const uint64_t start = nowMilliseconds(false);
    // The return value is the delay until the next run, and 0 ends the repetition. The runs fall
    // due at about 30, 50 and 70 ms.
    poller->doDelayTask(30, [&]() -> uint64_t {
        runTimes.push_back(nowMilliseconds(false));
        if (runTimes.size() == 3) {
            done.set_value();
            return 0;
        }
        return 20;
    });
    ASSERT_EQ(done.get_future().wait_for(kPatience), std::future_status::ready);
    // Three times the repeat delay: a fourth run, if the 0 were ignored, would have happened by
    // now and would show in the size.
    std::this_thread::sleep_for(milliseconds(60));
    runOn(*poller, [] {});
    ASSERT_EQ(runTimes.size(), 3u);
    EXPECT_GE(runTimes[0] - start, 30u);
    // The delay asked again counts from the loop's time when it began the
    // run; the millisecond clock may tick once while the task reads it.
    EXPECT_GE(runTimes[1] - runTimes[0] + 1, 20u);
    EXPECT_GE(runTimes[2] - runTimes[1] + 1, 20u);
}

TEST(EventPoller, DelayedTasksRunInOrderOfDueTime) {
    auto poller = startedPoller();
    Trace trace;
    std::promise<void> done;
    // Added first but due last, so insertion order would give 60, 20, 40. Being last, it is also
    // the one that signals the end.
    poller->doDelayTask(60, [&]() -> uint64_t {
        trace.add("60");
        done.set_value();
        return 0;
    });
    poller->doDelayTask(20, [&]() -> uint64_t {
        trace.add("20");
        return 0;
    });
    poller->doDelayTask(40, [&]() -> uint64_t {
        trace.add("40");
        return 0;
    });
    ASSERT_EQ(done.get_future().wait_for(kPatience), std::future_status::ready);
    EXPECT_EQ(trace.labels(), (std::vector<std::string>{"20", "40", "60"}));
}

TEST(EventPoller, CancelledDelayedTaskDoesNotRun) {
    auto poller = startedPoller();
    std::atomic<int> runs{0};
    auto delayed = poller->doDelayTask(20, [&]() -> uint64_t {
        runs.fetch_add(1);
        return 0;
    });
    delayed->cancel();
    std::promise<void> later;
    // Due about 30 ms after the cancelled task would have been, so its run marks a point where
    // that one would already have been counted.
    poller->doDelayTask(50, [&]() -> uint64_t {
        later.set_value();
        return 0;
    });
    ASSERT_EQ(later.get_future().wait_for(kPatience), std::future_status::ready);
    EXPECT_EQ(runs.load(), 0);
}

TEST(EventPoller, ThrowingDelayedTaskIsLoggedAndNotRepeated) {
    ProcessLogCapture capture("throwing delayed task");
    auto poller = startedPoller();
    std::atomic<int> runs{0};
    poller->doDelayTask(10, [&]() -> uint64_t {
        runs.fetch_add(1);
        throw std::runtime_error("delayed failure 31");
    });
    std::promise<void> later;
    // Due well after the failed task's 10 ms, so a repeat at that delay would have raised the
    // count by then.
    poller->doDelayTask(80, [&]() -> uint64_t {
        later.set_value();
        return 0;
    });
    ASSERT_EQ(later.get_future().wait_for(kPatience), std::future_status::ready);
    EXPECT_EQ(runs.load(), 1);
    EXPECT_TRUE(hasRecord(*capture, LogLevel::Error, "flushDelayTask",
                          "Exception occurred when do delay task: delayed failure 31"));
}

// More descriptors registered than one poller watches: the wake pipe stays
// among the watched ones, so queued tasks still run.
TEST(EventPoller, WakePipeStaysWatchedWithMoreDescriptorsThanThePollerWatches) {
    // So many that, in the hash map's order, the wake pipe comes after the
    // first kMaxWatchedDescriptors of them.
    constexpr int kOthers = 4000;
    rlimit original{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &original), 0);
    rlimit raised = original;
    raised.rlim_cur = std::min<rlim_t>(original.rlim_max, 8192);
    // The 64 leave room for descriptors the process already has and those the poller opens. A hard
    // limit of 4096 passes, since 4064 are needed; one of 1024 skips the test.
    if (raised.rlim_cur < static_cast<rlim_t>(kOthers + 64)) {
        GTEST_SKIP() << "the descriptor limit is too low";
    }
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &raised), 0);

    // Never written, so never readable: the loop keeps waiting.
    int quiet[2];
    ASSERT_EQ(::pipe2(quiet, O_CLOEXEC), 0);
    std::vector<int> others;
    for (int i = 0; i < kOthers; ++i) {
        // Duplicates of one read end are enough, because each has its own number and so counts as
        // a separate registration.
        const int fd = ::fcntl(quiet[0], F_DUPFD_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        others.push_back(fd);
    }
    auto poller = startedPoller();
    for (int fd : others) {
        ASSERT_EQ(poller->addEvent(fd, PollRead, [](int) {}), 0);
    }
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        // Shared with the task, because after a timeout the test returns while the task may still
        // be queued.
        auto ran = std::make_shared<std::promise<void>>();
        poller->dispatch([ran] { ran->set_value(); }, false);
        if (ran->get_future().wait_for(kPatience) != std::future_status::ready) {
            // A loop that no longer sees its wake pipe cannot be stopped
            // either: leave it behind instead of waiting for it.
            new EventPoller::Ptr(std::move(poller));
            FAIL() << "a queued task did not run";
        }
    }
    // The poller goes first, so that no descriptor is closed while a loop still watches it.
    poller.reset();
    for (int fd : others) {
        ::close(fd);
    }
    ::close(quiet[0]);
    ::close(quiet[1]);
    setrlimit(RLIMIT_NOFILE, &original);
}

// The lowest descriptor number the next open would get.
int lowestFreeDescriptor() {
    // dup picks the lowest unused number, and closing it at once leaves the table unchanged. With
    // 0 to 6 open the result is 7; two leaked descriptors would make it 9. Descriptor 0 has to be
    // open.
    const int fd = ::dup(0);
    ::close(fd);
    return fd;
}

std::size_t threadCount() {
    std::size_t count = 0;
    // On Linux this directory has one entry for each thread of the process.
    for ([[maybe_unused]] const auto &entry : std::filesystem::directory_iterator("/proc/self/task")) {
        ++count;
    }
    return count;
}

template <typename Predicate>
bool eventually(Predicate done) {
    // Polls for about 10 seconds at most: 1000 rounds of 10 ms. The call after the loop decides
    // the result, so a change during the last sleep still counts.
    for (int i = 0; i < 1000 && !done(); ++i) {
        std::this_thread::sleep_for(milliseconds(10));
    }
    return done();
}

// Where on its own loop thread the last reference to a poller is released.
enum class ReleasedIn { Task, EventCallback, DelayedTask };

// The poller's teardown goes to the loop, which ends: its thread ends and its
// two descriptors are closed. Runs in a child: before the teardown was handed
// to the loop, the release deadlocked.
[[noreturn]] void releaseOnTheLoopThread(ReleasedIn where) {
    ::alarm(20);
    nowMicroseconds(false);  // the clock's own thread runs from here on
    int readable[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, readable) != 0) {
        // The exit code names the stage that failed: 2 setup, 3 release, 4 thread, 5 descriptors.
        // _Exit skips static destructors, which might otherwise wait on a stuck loop.
        std::_Exit(2);
    }
    const int freeBefore = lowestFreeDescriptor();
    // Both baselines are taken after the clock's thread and the socket pair exist but before the
    // poller does, so a later difference comes from the poller.
    const std::size_t threadsBefore = threadCount();

    // The slot holds the only strong reference. The callbacks share the slot and not the poller,
    // so the reset() inside them releases the last reference on the loop thread.
    auto slot = std::make_shared<EventPoller::Ptr>(startedPoller());
    std::weak_ptr<EventPoller> weak = *slot;
    EventPoller &poller = **slot;
    switch (where) {
    case ReleasedIn::Task:
        poller.dispatch([slot] { slot->reset(); }, false);
        break;
    case ReleasedIn::EventCallback:
        poller.addEvent(readable[0], PollRead, [slot](int) { slot->reset(); });
        ::send(readable[1], "x", 1, MSG_NOSIGNAL);
        break;
    case ReleasedIn::DelayedTask:
        poller.doDelayTask(1, [slot]() -> uint64_t {
            slot->reset();
            return 0;
        });
        break;
    }
    // An expired weak_ptr says only that the last reference is gone. The thread and the
    // descriptors may go later, so they are checked separately.
    if (!eventually([&] { return weak.expired(); })) {
        std::_Exit(3);
    }
    if (!eventually([&] { return threadCount() == threadsBefore; })) {
        std::_Exit(4);  // the loop thread did not end
    }
    if (lowestFreeDescriptor() != freeBefore) {
        std::_Exit(5);  // the wake pipe was not closed
    }
    std::exit(0);
}

class EventPollerReleasedOnItsLoopThread : public ::testing::TestWithParam<ReleasedIn> {};

TEST_P(EventPollerReleasedOnItsLoopThread, HandsItsTeardownToTheLoop) {
    // This style starts the test binary afresh for the child; a plain fork would copy only the
    // calling thread of a process that may have others.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(releaseOnTheLoopThread(GetParam()), ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(Places, EventPollerReleasedOnItsLoopThread,
                         ::testing::Values(ReleasedIn::Task, ReleasedIn::EventCallback, ReleasedIn::DelayedTask));

}  // namespace
}  // namespace toolkit
