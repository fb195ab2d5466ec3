#include "toolkit/Poller/ThreadLoadCounter.h"

#include "toolkit/Util/Clock.h"

namespace toolkit {

ThreadLoadCounter::ThreadLoadCounter(uint64_t maxSamples, uint64_t windowUs)
    : _maxSamples(maxSamples), _windowUs(windowUs) {
    _lastSleepUs = _lastWakeUs = nowMicroseconds(false);
}

void ThreadLoadCounter::beginSleep() {
    std::lock_guard<std::mutex> lock(_mutex);
    _sleeping = true;
    const uint64_t now = nowMicroseconds(false);
    _samples.push_back(LoadSample{false, now - _lastWakeUs});
    _lastSleepUs = now;
    trimCount();
}

void ThreadLoadCounter::endSleep() {
    std::lock_guard<std::mutex> lock(_mutex);
    _sleeping = false;
    const uint64_t now = nowMicroseconds(false);
    _samples.push_back(LoadSample{true, now - _lastSleepUs});
    _lastWakeUs = now;
    trimCount();
}

int ThreadLoadCounter::load() {
    std::lock_guard<std::mutex> lock(_mutex);
    uint64_t sleepUs = 0;
    uint64_t runUs = 0;
    for (const LoadSample &sample : _samples) {
        (sample.sleeping ? sleepUs : runUs) += sample.durationUs;
    }
    const uint64_t now = nowMicroseconds(false);
    if (_sleeping) {
        sleepUs += now - _lastSleepUs;
    } else {
        runUs += now - _lastWakeUs;
    }
    uint64_t totalUs = sleepUs + runUs;
    while (!_samples.empty() && (totalUs > _windowUs || _samples.size() > _maxSamples)) {
        const LoadSample &oldest = _samples.front();
        (oldest.sleeping ? sleepUs : runUs) -= oldest.durationUs;
        totalUs -= oldest.durationUs;
        _samples.pop_front();
    }
    if (totalUs == 0) {
        return 0;
    }
    return static_cast<int>(runUs * 100 / totalUs);
}

void ThreadLoadCounter::trimCount() {
    if (_samples.size() > _maxSamples) {
        _samples.pop_front();
    }
}

}  // namespace toolkit
