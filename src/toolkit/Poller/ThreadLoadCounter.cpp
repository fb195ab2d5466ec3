/*
 * Turns one thread's alternating beginSleep() and endSleep() calls into timed samples, which
 * load() sums into a busy percentage. Each call closes the interval the opposite call opened.
 */
#include "toolkit/Poller/ThreadLoadCounter.h"

#include "toolkit/Util/Clock.h"

namespace toolkit {

ThreadLoadCounter::ThreadLoadCounter(uint64_t maxSamples, uint64_t windowUs)
    : maxSamples(maxSamples), windowUs(windowUs) {
    lastSleepUs = lastWakeUs = nowMicroseconds(false);
}

void ThreadLoadCounter::beginSleep() {
    std::lock_guard<std::mutex> lock(mutex);
    sleeping = true;
    const uint64_t now = nowMicroseconds(false);
    samples.push_back(LoadSample{false, now - lastWakeUs});
    lastSleepUs = now;
    trimCount();
}

void ThreadLoadCounter::endSleep() {
    std::lock_guard<std::mutex> lock(mutex);
    sleeping = false;
    const uint64_t now = nowMicroseconds(false);
    samples.push_back(LoadSample{true, now - lastSleepUs});
    lastWakeUs = now;
    trimCount();
}

int ThreadLoadCounter::load() {
    std::lock_guard<std::mutex> lock(mutex);
    uint64_t sleepUs = 0;
    uint64_t runUs = 0;
    for (const LoadSample &sample : samples) {
        (sample.sleeping ? sleepUs : runUs) += sample.durationUs;
    }
    const uint64_t now = nowMicroseconds(false);
    if (sleeping) {
        sleepUs += now - lastSleepUs;
    } else {
        runUs += now - lastWakeUs;
    }
    uint64_t totalUs = sleepUs + runUs;
    // The open interval has no sample to drop, so totalUs may still exceed windowUs once the list
    // is empty.
    while (!samples.empty() && (totalUs > windowUs || samples.size() > maxSamples)) {
        const LoadSample &oldest = samples.front();
        (oldest.sleeping ? sleepUs : runUs) -= oldest.durationUs;
        totalUs -= oldest.durationUs;
        samples.pop_front();
    }
    if (totalUs == 0) {
        return 0;
    }
    // Multiplying first keeps the integer division from losing the fraction: 300 of 400 us gives
    // 30000 / 400 = 75.
    return static_cast<int>(runUs * 100 / totalUs);
}

void ThreadLoadCounter::trimCount() {
    // One drop is enough, because both callers add a single sample just before.
    if (samples.size() > maxSamples) {
        samples.pop_front();
    }
}

}  // namespace toolkit
