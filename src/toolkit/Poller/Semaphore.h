#ifndef QVAR_TOOLKIT_POLLER_SEMAPHORE_H
#define QVAR_TOOLKIT_POLLER_SEMAPHORE_H

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace toolkit {

// A counting semaphore starting at 0. Thread-safe.
class Semaphore {
public:
    Semaphore() = default;
    ~Semaphore() = default;

    Semaphore(const Semaphore &) = delete;
    Semaphore &operator=(const Semaphore &) = delete;

    // Increments the count and wakes one waiter.
    void post();
    // Blocks while the count is 0, then decrements it.
    void wait();

private:
    std::size_t count = 0;
    // Guards count.
    std::recursive_mutex mutex;
    std::condition_variable_any condition;
};

}  // namespace toolkit

#endif
