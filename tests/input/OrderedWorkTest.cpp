// Jobs computed on several threads and consumed in order.
#include "input/OrderedWork.h"

#include <atomic>
#include <chrono>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

// One run's thread count and its window, the limit on results in flight.
struct Threads {
    unsigned threads;
    std::size_t window;
};

class OrderedWork : public ::testing::TestWithParam<Threads> {};

TEST_P(OrderedWork, ConsumesEveryResultInJobOrderWithBoundedResultsInFlight) {
    const auto [threads, window] = GetParam();
    constexpr std::size_t kJobs = 500;
    std::vector<std::size_t> consumed;
    std::atomic<std::size_t> computing{0};
    std::atomic<std::size_t> mostComputing{0};
    std::set<std::thread::id> computeThreads;
    std::mutex threadsMutex;  // guards computeThreads
    qvar::computeInOrder<std::string>(
        kJobs, threads, window,
        [&](std::size_t job, std::string& result) {
            const std::size_t now = ++computing;
            std::size_t most = mostComputing.load();
            // Raises the maximum without a lock. A failed exchange reloads `most`, so the loop
            // ends once this value is stored or another thread has recorded one at least as large.
            while (now > most && !mostComputing.compare_exchange_weak(most, now)) {
            }
            {
                std::lock_guard<std::mutex> lock(threadsMutex);
                computeThreads.insert(std::this_thread::get_id());
            }
            // Each job must be given an empty result, with nothing left over from an earlier job.
            EXPECT_TRUE(result.empty());
            result = "job " + std::to_string(job);
            // Delays every seventh job so that later ones can finish first and the ordering is
            // really put to work.
            if (job % 7 == 0) {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            --computing;
        },
        [&](std::size_t job, std::string& result) {
            EXPECT_EQ(result, "job " + std::to_string(job));
            // Needs no lock as long as the consumer is called by one thread at a time.
            consumed.push_back(job);
        });
    ASSERT_EQ(consumed.size(), kJobs);
    for (std::size_t k = 0; k < kJobs; ++k) {
        ASSERT_EQ(consumed[k], k);
    }
    // Threads and window both limit the jobs running at once: 16 threads with window 4 allow 4,
    // and 2 threads with window 1 allow 1.
    EXPECT_LE(mostComputing.load(), std::max<std::size_t>(1, std::min<std::size_t>(threads, window)));
    // A single thread means the caller computes the jobs itself; with more, the caller computes
    // none.
    if (threads <= 1) {
        EXPECT_EQ(computeThreads, std::set<std::thread::id>{std::this_thread::get_id()});
    } else {
        EXPECT_EQ(computeThreads.count(std::this_thread::get_id()), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Threads, OrderedWork,
                         ::testing::Values(Threads{1, 8}, Threads{2, 1}, Threads{3, 2}, Threads{4, 32},
                                           Threads{16, 4}));

// Jobs after 37 may already be computed when it throws, yet exactly the results 0 to 36 must be
// consumed, with one thread as with four.
TEST(OrderedWork, AFailingJobStopsTheRestAndLeavesWithItsException) {
    for (const unsigned threads : {1u, 4u}) {
        SCOPED_TRACE(threads);
        std::vector<std::size_t> consumed;
        EXPECT_THROW(qvar::computeInOrder<int>(
                         1000, threads, 8,
                         [](std::size_t job, int& result) {
                             if (job == 37) {
                                 throw std::runtime_error("job 37");
                             }
                             result = static_cast<int>(job);
                         },
                         [&](std::size_t job, int&) { consumed.push_back(job); }),
                     std::runtime_error);
        ASSERT_EQ(consumed.size(), 37u);
        EXPECT_EQ(consumed.back(), 36u);
    }
}

// With 100000 jobs, workers that ran on after the exception would far exceed the limit checked
// below. Stopping in time leaves roughly the 11 jobs consumed up to the failure plus a window of
// 8.
TEST(OrderedWork, AFailingConsumerStopsTheWorkers) {
    std::atomic<std::size_t> computed{0};
    EXPECT_THROW(qvar::computeInOrder<int>(
                     100000, 4, 8, [&](std::size_t, int&) { ++computed; },
                     [](std::size_t job, int&) {
                         if (job == 10) {
                             throw std::runtime_error("consumer");
                         }
                     }),
                 std::runtime_error);
    // The workers stopped within a window of the failure.
    EXPECT_LT(computed.load(), 100u);
}

// Callers can use the number as a thread count without testing for zero.
TEST(OrderedWork, AvailableProcessorsIsAtLeastOne) { EXPECT_GE(qvar::availableProcessors(), 1u); }

}  // namespace
