/*
 * Each post() leaves one unit in the count, so a post made before wait() is kept.
 */
#include "toolkit/Poller/Semaphore.h"

namespace toolkit {

void Semaphore::post() {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    ++count;
    condition.notify_one();
}

void Semaphore::wait() {
    std::unique_lock<std::recursive_mutex> lock(mutex);
    condition.wait(lock, [this] { return count > 0; });
    --count;
}

}  // namespace toolkit
