#ifndef QVAR_TOOLKIT_POLLER_TASKEXECUTOR_H
#define QVAR_TOOLKIT_POLLER_TASKEXECUTOR_H

#include <cstdint>

#include "toolkit/Poller/TaskCancelable.h"
#include "toolkit/Poller/ThreadLoadCounter.h"

namespace toolkit {

// Scheduling priority of an executor's thread, relative to the process.
enum class ThreadPriority {
    Lowest = 0,
    Low = 1,
    Normal = 2,
    High = 3,
    Highest = 4,
};

// Something that runs tasks on a thread of its own.
class TaskExecutorInterface {
public:
    TaskExecutorInterface() = default;
    virtual ~TaskExecutorInterface() = default;

    // Runs the task on the executor's thread. With maySync true, a call made
    // on that thread runs the task at once and returns null; otherwise the
    // task is queued at the back and its holder returned (keep it to cancel).
    virtual Task dispatch(TaskIn task, bool maySync = true) = 0;

    // As dispatch, but the task is queued ahead of those already waiting.
    virtual Task dispatchFirst(TaskIn task, bool maySync = true) {
        return dispatch(std::move(task), maySync);
    }
};

// An executor that measures its own load; the pool places tasks by it.
class TaskExecutor : public ThreadLoadCounter, public TaskExecutorInterface {
public:
    // maxSamples and windowUs (microseconds) as for ThreadLoadCounter.
    TaskExecutor(uint64_t maxSamples, uint64_t windowUs) : ThreadLoadCounter(maxSamples, windowUs) {}
    ~TaskExecutor() override = default;

    // Whether tasks handed to the executor have not finished yet. The load
    // meter only sees work that has already run, so an executor that was
    // just given tasks still reads as idle; the pool uses this to tell the
    // two apart.
    virtual bool hasUnfinishedTasks() const { return false; }
};

}  // namespace toolkit

#endif
