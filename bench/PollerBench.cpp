// Costs of handing tasks to the process-wide event-poller pool.
#include <atomic>
#include <future>
#include <memory>

#include <benchmark/benchmark.h>

#include "toolkit/Poller/EventPollerPool.h"

namespace {

using toolkit::EventPollerPool;

// The pool as the marker engine has it built (createMarkerEngine switches
// processor binding off before the pool's first use): whichever benchmark of
// the program comes first, its threads are never bound.
EventPollerPool &unboundPool() {
    EventPollerPool::setCpuBinding(false);
    return EventPollerPool::instance();
}

// Microseconds per unit of work, with `units` units done in the whole run.
benchmark::Counter microsecondsPer(double units) {
    return benchmark::Counter(units * 1e-6, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// One task to a pool poller and back through a future.
void BM_PoolRoundTrip(benchmark::State &state) {
    EventPollerPool &pool = unboundPool();
    for (auto _ : state) {
        std::promise<int> done;
        std::future<int> result = done.get_future();
        pool.selectPoller(true)->dispatch([&done] { done.set_value(1); }, false);
        benchmark::DoNotOptimize(result.get());
    }
    state.counters["us_per_call"] = microsecondsPer(static_cast<double>(state.iterations()));
}
BENCHMARK(BM_PoolRoundTrip)->UseRealTime();

// Batches of 1000 tasks, each placed on the pool on its own; a batch ends when
// its last task has run.
void BM_PoolThroughput(benchmark::State &state) {
    constexpr int kBatch = 1000;
    EventPollerPool &pool = unboundPool();
    for (auto _ : state) {
        auto remaining = std::make_shared<std::atomic<int>>(kBatch);
        auto done = std::make_shared<std::promise<void>>();
        std::future<void> finished = done->get_future();
        for (int i = 0; i < kBatch; ++i) {
            pool.selectPoller(true)->dispatch(
                [remaining, done] {
                    if (remaining->fetch_sub(1, std::memory_order_acq_rel) == 1) {
                        done->set_value();
                    }
                },
                false);
        }
        finished.wait();
    }
    state.counters["us_per_task"] = microsecondsPer(static_cast<double>(state.iterations()) * kBatch);
}
BENCHMARK(BM_PoolThroughput)->UseRealTime();

}  // namespace
