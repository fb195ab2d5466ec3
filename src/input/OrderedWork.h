#pragma once

// Independent jobs computed on several threads and handed over in job order.

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace qvar {

/// The number of processors the calling process may run on (at least 1).
unsigned availableProcessors();

/// Computes jobs 0 to count - 1 with compute(job, result) on `threads`
/// threads and calls consume(job, result) for each on the calling thread, in
/// job order. At most `window` results wait between the two at any time, so
/// memory stays bounded however many jobs there are. Each result starts
/// default-constructed. With one thread, or fewer than two jobs, every job
/// is computed and consumed on the calling thread in turn.
///
/// An exception thrown by compute or consume stops the remaining jobs, waits
/// for the threads, and leaves this function; consume sees the results before
/// the failing job only.
template <typename Result, typename Compute, typename Consume>
void computeInOrder(std::size_t count, unsigned threads, std::size_t window, Compute compute,
                    Consume consume) {
    if (threads <= 1 || count < 2) {
        for (std::size_t job = 0; job < count; ++job) {
            Result result{};
            compute(job, result);
            consume(job, result);
        }
        return;
    }
    window = std::max<std::size_t>(window, 1);
    struct Slot {
        Result result{};
        std::exception_ptr error;
        bool ready = false;
    };
    std::vector<Slot> slots(window);
    std::mutex mutex;  // guards slots, nextJob, consumed and stopping
    std::condition_variable changed;
    std::size_t nextJob = 0;
    std::size_t consumed = 0;
    bool stopping = false;

    auto work = [&] {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            changed.wait(lock, [&] { return stopping || nextJob >= count || nextJob < consumed + window; });
            if (stopping || nextJob >= count) {
                return;
            }
            const std::size_t job = nextJob++;
            lock.unlock();
            Result result{};
            std::exception_ptr error;
            try {
                compute(job, result);
            } catch (...) {
                error = std::current_exception();
            }
            lock.lock();
            Slot& slot = slots[job % window];
            slot.result = std::move(result);
            slot.error = error;
            slot.ready = true;
            changed.notify_all();
        }
    };

    std::vector<std::thread> workers;
    // Stops and waits for the workers on every way out, an exception's too.
    struct Join {
        ~Join() {
            {
                std::lock_guard<std::mutex> lock(mutex);
                stopping = true;
            }
            changed.notify_all();
            for (std::thread& worker : workers) {
                worker.join();
            }
        }
        std::mutex& mutex;
        std::condition_variable& changed;
        bool& stopping;
        std::vector<std::thread>& workers;
    } join{mutex, changed, stopping, workers};
    const std::size_t workerCount = std::min<std::size_t>(threads, count);
    workers.reserve(workerCount);
    for (std::size_t k = 0; k < workerCount; ++k) {
        workers.emplace_back(work);
    }

    for (std::size_t job = 0; job < count; ++job) {
        Result result{};
        {
            std::unique_lock<std::mutex> lock(mutex);
            Slot& slot = slots[job % window];
            changed.wait(lock, [&] { return slot.ready; });
            if (slot.error) {
                std::rethrow_exception(slot.error);
            }
            result = std::move(slot.result);
            slot.result = Result{};
            slot.ready = false;
            consumed = job + 1;
        }
        changed.notify_all();
        consume(job, result);
    }
}

}  // namespace qvar
