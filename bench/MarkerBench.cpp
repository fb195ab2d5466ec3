// Costs of the marker engine: a small synchronous call (the latency a host
// pays per frame for a few markers) and a large one split over the poller
// pool, beside the single-threaded computation of the same large input
// (BM_ComputeMarkers/{small,large}, BM_ComputeAll/large); both on the large
// input's mix scaled from 1200 to 12000000 vertices (BM_ComputeMarkers/N,
// BM_ComputeAll/N); the large input and its mix at a million vertices at a
// video frame rate (BM_LargeAtFrameRate); and the split's parts on their own,
// on the pool's pollers or on dedicated ones, to show where a call's time
// goes (BM_SplitParts).
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <future>
#include <iostream>
#include <memory>
#include <random>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "AllocationCounter.h"
#include "marker/MarkerCalculator.h"
#include "marker/RuvuvoruduMarker.h"
#include "qv_ar_engine/MarkerEngine.h"
#include "qv_ar_engine/Records.h"
#include "spatial/Geodesy.h"
#include "toolkit/Poller/EventPoller.h"
#include "toolkit/Poller/EventPollerPool.h"

namespace {

using namespace qvmarker;

constexpr int kFrameWidth = 1920;
constexpr int kFrameHeight = 1080;
constexpr std::size_t kLargePoints = 100000;
constexpr std::size_t kLargePolylines = 1000;
constexpr std::size_t kVerticesPerPolyline = 20;

const std::string& settingsPath() {
    static const std::string path = std::string(QVAR_SOURCE_DIR) + "/data/sample/camera.xml";
    return path;
}

// A camera 300 m above the ground at latitude 47, longitude 8, tilted 20
// degrees from straight down and yawed.
qvar::TelemetryRecord telemetry() {
    qvar::TelemetryRecord t{};
    t.platformYaw = 5000;
    t.latitude = 470000000;
    t.longitude = 80000000;
    t.altitude = 30000;
    t.fieldOfView = 12863;
    t.gimbalPitch = -12217;
    return t;
}

qvar::GeoInfo geoInfo() { return qvar::toGeoInfo(telemetry(), qvar::makeTelemetryFilters()); }

// Discards the library's diagnostic lines while it lives.
class NullOutput : public std::streambuf {
public:
    NullOutput() : previous_(std::cout.rdbuf(this)) {}
    ~NullOutput() override { std::cout.rdbuf(previous_); }

protected:
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
    int_type overflow(int_type c) override { return traits_type::not_eof(c); }

private:
    std::streambuf* previous_;
};

struct Markers {
    MarkerPoints points;
    MarkerPolylines linesA;
    MarkerPolylines linesB;
    std::size_t vertices = 0;
};

// Markers scattered within 400 m of the camera (seeded: every run measures
// the same work); polylines are random walks, half in each list.
Markers makeMarkers(std::size_t pointCount, std::size_t polylineCount) {
    const qvar::GeoInfo geo = geoInfo();
    const Eigen::Vector3d origin(geo[qvar::kLatitude], geo[qvar::kLongitude], geo[qvar::kAltitude]);
    std::mt19937 random(20240611);
    std::uniform_real_distribution<double> offset(-400.0, 400.0);
    std::uniform_real_distribution<double> step(-15.0, 15.0);
    std::uniform_real_distribution<double> height(0.0, 30.0);
    auto vertex = [&](double north, double east, double h) {
        qvar::spatial::Points3 local(3, 1);
        local << north, east, origin(2) - h;
        const qvar::spatial::Points3 g =
            qvar::spatial::nedToGeodetic(origin, qvar::spatial::Ellipsoid(), local);
        return Vertex3{g(1, 0), g(0, 0), g(2, 0)};
    };
    Markers m;
    for (std::size_t i = 0; i < pointCount; ++i) {
        m.points.push_back(vertex(offset(random), offset(random), height(random)));
    }
    for (std::size_t l = 0; l < polylineCount; ++l) {
        std::vector<Vertex3> line;
        double north = offset(random);
        double east = offset(random);
        for (std::size_t k = 0; k < kVerticesPerPolyline; ++k) {
            line.push_back(vertex(north, east, 0.0));
            north += step(random);
            east += step(random);
        }
        (l % 2 == 0 ? m.linesA : m.linesB).push_back(std::move(line));
    }
    m.vertices = pointCount + polylineCount * kVerticesPerPolyline;
    return m;
}

const Markers& largeMarkers() {
    static const Markers markers = makeMarkers(kLargePoints, kLargePolylines);
    return markers;
}

// The large input's mix (five points for every polyline vertex) scaled to
// `vertices` vertices in all. Only the last one asked for is kept.
const Markers& scaledMarkers(std::size_t vertices) {
    static std::unique_ptr<Markers> markers;
    if (!markers || markers->vertices != vertices) {
        markers.reset();
        const std::size_t polylines = vertices * kLargePolylines / (kLargePoints + kLargePolylines * kVerticesPerPolyline);
        markers = std::make_unique<Markers>(makeMarkers(vertices - polylines * kVerticesPerPolyline, polylines));
    }
    return *markers;
}

using Clock = std::chrono::steady_clock;

// Wall time of a run divided by `units`, in microseconds or nanoseconds
// (`perSecond` 1e6 or 1e9).
double timePer(Clock::duration elapsed, double units, double perSecond) {
    return std::chrono::duration<double>(elapsed).count() * perSecond / units;
}

void BM_ComputeMarkers(benchmark::State& state, bool large) {
    const Markers small = makeMarkers(3, 0);
    const Markers& markers = large ? largeMarkers() : small;
    const qvar::TelemetryRecord record = telemetry();
    auto engine = createMarkerEngine(settingsPath());
    PixelPoints points;
    PixelPolylines linesA;
    PixelPolylines linesB;
    NullOutput silence;
    // Two calls first: the engine reuses what the host's collections held a
    // call before, so from the third call on every buffer has its size.
    for (int call = 0; call < 2; ++call) {
        engine->computeMarkers(nullptr, kFrameWidth, kFrameHeight, record, markers.points, markers.linesA,
                               markers.linesB, points, linesA, linesB);
    }
    const std::size_t allocationsBefore = qvar::bench::allocationsInProcess();
    const Clock::time_point start = Clock::now();
    for (auto _ : state) {
        engine->computeMarkers(nullptr, kFrameWidth, kFrameHeight, record, markers.points, markers.linesA,
                               markers.linesB, points, linesA, linesB);
        benchmark::DoNotOptimize(points.data());
    }
    const Clock::duration elapsed = Clock::now() - start;
    const double calls = static_cast<double>(state.iterations());
    if (large) {
        state.counters["ns_per_vertex"] =
            timePer(elapsed, calls * static_cast<double>(markers.vertices), 1e9);
    } else {
        state.counters["us_per_call"] = timePer(elapsed, calls, 1e6);
    }
    // Every thread's allocations, the pool's included.
    state.counters["allocs_per_call"] =
        static_cast<double>(qvar::bench::allocationsInProcess() - allocationsBefore) / calls;
}
BENCHMARK_CAPTURE(BM_ComputeMarkers, small, false)->UseRealTime();
BENCHMARK_CAPTURE(BM_ComputeMarkers, large, true)->UseRealTime()->Unit(benchmark::kMillisecond);

// computeMarkers and computeAll on the large input's mix scaled to N
// vertices (1200 to 12000000), side by side.
void BM_ComputeMarkersScaled(benchmark::State& state) {
    const Markers& markers = scaledMarkers(static_cast<std::size_t>(state.range(0)));
    const qvar::TelemetryRecord record = telemetry();
    auto engine = createMarkerEngine(settingsPath());
    PixelPoints points;
    PixelPolylines linesA;
    PixelPolylines linesB;
    NullOutput silence;
    for (int call = 0; call < 2; ++call) {
        engine->computeMarkers(nullptr, kFrameWidth, kFrameHeight, record, markers.points, markers.linesA,
                               markers.linesB, points, linesA, linesB);
    }
    const Clock::time_point start = Clock::now();
    for (auto _ : state) {
        engine->computeMarkers(nullptr, kFrameWidth, kFrameHeight, record, markers.points, markers.linesA,
                               markers.linesB, points, linesA, linesB);
        benchmark::DoNotOptimize(points.data());
    }
    state.counters["ns_per_vertex"] =
        timePer(Clock::now() - start,
                static_cast<double>(state.iterations()) * static_cast<double>(markers.vertices), 1e9);
}

void BM_ComputeAllScaled(benchmark::State& state) {
    const Markers& markers = scaledMarkers(static_cast<std::size_t>(state.range(0)));
    const qvar::GeoInfo geo = geoInfo();
    MarkerCalculator calculator(settingsPath());
    NullOutput silence;
    calculator.computeAll(geo, kFrameWidth, kFrameHeight, markers.points, markers.linesA, markers.linesB);
    const Clock::time_point start = Clock::now();
    for (auto _ : state) {
        calculator.computeAll(geo, kFrameWidth, kFrameHeight, markers.points, markers.linesA,
                              markers.linesB);
        benchmark::DoNotOptimize(calculator.pointPixels().data());
    }
    state.counters["ns_per_vertex"] =
        timePer(Clock::now() - start,
                static_cast<double>(state.iterations()) * static_cast<double>(markers.vertices), 1e9);
}

void scaledSizes(benchmark::internal::Benchmark* benchmark) {
    // 24000 to 96000: around the smallest input that the engine splits.
    for (const int vertices : {1200, 12000, 24000, 48000, 96000, 120000, 1200000, 12000000}) {
        benchmark->Arg(vertices);
    }
    benchmark->UseRealTime()->Unit(benchmark::kMicrosecond);
}
BENCHMARK(BM_ComputeMarkersScaled)->Name("BM_ComputeMarkers")->Apply(scaledSizes);
BENCHMARK(BM_ComputeAllScaled)->Name("BM_ComputeAll")->Apply(scaledSizes);

// The large input at a video frame rate (one call every 25 ms, 40 frames per
// second) through the engine (`engine`) or computeAll on the calling thread
// (`single`): only the calls are timed. Between frames every thread sleeps,
// as in a host, and a poller's load over its two-second window stays below
// one percent.
void BM_LargeAtFrameRate(benchmark::State& state, bool engineCall) {
    const Markers& markers =
        state.range(0) == 0 ? largeMarkers() : scaledMarkers(static_cast<std::size_t>(state.range(0)));
    const qvar::TelemetryRecord record = telemetry();
    const qvar::GeoInfo geo = geoInfo();
    auto engine = createMarkerEngine(settingsPath());
    MarkerCalculator calculator(settingsPath());
    PixelPoints points;
    PixelPolylines linesA;
    PixelPolylines linesB;
    NullOutput silence;
    auto call = [&] {
        if (engineCall) {
            engine->computeMarkers(nullptr, kFrameWidth, kFrameHeight, record, markers.points, markers.linesA,
                                   markers.linesB, points, linesA, linesB);
        } else {
            calculator.computeAll(geo, kFrameWidth, kFrameHeight, markers.points, markers.linesA,
                                  markers.linesB);
        }
    };
    call();
    call();
    for (auto _ : state) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
        const Clock::time_point begin = Clock::now();
        call();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - begin).count());
    }
}
// Argument 0 is the large input; any other the scaled mix of that many
// vertices (BM_LargeAtFrameRate/engine/1200000: the large input's mix ten
// times over).
BENCHMARK_CAPTURE(BM_LargeAtFrameRate, engine, true)
    ->Arg(0)
    ->Arg(1200000)
    ->UseManualTime()
    ->Iterations(200)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LargeAtFrameRate, single, false)
    ->Arg(0)
    ->Arg(1200000)
    ->UseManualTime()
    ->Iterations(200)
    ->Unit(benchmark::kMillisecond);

