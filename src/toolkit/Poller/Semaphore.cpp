#include "toolkit/Poller/Semaphore.h"

namespace toolkit {

void Semaphore::post() {
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    ++_count;
    _condition.notify_one();
}

void Semaphore::wait() {
    std::unique_lock<std::recursive_mutex> lock(_mutex);
    _condition.wait(lock, [this] { return _count > 0; });
    --_count;
}

}  // namespace toolkit
