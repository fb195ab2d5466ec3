#include "marker/PoolSettings.h"

#include <mutex>
#include <thread>

#include "toolkit/Poller/EventPollerPool.h"

namespace qvmarker {
namespace {

// Set once the pool settings have been recorded without an exception.
std::once_flag gPoolSettingsOnce;

}  // namespace

void applyPoolSettingsOnce(const std::function<void()>& step) {
    std::call_once(gPoolSettingsOnce, step);
}

void recordPoolSettings() {
    toolkit::EventPollerPool::setPoolSize(std::thread::hardware_concurrency());
    toolkit::EventPollerPool::setCpuBinding(false);
}

}  // namespace qvmarker
