#ifndef QVAR_TOOLKIT_POLLER_EVENTPOLLER_H
#define QVAR_TOOLKIT_POLLER_EVENTPOLLER_H

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

#include "toolkit/Network/WakePipe.h"
#include "toolkit/Poller/AnyStorage.h"
#include "toolkit/Poller/Semaphore.h"
#include "toolkit/Poller/TaskCancelable.h"
#include "toolkit/Poller/TaskExecutor.h"

namespace toolkit {

class Logger;

// Interest flags of a watched descriptor; combinable.
enum PollEvent : int {
    PollRead = 1,
    PollWrite = 2,
    PollError = 4,
};

// Called on the loop thread with the flags found ready.
using PollEventCB = std::function<void(int firedEvents)>;

struct Poll_Record {
    int events = 0;       // interest flags
    int firedEvents = 0;  // flags found ready by the last wait
    PollEventCB callback;
};

// Thrown by the task that ends a loop.
class ExitException : public std::exception {};

// A delayed task returns the delay (milliseconds) until it should run again;
// 0 means not again. A cancelled one returns 0.
using DelayTask = TaskCancelableImp<uint64_t()>;

// One event-loop thread: runs the tasks handed to it one after another and
// calls a registered callback when a watched descriptor becomes ready.
// dispatch, dispatchFirst, addEvent and doDelayTask may be called from any
// thread. Create pollers through std::make_shared: the loop registers itself
// for its thread through a weak reference. A poller whose last owner lets go
// on its own loop thread (inside one of its tasks or callbacks) hands its
// teardown to the loop: the loop ends once that task returns, the rest of the
// batch and the queued tasks run during the destruction, and the thread ends
// on its own.
class EventPoller : public TaskExecutor,
                    public AnyStorage,
                    public std::enable_shared_from_this<EventPoller> {
public:
    using Ptr = std::shared_ptr<EventPoller>;

    // Most descriptors one poller watches (the wake pipe included); further
    // registrations are kept but not watched.
    static constexpr std::size_t kMaxWatchedDescriptors = 1024;

    // Builds the wake pipe and registers its read end. The constructing thread
    // counts as the loop thread until runLoop runs. Throws std::runtime_error
    // "Create windows pipe failed: <error text>" when the pipe cannot be built.
    EventPoller(std::string name, ThreadPriority priority = ThreadPriority::Normal);

    // Stops the loop and waits for it, then runs on the destroying thread the
    // tasks queued after the loop took its last batch.
    ~EventPoller() override;

    Task dispatch(TaskIn task, bool maySync = true) override;
    Task dispatchFirst(TaskIn task, bool maySync = true) override;

    // Watches `fd` for `events` (PollRead | PollWrite | PollError). Returns 0,
    // also when called off the loop thread (the registration is forwarded
    // there) or when `fd` is already registered (the first registration stays);
    // -1 when `callback` is empty.
    int addEvent(int fd, int events, PollEventCB callback);

    // Runs `task` on the loop thread once `delayMs` milliseconds of the
    // monotonic clock have passed, and again after each nonzero delay it
    // returns. Keep the result to cancel it.
    std::shared_ptr<DelayTask> doDelayTask(uint64_t delayMs, std::function<uint64_t()> task);

    // Runs the loop on the calling thread until the exit task (blocked true),
    // or starts a thread for it and returns once that loop runs (false). With
    // registerThread, currentPoller() on the loop thread returns this poller;
    // then the poller must be owned by a shared pointer, else std::bad_weak_ptr
    // is thrown to the caller before anything starts.
    void runLoop(bool blocked, bool registerThread);

    // Whether the calling thread counts as the loop thread.
    bool isLoopThread() const;

    // Whether a queued task has not finished running yet.
    bool hasUnfinishedTasks() const override;

    // The poller registered for the calling thread, or null.
    static Ptr currentPoller();

    // Ends the loop after the tasks already queued, and waits for the thread
    // that runLoop(false, ...) created.
    void stopLoop();

private:
    // One run of the loop, on the loop thread's stack.
    struct LoopRun {
        // Set by a destructor that runs inside the loop's own task or
        // callback: the loop then ends without touching the poller.
        bool pollerGone = false;
    };

    void loop(const std::weak_ptr<EventPoller> &registration);
    // Runs `tasks` front first, taking each out before it runs; stops at once
    // when a task destroyed the poller during `run`.
    void runTasks(std::list<Task> &tasks, const LoopRun *run);
    Task queueTask(TaskIn task, bool maySync, bool first);
    void onPipeEvent();
    uint64_t nextDelay();
    uint64_t flushDelayTask(uint64_t now);
    void wake();

    // Written and read on the loop thread (by the exit task), or by the
    // destroying thread once the loop has ended.
    bool exitFlag = false;
    std::string name;
    ThreadPriority priority;
    // Held by the loop for as long as it runs.
    std::mutex runningMutex;
    std::unique_ptr<std::thread> loopThread;
    std::atomic<std::thread::id> loopThreadId;
    Semaphore started;
    WakePipe wakePipe;
    // Guards taskQueue.
    std::mutex taskMutex;
    std::list<Task> taskQueue;
    // The batch the loop is running; loop thread only.
    std::list<Task> runningBatch;
    // The loop's run while it runs; loop thread only.
    LoopRun *currentRun = nullptr;
    // Tasks queued and not yet finished (those in taskQueue and the batch
    // being run).
    std::atomic<std::size_t> unfinishedTasks{0};
    std::shared_ptr<Logger> logger;
    // Touched only by the loop thread (and during construction and destruction).
    std::unordered_map<int, std::shared_ptr<Poll_Record>> eventMap;
    // Due time (monotonic milliseconds) to task; loop thread only.
    std::multimap<uint64_t, std::shared_ptr<DelayTask>> delayTasks;
};

}  // namespace toolkit

#endif