// The same large input computed on the calling thread alone.
void BM_ComputeAll(benchmark::State& state) {
    const Markers& markers = largeMarkers();
    const qvar::GeoInfo geo = geoInfo();
    MarkerCalculator calculator(settingsPath());
    NullOutput silence;
    const Clock::time_point start = Clock::now();
    for (auto _ : state) {
        calculator.computeAll(geo, kFrameWidth, kFrameHeight, markers.points, markers.linesA,
                              markers.linesB);
        benchmark::DoNotOptimize(calculator.pointPixels().data());
    }
    const Clock::duration elapsed = Clock::now() - start;
    state.counters["ns_per_vertex"] = timePer(
        elapsed, static_cast<double>(state.iterations()) * static_cast<double>(markers.vertices), 1e9);
}
BENCHMARK(BM_ComputeAll)->Name("BM_ComputeAll/large")->UseRealTime()->Unit(benchmark::kMillisecond);

// The four parts of the large input as computeMarkers splits it, three on
// event pollers and the last on the calling thread, without the engine
// around them: on the pool's least-loaded pollers (`pool`), or on three
// pollers of this benchmark, each of which gets the same part every call
// (`dedicated`), or on such pollers with each thread, the calling one too,
// bound to a processor of its own (`bound`). Counters: microseconds per call,
// and the median duration of the slowest part computed on a poller.
enum class Placement { Pool, Dedicated, Bound };

