#ifndef QVAR_TOOLKIT_POLLER_TASKCANCELABLE_H
#define QVAR_TOOLKIT_POLLER_TASKCANCELABLE_H

#include <atomic>
#include <functional>
#include <memory>
#include <utility>

namespace toolkit {

// Base of types that make no sense to copy.
class noncopyable {
protected:
    noncopyable() = default;
    ~noncopyable() = default;

public:
    noncopyable(const noncopyable &) = delete;
    noncopyable &operator=(const noncopyable &) = delete;
};

// A unit of work that can be withdrawn before it runs.
class TaskCancelable : public noncopyable {
public:
    TaskCancelable() = default;
    virtual ~TaskCancelable() = default;
    virtual void cancel() = 0;
};

template <typename Signature>
class TaskCancelableImp;

// Holds a task function through a strong and a weak reference to one heap
// copy. Calling goes through the weak reference only, so cancel() (which drops
// the strong one) may race a call on another thread: the call either runs the
// function to its end or does nothing. A cancelled or empty holder returns a
// value-initialised R.
template <typename R, typename... Args>
class TaskCancelableImp<R(Args...)> : public TaskCancelable {
public:
    using Function = std::function<R(Args...)>;

    explicit TaskCancelableImp(Function function)
        : strongTask(std::make_shared<Function>(std::move(function))) {
        weakTask = strongTask;
    }

    ~TaskCancelableImp() override = default;

    void cancel() override {
        // Two threads may cancel at once; the strong reference is replaced atomically.
        std::atomic_store(&strongTask, std::shared_ptr<Function>());
    }

    // True while the holder has not been cancelled.
    explicit operator bool() const { return static_cast<bool>(std::atomic_load(&strongTask)); }

    R operator()(Args... args) const {
        const std::shared_ptr<Function> task = weakTask.lock();
        if (task && *task) {
            return (*task)(std::forward<Args>(args)...);
        }
        return R();
    }

private:
    std::weak_ptr<Function> weakTask;
    // Read and written only through the atomic shared-pointer operations.
    std::shared_ptr<Function> strongTask;
};

using TaskIn = std::function<void()>;
using Task = std::shared_ptr<TaskCancelableImp<void()>>;

}  // namespace toolkit

#endif
