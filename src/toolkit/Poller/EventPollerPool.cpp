#include "toolkit/Poller/EventPollerPool.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <pthread.h>
#include <sched.h>

#include "toolkit/Util/Logger.h"
#include "toolkit/Util/ThreadName.h"

namespace toolkit {

namespace {

constexpr const char *kPoolNamePrefix = "event poller";

// Process-wide settings, read once when the pool is built. Atomic so that a
// setting made on one thread and read on another is no data race.
std::atomic<std::size_t> gPoolSize{0};
std::atomic<bool> gCpuBinding{true};

// Guards the building of the pool (gPool).
std::mutex gPoolMutex;
// Owns the pool. Never released: at process exit a host thread may still be
// inside a computation that reads the pool and its pollers, so the exit only
// stops the pollers' threads (stopPoolAtExit).
std::shared_ptr<EventPollerPool> *gPool = nullptr;
// Set once the pool is fully built: the lock-free path of instance().
std::atomic<EventPollerPool *> gReadyPool{nullptr};
// Set when the pollers' threads are about to stop (exit) or are missing (the
// child of a fork): the stop runs once.
std::atomic<bool> gPoolStopping{false};
// Set once no poller thread runs any more: selections return null, and
// callers do their work themselves.
std::atomic<bool> gPoolStopped{false};

// At process exit: ends every poller's loop after the tasks it already holds
// and waits for its thread. Nothing is freed.
void stopPoolAtExit() {
    if (gPoolStopping.exchange(true)) {
        return;
    }
    if (EventPollerPool *pool = gReadyPool.load(std::memory_order_acquire)) {
        pool->stopPollers();
    }
    gPoolStopped.store(true, std::memory_order_release);
}

// In the child of a fork only the forking thread exists: the pollers have no
// threads there.
void markPoolGoneInChild() {
    gPoolStopping.store(true);
    gPoolStopped.store(true, std::memory_order_release);
}

// Never 0, so that a platform that reports no count still gets one poller.
std::size_t hardwareThreads() {
    return std::max(1u, std::thread::hardware_concurrency());
}

// Best effort; a refusal (a processor outside the allowed set) is ignored.
void bindThreadToProcessor(std::size_t processor) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(processor, &set);
    pthread_setaffinity_np(pthread_self(), sizeof set, &set);
}

}  // namespace

TaskExecutorGetterImp::~TaskExecutorGetterImp() {
    // Each poller stops its thread and waits for it; first created, first stopped.
    for (auto &executor : executors) {
        executor.reset();
    }
}

namespace {

// The executor's load (percent) for placing a task. The meter only sees work
// that has already run, so an executor that was just handed a task still
// reads as idle, or as lightly loaded; every task handed out within one meter
// step would then go to the same executor, and work split into parts would
// run one part after another. An executor with unfinished tasks is busy now:
// it counts as fully loaded.
constexpr int kBusyLoad = 100;

int placementLoad(TaskExecutor &executor) {
    return executor.hasUnfinishedTasks() ? kBusyLoad : executor.load();
}

}  // namespace

std::shared_ptr<TaskExecutor> TaskExecutorGetterImp::selectExecutor() {
    const std::size_t count = executors.size();
    if (count == 0) {
        return nullptr;
    }
    std::size_t position = scanStart.load(std::memory_order_relaxed);
    if (position >= count) {
        position = 0;
    }
    std::shared_ptr<TaskExecutor> best = executors[position];
    int minLoad = placementLoad(*best);
    for (std::size_t pass = 0; pass < count; ++pass) {
        if (position >= count) {
            position = 0;
        }
        const std::shared_ptr<TaskExecutor> &candidate = executors[position];
        const int load = placementLoad(*candidate);
        if (load < minLoad) {
            best = candidate;
            minLoad = load;
        }
        if (minLoad == 0) {
            break;
        }
        ++position;
    }
    scanStart.store(position, std::memory_order_relaxed);
    return best;
}

std::size_t TaskExecutorGetterImp::executorCount() {
    return executors.size();
}

std::size_t TaskExecutorGetterImp::createPollers(const std::string &namePrefix, std::size_t size,
                                                 ThreadPriority priority, bool registerThread, bool cpuBinding) {
    const std::size_t processors = hardwareThreads();
    const std::size_t count = size > 0 ? size : processors;
    for (std::size_t index = 0; index < count; ++index) {
        const std::string name = namePrefix + " " + std::to_string(index);
        auto poller = std::make_shared<EventPoller>(name, priority);
        poller->runLoop(false, registerThread);
        const std::size_t processor = index % processors;
        poller->dispatch([name, cpuBinding, processor] {
            setThreadName(name);
            if (cpuBinding) {
                bindThreadToProcessor(processor);
            }
        });
        executors.push_back(std::move(poller));
    }
    return count;
}

void EventPollerPool::setPoolSize(std::size_t count) {
    gPoolSize.store(count, std::memory_order_relaxed);
}

void EventPollerPool::setCpuBinding(bool enable) {
    gCpuBinding.store(enable, std::memory_order_relaxed);
}

std::size_t EventPollerPool::poolSize() {
    return gPoolSize.load(std::memory_order_relaxed);
}

bool EventPollerPool::cpuBinding() {
    return gCpuBinding.load(std::memory_order_relaxed);
}

EventPollerPool &EventPollerPool::instance() {
    if (EventPollerPool *pool = gReadyPool.load(std::memory_order_acquire)) {
        return *pool;
    }
    std::lock_guard<std::mutex> lock(gPoolMutex);
    if (gPool == nullptr) {
        // An exception leaves gPool empty, so the next call builds again.
        auto pool = std::make_shared<EventPollerPool>(ConstructionKey{});
        gPool = new std::shared_ptr<EventPollerPool>(std::move(pool));
        std::atexit(stopPoolAtExit);
        pthread_atfork(nullptr, nullptr, markPoolGoneInChild);
        gReadyPool.store(gPool->get(), std::memory_order_release);
    }
    return **gPool;
}

EventPollerPool::EventPollerPool(ConstructionKey) {
    const std::size_t created = createPollers(kPoolNamePrefix, gPoolSize.load(std::memory_order_relaxed), ThreadPriority::Highest, true,
                                                gCpuBinding.load(std::memory_order_relaxed));
    TOOLKIT_LOG_FROM(LogLevel::Info, "toolkit::EventPollerPool::EventPollerPool")
        << "EventPoller created size: " << created;
}

EventPollerPool::~EventPollerPool() = default;

bool EventPollerPool::stopped() {
    return gPoolStopped.load(std::memory_order_acquire);
}

void EventPollerPool::stopPollers() {
    for (const auto &executor : executors) {
        if (auto poller = std::dynamic_pointer_cast<EventPoller>(executor)) {
            poller->stopLoop();
        }
    }
}

EventPoller::Ptr EventPollerPool::selectPoller(bool preferCurrentThread) {
    if (stopped()) {
        return nullptr;
    }
    EventPoller::Ptr current = EventPoller::currentPoller();
    if (preferCurrentThread && this->preferCurrentThread && current) {
        return current;
    }
    return std::dynamic_pointer_cast<EventPoller>(selectExecutor());
}

}  // namespace toolkit