// The processors the process may run on (its affinity mask), in order.
std::vector<unsigned> allowedProcessors() {
    std::vector<unsigned> processors;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        for (unsigned processor = 0; processor < CPU_SETSIZE; ++processor) {
            if (CPU_ISSET(processor, &set)) {
                processors.push_back(processor);
            }
        }
    }
    return processors;
}

// Binds the calling thread to one processor; false if the system refuses.
bool bindToProcessor(unsigned processor) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(processor, &set);
    return pthread_setaffinity_np(pthread_self(), sizeof set, &set) == 0;
}

void BM_SplitParts(benchmark::State& state, Placement placement) {
    constexpr std::size_t kParts = MarkerCalculator::kMaxParts;
    const bool dedicated = placement != Placement::Pool;
    // Bound threads take processors of the process's own mask (under taskset
    // or in a container, processor 0 may be none of them).
    const std::vector<unsigned> processors = allowedProcessors();
    if (placement == Placement::Bound && processors.size() < kParts) {
        state.SkipWithError("fewer processors than parts");
        return;
    }
    const Markers& markers = largeMarkers();
    const qvar::GeoInfo geo = geoInfo();
    MarkerCalculator calculator(settingsPath());
    PixelPoints points(markers.points.size());
    PixelPolylines linesA(markers.linesA.size());
    PixelPolylines linesB(markers.linesB.size());
    std::vector<toolkit::EventPoller::Ptr> own;
    if (dedicated) {
        for (std::size_t part = 0; part + 1 < kParts; ++part) {
            own.push_back(std::make_shared<toolkit::EventPoller>("bench poller",
                                                                 toolkit::ThreadPriority::Highest));
            own.back()->runLoop(false, true);
            if (placement == Placement::Bound) {
                const unsigned processor = processors[part + 1];
                own.back()->dispatch([processor] { bindToProcessor(processor); }, false);
            }
        }
    }
    cpu_set_t previous;
    pthread_getaffinity_np(pthread_self(), sizeof previous, &previous);
    if (placement == Placement::Bound && !bindToProcessor(processors[0])) {
        state.SkipWithError("the system refuses to bind threads to processors");
        return;
    }
    // Built unbound, as createMarkerEngine has it built, if this is its first use.
    toolkit::EventPollerPool::setCpuBinding(false);
    toolkit::EventPollerPool& pool = toolkit::EventPollerPool::instance();
    std::vector<double> slowestPartUs;
    std::array<std::vector<double>, kParts> partUs;
    const Clock::time_point start = Clock::now();
    for (auto _ : state) {
        std::array<std::promise<Clock::duration>, kParts> promises;
        std::array<std::future<Clock::duration>, kParts> futures;
        for (std::size_t part = 0; part < kParts; ++part) {
            futures[part] = promises[part].get_future();
            auto task = [&, part] {
                const Clock::time_point begin = Clock::now();
                calculator.computeRange(geo, kFrameWidth, kFrameHeight, markers.points, markers.linesA,
                                        markers.linesB, points, linesA, linesB,
                                        RuvuvoruduMarker::partRanges(part, kParts, markers.points.size(),
                                                                     markers.linesA.size(),
                                                                     markers.linesB.size()),
                                        part);
                promises[part].set_value(Clock::now() - begin);
            };
            if (part + 1 == kParts) {
                task();
            } else {
                (dedicated ? own[part] : pool.selectPoller(true))->dispatch(task, false);
            }
        }
        Clock::duration slowest{};
        for (std::size_t part = 0; part < kParts; ++part) {
            const Clock::duration taken = futures[part].get();
            partUs[part].push_back(std::chrono::duration<double, std::micro>(taken).count());
            if (part + 1 < kParts) {
                slowest = std::max(slowest, taken);
            }
        }
        slowestPartUs.push_back(std::chrono::duration<double, std::micro>(slowest).count());
    }
    const Clock::duration elapsed = Clock::now() - start;
    pthread_setaffinity_np(pthread_self(), sizeof previous, &previous);
    state.counters["us_per_call"] = timePer(elapsed, static_cast<double>(state.iterations()), 1e6);
    std::nth_element(slowestPartUs.begin(), slowestPartUs.begin() + slowestPartUs.size() / 2,
                     slowestPartUs.end());
    state.counters["slowest_part_us"] = slowestPartUs[slowestPartUs.size() / 2];
    for (std::size_t part = 0; part < kParts; ++part) {
        std::vector<double>& taken = partUs[part];
        std::nth_element(taken.begin(), taken.begin() + taken.size() / 2, taken.end());
        state.counters["part" + std::to_string(part) + "_us"] = taken[taken.size() / 2];
    }
}
BENCHMARK_CAPTURE(BM_SplitParts, pool, Placement::Pool)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SplitParts, dedicated, Placement::Dedicated)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SplitParts, bound, Placement::Bound)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
