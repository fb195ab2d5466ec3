#ifndef QVAR_TOOLKIT_POLLER_THREADLOADCOUNTER_H
#define QVAR_TOOLKIT_POLLER_THREADLOADCOUNTER_H

#include <cstdint>
#include <list>
#include <mutex>

namespace toolkit {

// One interval of a thread's life: spent waiting (sleeping) or working.
struct LoadSample {
    bool sleeping;
    uint64_t durationUs;
};

// Measures the share of time a thread spends working. The thread calls
// beginSleep() before and endSleep() after each wait; any thread may ask for
// load(). Time is the toolkit's monotonic microsecond clock.
// Thread-safe: every operation takes the counter's mutex.
class ThreadLoadCounter {
public:
    // maxSamples: most intervals kept; windowUs: longest span (microseconds)
    // that load() looks back over.
    ThreadLoadCounter(uint64_t maxSamples, uint64_t windowUs);
    ~ThreadLoadCounter() = default;

    ThreadLoadCounter(const ThreadLoadCounter &) = delete;
    ThreadLoadCounter &operator=(const ThreadLoadCounter &) = delete;

    // The thread is about to wait: closes the working interval.
    void beginSleep();
    // The wait is over: closes the waiting interval.
    void endSleep();
    // Percentage 0..100 of the measured span spent working, the interval still
    // open included. Discards samples older than the window.
    int load();

private:
    // Drops the oldest samples while more than maxSamples are kept.
    void trimCount();

    bool sleeping = true;
    uint64_t lastSleepUs = 0;
    uint64_t lastWakeUs = 0;
    uint64_t maxSamples;
    uint64_t windowUs;
    // Guards every field of the counter.
    std::mutex mutex;
    // Oldest first.
    std::list<LoadSample> samples;
};

}  // namespace toolkit

#endif
