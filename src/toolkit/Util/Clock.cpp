#include "toolkit/Util/Clock.h"

#include <chrono>
#include <ctime>
#include <mutex>
#include <thread>

#include "toolkit/Util/Logger.h"
#include "toolkit/Util/ThreadName.h"

namespace toolkit {

namespace {

// The process-wide clocks. Atomics of trivial destruction: the detached stamp
// thread may still write them while the process runs its exit handlers.
ClockValues g_clocks;

// The wall values hold the load-time system time until the stamp thread's
// first pass.
[[maybe_unused]] const bool g_wallClockSetAtLoad = [] {
    const uint64_t now = systemMicroseconds();
    g_clocks.wallMicroseconds.store(now, std::memory_order_relaxed);
    g_clocks.wallMilliseconds.store(now / 1000, std::memory_order_relaxed);
    return true;
}();

[[noreturn]] void runStampThread() {
    setThreadName("stamp thread");
    TOOLKIT_DEBUG << "Stamp thread started";
    uint64_t previous = systemMicroseconds();
    for (;;) {
        const uint64_t now = systemMicroseconds();
        stampPass(g_clocks, previous, now);
        std::this_thread::sleep_for(std::chrono::microseconds(kStampIntervalUs));
        previous = now;
    }
}

} // namespace

void stampPass(ClockValues &clocks, uint64_t previousUs, uint64_t nowUs) {
    clocks.wallMicroseconds.store(nowUs, std::memory_order_relaxed);
    clocks.wallMilliseconds.store(nowUs / 1000, std::memory_order_relaxed);
    const int64_t step = static_cast<int64_t>(nowUs - previousUs);
    if (step > 0 && step < kLongestStampStepUs) {
        // Only this pass writes the monotonic values, so load-add-store is
        // enough; readers see either the old or the new value.
        const uint64_t monotonic = clocks.monotonicMicroseconds.load(std::memory_order_relaxed) +
                                   static_cast<uint64_t>(step);
        clocks.monotonicMicroseconds.store(monotonic, std::memory_order_relaxed);
        clocks.monotonicMilliseconds.store(monotonic / 1000, std::memory_order_relaxed);
    } else if (step != 0) {
        TOOLKIT_WARN << "Stamp expired is abnormal: " << step;
    }
}

bool initMillisecondThread() {
    static std::once_flag started;
    std::call_once(started, [] { std::thread(runStampThread).detach(); });
    return true;
}

uint64_t nowMicroseconds(bool systemTime) {
    static const bool started = initMillisecondThread();
    (void)started;
    return systemTime ? g_clocks.wallMicroseconds.load(std::memory_order_relaxed)
                      : g_clocks.monotonicMicroseconds.load(std::memory_order_relaxed);
}

uint64_t nowMilliseconds(bool systemTime) {
    static const bool started = initMillisecondThread();
    (void)started;
    return systemTime ? g_clocks.wallMilliseconds.load(std::memory_order_relaxed)
                      : g_clocks.monotonicMilliseconds.load(std::memory_order_relaxed);
}

WallTime wallClock() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    WallTime result;
    result.seconds = static_cast<uint32_t>(ts.tv_sec);
    result.microseconds = static_cast<uint32_t>(ts.tv_nsec / 1000);
    return result;
}

uint64_t systemMicroseconds() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

} // namespace toolkit
