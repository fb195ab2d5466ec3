// Where the parts of a split computeMarkers run, and how the marker engine's
// pool runs its threads. Its own executable: the pool is process-wide.

#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "marker/MarkerCalculator.h"
#include "marker/MarkerTestSupport.h"
#include "qv_ar_engine/MarkerEngine.h"
#include "toolkit/Poller/EventPollerPool.h"

namespace qvmarker {
namespace {

using namespace std::chrono_literals;

const std::string& settingsPath() {
    static const std::string path = markertest::writeSettingsFile("marker-pool-placement");
    return path;
}

// Occupies every poller of the pool with a task that waits until release():
// each occupied poller counts as fully loaded, so the selection moves on to
// another one. `body` runs on each poller's thread first.
class OccupiedPool {
public:
    template <typename Body>
    OccupiedPool(toolkit::EventPollerPool& pool, Body body) {
        std::shared_future<void> released = release_.get_future().share();
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (occupied_.size() < pool.executorCount() && std::chrono::steady_clock::now() < deadline) {
            toolkit::EventPoller::Ptr poller = pool.selectPoller(false);
            if (!occupied_.insert(poller.get()).second) {
                std::this_thread::sleep_for(1ms);
                continue;
            }
            auto entered = std::make_shared<std::promise<void>>();
            poller->dispatch(
                [entered, released, body] {
                    body();
                    entered->set_value();
                    released.wait();
                },
                false);
            entered->get_future().wait();
        }
    }
    ~OccupiedPool() { release(); }

    std::size_t count() const { return occupied_.size(); }
    void release() {
        if (!released_) {
            released_ = true;
            release_.set_value();
        }
    }

private:
    std::promise<void> release_;
    bool released_ = false;
    std::set<toolkit::EventPoller*> occupied_;
};

double threadCpuSeconds(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

TEST(MarkerPoolPlacement, TwelveElementsRunOnThePoolAndTheLastPartOnTheCaller) {
    auto engine = createMarkerEngine(settingsPath());
    const qvar::GeoInfo geo = markertest::straightDown();
    // Twelve polylines, four parts of three; only the last part's are long,
    // so that computing it takes measurable processor time.
    MarkerPoints points;
    MarkerPolylines linesA;
    for (int i = 0; i < 12; ++i) {
        points.push_back(markertest::offsetVertex(geo, i, -i, 0));
        std::vector<Vertex3> cycle;
        for (int k = 0; k < 100; ++k) {
            cycle.push_back(markertest::offsetVertex(geo, k - 50.0, i, 0));
        }
        const std::size_t length = i >= 9 ? 400000 : 2;
        std::vector<Vertex3> line;
        for (std::size_t k = 0; k < length; ++k) {
            line.push_back(cycle[k % cycle.size()]);
        }
        linesA.push_back(std::move(line));
    }
    markertest::CoutSilencer silence;
    PixelPoints outPoints;
    PixelPolylines outA;
    PixelPolylines outB;
    // The pool runs from here on.
    ASSERT_TRUE(engine->computeMarkers(nullptr, markertest::kFrameWidth, markertest::kFrameHeight,
                                       markertest::record(), {}, {}, {}, outPoints, outA, outB));
    toolkit::EventPollerPool& pool = toolkit::EventPollerPool::instance();
    OccupiedPool occupied(pool, [] {});
    ASSERT_EQ(occupied.count(), pool.executorCount());

    std::promise<clockid_t> callerClock;
    auto call = std::async(std::launch::async, [&] {
        clockid_t clock;
        pthread_getcpuclockid(pthread_self(), &clock);
        callerClock.set_value(clock);
        return engine->computeMarkers(nullptr, markertest::kFrameWidth, markertest::kFrameHeight,
                                      markertest::record(), points, linesA, {}, outPoints, outA, outB);
    });
    const clockid_t clock = callerClock.get_future().get();
    // The caller computes the last part while every pool thread is occupied,
    // then only waits: its processor time grows fast, then hardly at all.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    double previous = threadCpuSeconds(clock);
    for (int idleSamples = 0; idleSamples < 5 && std::chrono::steady_clock::now() < deadline;) {
        std::this_thread::sleep_for(100ms);
        const double now = threadCpuSeconds(clock);
        idleSamples = now - previous < 0.001 ? idleSamples + 1 : 0;
        previous = now;
    }
    // Projecting the last part's 1.2 million vertices takes far more.
    EXPECT_GE(threadCpuSeconds(clock), 0.005) << "the last part did not run on the calling thread";
    // The other parts wait for the pool.
    EXPECT_EQ(call.wait_for(200ms), std::future_status::timeout) << "no part went to the pool";
    occupied.release();
    ASSERT_TRUE(call.get());

    MarkerCalculator reference(settingsPath());
    qvar::TelemetryFilters filters = qvar::makeTelemetryFilters();
    qvar::toGeoInfo(markertest::record(), filters);
    reference.computeAll(qvar::toGeoInfo(markertest::record(), filters), markertest::kFrameWidth,
                         markertest::kFrameHeight, points, linesA, {});
    EXPECT_EQ(outPoints, reference.pointPixels());
    EXPECT_EQ(outA, reference.linePixelsA());
}

TEST(MarkerPoolPlacement, PoolThreadsRunWithoutProcessorBinding) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ASSERT_EQ(pthread_getaffinity_np(pthread_self(), sizeof allowed, &allowed), 0);
    if (CPU_COUNT(&allowed) < 2) {
        GTEST_SKIP() << "one processor: bound and unbound threads look the same";
    }
    // Whatever was set before, the marker engine switches binding off.
    toolkit::EventPollerPool::setCpuBinding(true);
    auto engine = createMarkerEngine(settingsPath());
    PixelPoints outPoints;
    PixelPolylines outA;
    PixelPolylines outB;
    markertest::CoutSilencer silence;
    ASSERT_TRUE(engine->computeMarkers(nullptr, markertest::kFrameWidth, markertest::kFrameHeight,
                                       markertest::record(), {}, {}, {}, outPoints, outA, outB));
    toolkit::EventPollerPool& pool = toolkit::EventPollerPool::instance();
    std::mutex mutex;
    std::vector<cpu_set_t> affinities;
    OccupiedPool occupied(pool, [&] {
        cpu_set_t set;
        CPU_ZERO(&set);
        pthread_getaffinity_np(pthread_self(), sizeof set, &set);
        std::lock_guard<std::mutex> lock(mutex);
        affinities.push_back(set);
    });
    occupied.release();
    ASSERT_EQ(affinities.size(), pool.executorCount());
    for (std::size_t i = 0; i < affinities.size(); ++i) {
        EXPECT_TRUE(CPU_EQUAL(&affinities[i], &allowed)) << "poller thread " << i << " is bound";
    }
}

}  // namespace
}  // namespace qvmarker
