// Several marker engines used at once from several host threads, while
// another engine runs its asynchronous path: every result equals that of a
// single-threaded computeAll of the same input.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "marker/MarkerCalculator.h"
#include "marker/MarkerTestSupport.h"
#include "marker/RuvuvoruduMarker.h"
#include "qv_ar_engine/MarkerEngine.h"

namespace qvmarker {
namespace {

using markertest::kFrameHeight;
using markertest::kFrameWidth;

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr int kCallsPerThread = 200;
#else
constexpr int kCallsPerThread = 1000;
#endif
constexpr int kHostThreads = 8;

// The filters return the raw values during their warm-up and the mean of the
// last ten afterwards; with constant telemetry every call from the tenth on
// sees the same values.
constexpr int kDistinctCalls = 10;

struct Expected {
    PixelPoints points;
    PixelPolylines linesA;
    PixelPolylines linesB;
};

struct Input {
    MarkerPoints points;
    MarkerPolylines linesA;
    MarkerPolylines linesB;
};

// A few hundred markers around the camera, different for each seed.
Input makeInput(int seed) {
    const qvar::GeoInfo geo = markertest::straightDown();
    Input in;
    for (int i = 0; i < 240 + seed; ++i) {
        in.points.push_back(markertest::offsetVertex(geo, (i * 7 + seed) % 90 - 45.0,
                                                     (i * 13 + 3 * seed) % 160 - 80.0, i % 5));
    }
    for (int l = 0; l < 24; ++l) {
        std::vector<Vertex3> line;
        for (int k = 0; k < 8; ++k) {
            // Some vertices above the camera, so that lines are clipped.
            const double height = (k + l + seed) % 6 == 0 ? 400.0 : 0.0;
            line.push_back(markertest::offsetVertex(geo, 5.0 * k - 20.0, 3.0 * l - 35.0 + seed, height));
        }
        (l % 3 == 0 ? in.linesB : in.linesA).push_back(line);
    }
    return in;
}

// What computeAll gives for call number 0, 1, ... of one engine.
std::vector<Expected> expectedResults(const std::string& settings, const Input& in,
                                      const qvar::TelemetryRecord& telemetry) {
    MarkerCalculator calculator(settings);
    const qvar::TelemetryFilters filters = qvar::makeTelemetryFilters();
    std::vector<Expected> results;
    for (int call = 0; call < kDistinctCalls; ++call) {
        calculator.computeAll(qvar::toGeoInfo(telemetry, filters), kFrameWidth, kFrameHeight, in.points,
                              in.linesA, in.linesB);
        results.push_back({calculator.pointPixels(), calculator.linePixelsA(), calculator.linePixelsB()});
    }
    return results;
}

const Expected& forCall(const std::vector<Expected>& expected, int call) {
    return expected[static_cast<std::size_t>(std::min(call, kDistinctCalls - 1))];
}

TEST(MarkerConcurrency, EnginesOnManyHostThreadsWhileAnotherRunsAsynchronously) {
    // These inputs are small enough for each call to compute its parts on the
    // calling thread; the pool's concurrency is what this test is about.
    qvmarker::RuvuvoruduMarker::setMinVerticesToDispatch(0);
    const std::string settings = markertest::writeSettingsFile("marker-concurrency");
    markertest::RawTelemetry raw;
    raw.yaw = 3000;          // a yawed aircraft
    raw.gimbalPitch = -13000;  // and a tilted camera
    const qvar::TelemetryRecord telemetry = markertest::record(raw);

    std::vector<Input> inputs;
    std::vector<std::vector<Expected>> expected;
    for (int t = 0; t <= kHostThreads; ++t) {
        inputs.push_back(makeInput(t));
        expected.push_back(expectedResults(settings, inputs.back(), telemetry));
    }

    markertest::CoutSilencer silence;
    std::vector<std::shared_ptr<MarkerEngine>> engines;
    for (int t = 0; t <= kHostThreads; ++t) {
        engines.push_back(createMarkerEngine(settings));
    }

    // The asynchronous engine: its callback checks every delivered result.
    const std::size_t asyncIndex = kHostThreads;
    std::mutex asyncMutex;
    std::condition_variable asyncChanged;
    int delivered = 0;
    int asyncMismatches = 0;
    engines[asyncIndex]->setResultCallback(
        [&](void*& data, PixelPoints& points, PixelPolylines& linesA, PixelPolylines& linesB) {
            const int call = static_cast<int>(reinterpret_cast<std::uintptr_t>(data));
            const Expected& e = forCall(expected[asyncIndex], call);
            std::lock_guard<std::mutex> lock(asyncMutex);
            asyncMismatches += !(call == delivered && points == e.points && linesA == e.linesA &&
                                 linesB == e.linesB);
            ++delivered;
            asyncChanged.notify_all();
        });
    ASSERT_TRUE(engines[asyncIndex]->start());

    std::atomic<int> hostsRunning{kHostThreads};
    std::atomic<int> mismatches{0};
    std::atomic<int> calls{0};
    std::vector<std::thread> hosts;
    for (int t = 0; t < kHostThreads; ++t) {
        hosts.emplace_back([&, t] {
            const Input& in = inputs[static_cast<std::size_t>(t)];
            MarkerEngine& engine = *engines[static_cast<std::size_t>(t)];
            PixelPoints points;
            PixelPolylines linesA;
            PixelPolylines linesB;
            for (int call = 0; call < kCallsPerThread; ++call) {
                const bool ok = engine.computeMarkers(nullptr, kFrameWidth, kFrameHeight, telemetry,
                                                      in.points, in.linesA, in.linesB, points, linesA,
                                                      linesB);
                const Expected& e = forCall(expected[static_cast<std::size_t>(t)], call);
                mismatches += !(ok && points == e.points && linesA == e.linesA && linesB == e.linesB);
                ++calls;
            }
            --hostsRunning;
        });
    }

    // Feed the asynchronous engine until the host threads are done, keeping
    // a few inputs queued.
    int queued = 0;
    const Input& asyncInput = inputs[asyncIndex];
    while (hostsRunning > 0 || queued < kDistinctCalls + 5) {
        ASSERT_TRUE(engines[asyncIndex]->inputData(reinterpret_cast<void*>(static_cast<std::uintptr_t>(queued)),
                                                   kFrameWidth, kFrameHeight, telemetry,
                                                   asyncInput.points, asyncInput.linesA,
                                                   asyncInput.linesB));
        ++queued;
        std::unique_lock<std::mutex> lock(asyncMutex);
        asyncChanged.wait(lock, [&] { return queued - delivered < 4; });
    }
    for (std::thread& host : hosts) {
        host.join();
    }
    {
        std::unique_lock<std::mutex> lock(asyncMutex);
        asyncChanged.wait(lock, [&] { return delivered == queued; });
    }
    ASSERT_TRUE(engines[asyncIndex]->stop());

    EXPECT_EQ(calls.load(), kHostThreads * kCallsPerThread);
    EXPECT_EQ(mismatches.load(), 0);
    EXPECT_EQ(asyncMismatches, 0);
    EXPECT_GE(queued, kDistinctCalls + 5);
}

}  // namespace
}  // namespace qvmarker
