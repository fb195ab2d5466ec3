#ifndef QVAR_TOOLKIT_POLLER_EVENTPOLLERPOOL_H
#define QVAR_TOOLKIT_POLLER_EVENTPOLLERPOOL_H

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "toolkit/Poller/EventPoller.h"
#include "toolkit/Poller/TaskExecutor.h"

namespace toolkit {

// Hands out one of several executors.
class TaskExecutorGetter {
public:
    TaskExecutorGetter() = default;
    virtual ~TaskExecutorGetter() = default;

    // The least-loaded executor; null when there is none.
    virtual std::shared_ptr<TaskExecutor> selectExecutor() = 0;
    virtual std::size_t executorCount() = 0;
};

// Executors kept in creation order and chosen by load. selectExecutor may be
// called from several threads at once; the executors are fixed once created.
class TaskExecutorGetterImp : public TaskExecutorGetter {
public:
    TaskExecutorGetterImp() = default;
    ~TaskExecutorGetterImp() override;

    TaskExecutorGetterImp(const TaskExecutorGetterImp &) = delete;
    TaskExecutorGetterImp &operator=(const TaskExecutorGetterImp &) = delete;

    // Scans once round the executors from where the last scan stopped and
    // returns the first one of least load; an idle one (load 0) ends the scan,
    // and the next scan starts on it again.
    std::shared_ptr<TaskExecutor> selectExecutor() override;
    std::size_t executorCount() override;

    // Starts `size` pollers (one per hardware thread when 0) named
    // "<namePrefix> 0", "<namePrefix> 1", ... at `priority`, each on a thread
    // of its own, optionally bound to processor (index mod hardware threads).
    // Returns how many were created. Call before any selection.
    std::size_t createPollers(const std::string &namePrefix, std::size_t size, ThreadPriority priority,
                              bool registerThread, bool cpuBinding);

protected:
    // Where the next scan begins. It only steers the scan, so relaxed atomic
    // reads and writes suffice.
    std::atomic<std::size_t> scanStart{0};
    std::vector<std::shared_ptr<TaskExecutor>> executors;
};

// The process-wide pool of event pollers that the library's tasks run on.
// It lives until the process ends: at exit its pollers' threads are stopped,
// but nothing of it is freed.
class EventPollerPool : public std::enable_shared_from_this<EventPollerPool>, public TaskExecutorGetterImp {
public:
    // Number of pollers of the pool (0: one per hardware thread). Takes effect
    // only before the first instance() call.
    static void setPoolSize(std::size_t count);
    // Whether the pool's threads are bound to processors. Takes effect only
    // before the first instance() call.
    static void setCpuBinding(bool enable);
    // The two settings as recorded.
    static std::size_t poolSize();
    static bool cpuBinding();

    // The pool, built with all its pollers running by the first call; safe
    // when several threads call at once. If building fails the exception
    // reaches the caller and the next call tries again.
    static EventPollerPool &instance();

    // The calling thread's own poller when `preferCurrentThread` is true and
    // the caller is a pool thread, else the least-loaded poller; null once the
    // pool has stopped.
    EventPoller::Ptr selectPoller(bool preferCurrentThread = true);

    // Whether the pool's threads no longer run tasks: after the process began
    // to exit, and in the child of a fork. The pool and its pollers stay in
    // memory (a caller may still read them); callers do their work on their
    // own thread instead. Tasks queued before and never run stay queued.
    static bool stopped();

    // Ends every poller's loop after the tasks it holds and waits for its
    // thread. Called once, at process exit.
    void stopPollers();

    ~EventPollerPool() override;

private:
    struct ConstructionKey {};

public:
    // Use instance().
    explicit EventPollerPool(ConstructionKey);

private:
    bool preferCurrentThread = true;
};

}  // namespace toolkit

#endif
