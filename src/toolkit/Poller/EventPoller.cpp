#include "toolkit/Poller/EventPoller.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <stdexcept>
#include <utility>
#include <vector>

#include <poll.h>
#include <sys/resource.h>

#include "toolkit/Network/SockUtil.h"
#include "toolkit/Network/SocketError.h"
#include "toolkit/Util/Clock.h"
#include "toolkit/Util/Logger.h"
#include "toolkit/Util/ThreadName.h"

namespace toolkit {

namespace {

// Load meter of every poller: 32 samples over the last two seconds.
constexpr uint64_t kLoadSamples = 32;
constexpr uint64_t kLoadWindowUs = 2000000;

// The wake pipe is drained in reads of this many bytes.
constexpr std::size_t kDrainChunk = 1024;

// Conditions under which a descriptor counts as ready for each interest flag:
// those that would mark it in select's read, write and exception sets, with
// errors and invalid descriptors also reported to an error interest.
constexpr short kReadyForRead = POLLIN | POLLRDNORM | POLLRDBAND | POLLHUP | POLLERR;
constexpr short kReadyForWrite = POLLOUT | POLLWRNORM | POLLWRBAND | POLLERR;
constexpr short kReadyForError = POLLPRI | POLLERR | POLLNVAL;

// The poller that registered the calling thread as its loop thread.
thread_local std::weak_ptr<EventPoller> tCurrentPoller;

// Best effort: a refused change (raising needs privileges) leaves the thread
// at the process's priority.
void applyThreadPriority(ThreadPriority priority, const std::shared_ptr<Logger> &logger) {
    int raise = 0;
    switch (priority) {
    case ThreadPriority::Lowest: raise = -2; break;
    case ThreadPriority::Low: raise = -1; break;
    case ThreadPriority::Normal: return;
    case ThreadPriority::High: raise = 1; break;
    case ThreadPriority::Highest: raise = 2; break;
    }
    const id_t thread = static_cast<id_t>(systemThreadId());
    errno = 0;
    const int currentNice = ::getpriority(PRIO_PROCESS, thread);
    if (currentNice == -1 && errno != 0) {
        return;
    }
    // A higher priority is a lower nice value.
    const int wantedNice = std::clamp(currentNice - raise, -20, 19);
    if (::setpriority(PRIO_PROCESS, thread, wantedNice) != 0) {
        LogStatement(logger, LogLevel::Trace, __FILE__, "toolkit::EventPoller::runLoop", __LINE__)
            << "setpriority failed: " << errorText(lastSocketError(false));
    }
}

// The interest flags among `events` found ready in `revents`.
int firedFlags(int events, short revents) {
    int fired = 0;
    if ((events & PollRead) && (revents & kReadyForRead)) {
        fired |= PollRead;
    }
    if ((events & PollWrite) && (revents & kReadyForWrite)) {
        fired |= PollWrite;
    }
    if ((events & PollError) && (revents & kReadyForError)) {
        fired |= PollError;
    }
    return fired;
}

short pollEventsFor(int events) {
    short wanted = 0;
    if (events & PollRead) {
        wanted |= POLLIN;
    }
    if (events & PollWrite) {
        wanted |= POLLOUT;
    }
    if (events & PollError) {
        wanted |= POLLPRI;
    }
    return wanted;
}

}  // namespace

EventPoller::EventPoller(std::string name, ThreadPriority priority)
    : TaskExecutor(kLoadSamples, kLoadWindowUs), name(std::move(name)), priority(priority),
      loopThreadId(std::thread::id()) {
    SockUtil::setNoBlocked(wakePipe.readFd(), true);
    SockUtil::setNoBlocked(wakePipe.writeFd(), true);
    logger = Logger::sharedInstance();
    // The constructing thread counts as the loop thread, so the registration
    // below is made at once.
    loopThreadId = std::this_thread::get_id();
    if (addEvent(wakePipe.readFd(), PollRead, [this](int) { onPipeEvent(); }) == -1) {
        throw std::runtime_error("Add pipe fd to poller failed");
    }
}

EventPoller::~EventPoller() {
    if (currentRun != nullptr && isLoopThread()) {
        // The last owner let go inside a task or callback of this very loop:
        // the loop cannot be waited for from here. It ends on its own as soon
        // as that task returns, without touching this poller again.
        currentRun->pollerGone = true;
        currentRun = nullptr;
        if (loopThread) {
            loopThread->detach();
            loopThread.reset();
        }
        runningMutex.unlock();
        // The rest of the batch being run, then what is still queued, run
        // here in order, as for any poller destroyed after its loop.
        std::list<Task> rest;
        rest.swap(runningBatch);
        runTasks(rest, nullptr);
    } else {
        stopLoop();
        // Waits for a loop that still runs on a thread this poller did not create.
        { std::lock_guard<std::mutex> waitForLoop(runningMutex); }
    }
    // Tasks queued after the loop took its last batch run here.
    loopThreadId = std::this_thread::get_id();
    onPipeEvent();
    LogStatement(logger, LogLevel::Info, __FILE__, "toolkit::EventPoller::~EventPoller", __LINE__)
        << static_cast<const void *>(this);
}

Task EventPoller::dispatch(TaskIn task, bool maySync) {
    return queueTask(std::move(task), maySync, false);
}

Task EventPoller::dispatchFirst(TaskIn task, bool maySync) {
    return queueTask(std::move(task), maySync, true);
}

Task EventPoller::queueTask(TaskIn task, bool maySync, bool first) {
    if (maySync && isLoopThread()) {
        task();
        return nullptr;
    }
    Task holder = std::make_shared<TaskCancelableImp<void()>>(std::move(task));
    {
        std::lock_guard<std::mutex> lock(taskMutex);
        unfinishedTasks.fetch_add(1, std::memory_order_relaxed);
        if (first) {
            taskQueue.push_front(holder);
        } else {
            taskQueue.push_back(holder);
        }
    }
    wake();
    return holder;
}

void EventPoller::wake() {
    // A full pipe loses the byte, which does no harm: the unread bytes
    // already wake the loop.
    const char byte = 0;
    wakePipe.write(&byte, 1);
}

int EventPoller::addEvent(int fd, int events, PollEventCB callback) {
    if (!callback) {
        LogStatement(logger, LogLevel::Warn, __FILE__, "toolkit::EventPoller::addEvent", __LINE__)
            << "PollEventCB is empty";
        return -1;
    }
    if (isLoopThread()) {
        auto record = std::make_shared<Poll_Record>();
        record->events = events;
        record->firedEvents = 0;
        record->callback = std::move(callback);
        eventMap.emplace(fd, std::move(record));
        return 0;
    }
    dispatch([this, fd, events, callback = std::move(callback)]() mutable {
        addEvent(fd, events, std::move(callback));
    });
    return 0;
}

std::shared_ptr<DelayTask> EventPoller::doDelayTask(uint64_t delayMs, std::function<uint64_t()> task) {
    auto holder = std::make_shared<DelayTask>(std::move(task));
    const uint64_t dueMs = nowMilliseconds(false) + delayMs;
    dispatch([this, dueMs, holder] { delayTasks.emplace(dueMs, holder); });
    return holder;
}

bool EventPoller::isLoopThread() const {
    return loopThreadId.load() == std::this_thread::get_id();
}

EventPoller::Ptr EventPoller::currentPoller() {
    return tCurrentPoller.lock();
}

void EventPoller::runLoop(bool blocked, bool registerThread) {
    // Taken here so that a poller without a shared owner fails in the caller,
    // before any thread starts or any state changes.
    std::weak_ptr<EventPoller> registration;
    if (registerThread) {
        registration = shared_from_this();
    }
    if (blocked) {
        loop(registration);
        return;
    }
    if (loopThread) {
        return;  // the loop already runs on the thread this poller created
    }
    loopThread = std::make_unique<std::thread>([this, registration] { loop(registration); });
    started.wait();
}

void EventPoller::loop(const std::weak_ptr<EventPoller> &registration) {
    applyThreadPriority(priority, logger);
    std::unique_lock<std::mutex> running(runningMutex);
    loopThreadId = std::this_thread::get_id();
    if (!registration.expired()) {
        tCurrentPoller = registration;
    }
    LoopRun run;
    currentRun = &run;
    started.post();

    exitFlag = false;
    // Allocated once per loop, not per pass.
    std::vector<pollfd> pollSet;
    std::vector<std::shared_ptr<Poll_Record>> watched;
    std::vector<std::shared_ptr<Poll_Record>> fired;
    pollSet.reserve(kMaxWatchedDescriptors);
    watched.reserve(kMaxWatchedDescriptors);
    fired.reserve(kMaxWatchedDescriptors);
    const int wakeFd = wakePipe.readFd();

    while (!exitFlag) {
        const uint64_t delayMs = nextDelay();
        if (run.pollerGone) {
            running.release();  // unlocked by the destructor, and gone with it
            return;
        }
        // No delayed task: wait until a descriptor is ready.
        const int timeoutMs = delayMs == 0 ? -1 : static_cast<int>(std::min<uint64_t>(delayMs, INT_MAX));

        // The wake pipe comes first, so that however many descriptors are
        // registered, queued tasks always wake the loop.
        pollSet.clear();
        watched.clear();
        const auto wakeRecord = eventMap.find(wakeFd);
        if (wakeRecord != eventMap.end()) {
            pollSet.push_back(pollfd{wakeFd, pollEventsFor(wakeRecord->second->events), 0});
            watched.push_back(wakeRecord->second);
        }
        for (const auto &entry : eventMap) {
            if (pollSet.size() == kMaxWatchedDescriptors) {
                break;
            }
            const short wanted = pollEventsFor(entry.second->events);
            if (wanted == 0 || entry.first == wakeFd) {
                continue;
            }
            pollSet.push_back(pollfd{entry.first, wanted, 0});
            watched.push_back(entry.second);
        }

        beginSleep();
        const int ready = ::poll(pollSet.data(), static_cast<nfds_t>(pollSet.size()), timeoutMs);
        endSleep();
        if (ready <= 0) {
            continue;
        }

        for (std::size_t i = 0; i < pollSet.size(); ++i) {
            const int flags = firedFlags(watched[i]->events, pollSet[i].revents);
            if (flags != 0) {
                watched[i]->firedEvents = flags;
                fired.push_back(watched[i]);
            }
        }
        for (const auto &record : fired) {
            try {
                record->callback(record->firedEvents);
            } catch (const std::exception &error) {
                LogStatement(logger, LogLevel::Error, __FILE__, "toolkit::EventPoller::runLoop", __LINE__)
                    << "Exception occurred when do event task: " << error.what();
            } catch (...) {
                LogStatement(logger, LogLevel::Error, __FILE__, "toolkit::EventPoller::runLoop", __LINE__)
                    << "Exception occurred when do event task: unknown exception";
            }
            if (run.pollerGone) {
                running.release();  // unlocked by the destructor, and gone with it
                return;
            }
        }
        fired.clear();
    }
    currentRun = nullptr;
}

void EventPoller::onPipeEvent() {
    // Any result but a positive count ends the drain: an empty pipe, and also
    // a closed or failed connection, which would otherwise read 0 forever.
    char buffer[kDrainChunk];
    while (wakePipe.read(buffer, sizeof buffer) > 0) {
    }

    {
        std::lock_guard<std::mutex> lock(taskMutex);
        runningBatch.swap(taskQueue);
    }
    runTasks(runningBatch, currentRun);
}

void EventPoller::runTasks(std::list<Task> &tasks, const LoopRun *run) {
    while (!tasks.empty()) {
        const Task task = std::move(tasks.front());
        tasks.pop_front();
        try {
            (*task)();
        } catch (const ExitException &) {
            exitFlag = true;
        } catch (const std::exception &error) {
            LogStatement(logger, LogLevel::Error, __FILE__, "toolkit::EventPoller::onPipeEvent", __LINE__)
                << "Exception occurred when do async task: " << error.what();
        } catch (...) {
            LogStatement(logger, LogLevel::Error, __FILE__, "toolkit::EventPoller::onPipeEvent", __LINE__)
                << "Exception occurred when do async task: unknown exception";
        }
        if (run != nullptr && run->pollerGone) {
            return;  // the task released the poller: touch nothing of it
        }
        unfinishedTasks.fetch_sub(1, std::memory_order_relaxed);
    }
}

bool EventPoller::hasUnfinishedTasks() const {
    return unfinishedTasks.load(std::memory_order_relaxed) != 0;
}

uint64_t EventPoller::nextDelay() {
    if (delayTasks.empty()) {
        return 0;
    }
    const uint64_t now = nowMilliseconds(false);
    const uint64_t firstDue = delayTasks.begin()->first;
    if (firstDue > now) {
        return firstDue - now;
    }
    return flushDelayTask(now);
}

uint64_t EventPoller::flushDelayTask(uint64_t now) {
    const LoopRun *run = currentRun;
    std::multimap<uint64_t, std::shared_ptr<DelayTask>> pending;
    pending.swap(delayTasks);
    // Re-armed tasks (and any added by a running task) collect in delayTasks.
    for (auto it = pending.begin(); it != pending.end() && it->first <= now; it = pending.erase(it)) {
        uint64_t againMs = 0;
        try {
            againMs = (*it->second)();
        } catch (const std::exception &error) {
            LogStatement(logger, LogLevel::Error, __FILE__, "toolkit::EventPoller::flushDelayTask", __LINE__)
                << "Exception occurred when do delay task: " << error.what();
        } catch (...) {
            LogStatement(logger, LogLevel::Error, __FILE__, "toolkit::EventPoller::flushDelayTask", __LINE__)
                << "Exception occurred when do delay task: unknown exception";
        }
        if (run != nullptr && run->pollerGone) {
            return 0;  // the task released the poller: touch nothing of it
        }
        if (againMs > 0) {
            delayTasks.emplace(now + againMs, it->second);
        }
    }
    // Entries inserted into a multimap go after those of equal key, so the
    // re-armed ones follow the not-yet-due ones.
    pending.insert(delayTasks.begin(), delayTasks.end());
    delayTasks.swap(pending);
    if (delayTasks.empty()) {
        return 0;
    }
    const uint64_t firstDue = delayTasks.begin()->first;
    // A task added during the flush may already be due; 0 would mean an
    // unbounded wait, so come back after the shortest time-out instead.
    return firstDue > now ? firstDue - now : 1;
}

void EventPoller::stopLoop() {
    queueTask([] { throw ExitException(); }, false, true);
    if (loopThread) {
        try {
            loopThread->join();
        } catch (...) {
            // Joining failed (for example on the loop thread itself): let the
            // thread go rather than end the process.
            if (loopThread->joinable()) {
                loopThread->detach();
            }
        }
        loopThread.reset();
    }
}

}  // namespace toolkit
