// The process-wide poller pool under load: sixteen host threads, each with a
// marker engine of its own, call computeMarkers as fast as they can. Every
// call must return the pixels that a lone engine computes for the same
// telemetry; the test prints the calls per second reached.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "SoakSupport.h"
#include "marker/RuvuvoruduMarker.h"
#include "qv_ar_engine/MarkerEngine.h"
#include "qv_ar_engine/Records.h"

namespace {

constexpr int kHostThreads = 16;

// Results of successive computeMarkers calls with one telemetry record: the
// telemetry filters pass the first records through and then average a window
// full of that one record, so from the window's length on every call gives
// the same pixels.
std::vector<soak::MarkerPixels> referenceResults(const std::string& settings,
                                                 const qvar::TelemetryRecord& telemetry,
                                                 const soak::MarkerLists& markers) {
    std::shared_ptr<qvmarker::MarkerEngine> engine = qvmarker::createMarkerEngine(settings);
    std::vector<soak::MarkerPixels> results(qvar::DataFilter::kWindow);
    for (soak::MarkerPixels& result : results) {
        engine->computeMarkers(nullptr, soak::kOddWidth, soak::kOddHeight, telemetry, markers.points,
                               markers.linesA, markers.linesB, result.points, result.linesA,
                               result.linesB);
    }
    return results;
}

struct HostThreadReport {
    long calls = 0;
    long wrong = 0;
    std::string firstWrong;
};

TEST(MarkerPoolLoadSoak, SixteenHostThreadsGetCorrectResults) {
    // These inputs are small enough for each call to compute its parts on the
    // calling thread; the pool's concurrency is what this test is about.
    qvmarker::RuvuvoruduMarker::setMinVerticesToDispatch(0);
    const double seconds = soak::longForm() ? 30.0 : 1.0;
    soak::SilentOutput silent;
    const std::string settings = soak::oddFrameCamera();

    // Each thread flies over its own place, 150 m up, camera straight down.
    std::vector<qvar::TelemetryRecord> telemetry;
    std::vector<soak::MarkerLists> markers;
    std::vector<std::vector<soak::MarkerPixels>> expected;
    for (int t = 0; t < kHostThreads; ++t) {
        soak::RawTelemetry raw;
        raw.latitude = 472685000 + 1000 * t;
        raw.longitude = 113935000 - 700 * t;
        raw.altitude = 15000;
        raw.yaw = static_cast<int16_t>(1000 * t);
        telemetry.push_back(soak::record(raw));
        markers.push_back(soak::markersAround(raw.latitude * 1e-7, raw.longitude * 1e-7));
        expected.push_back(referenceResults(settings, telemetry.back(), markers.back()));
        // The point straight below the camera is at the frame's centre pixel.
        const cv::Point below = expected.back().back().points.front();
        ASSERT_LE(std::abs(below.x - (soak::kOddWidth - 1) / 2), 1) << "thread " << t;
        ASSERT_LE(std::abs(below.y - (soak::kOddHeight - 1) / 2), 1) << "thread " << t;
        ASSERT_EQ(expected.back().back().linesA.size(), markers.back().linesA.size());
    }

    std::vector<std::shared_ptr<qvmarker::MarkerEngine>> engines;
    for (int t = 0; t < kHostThreads; ++t) {
        engines.push_back(qvmarker::createMarkerEngine(settings));
    }
    std::vector<HostThreadReport> reports(kHostThreads);
    std::atomic<bool> go{false};
    std::vector<std::thread> hosts;
    for (int t = 0; t < kHostThreads; ++t) {
        hosts.emplace_back([&, t] {
            while (!go.load()) {
                std::this_thread::yield();
            }
            const auto start = std::chrono::steady_clock::now();
            HostThreadReport& report = reports[static_cast<std::size_t>(t)];
            const soak::MarkerLists& lists = markers[static_cast<std::size_t>(t)];
            const std::vector<soak::MarkerPixels>& want = expected[static_cast<std::size_t>(t)];
            soak::MarkerPixels got;
            while (soak::secondsSince(start) < seconds) {
                engines[static_cast<std::size_t>(t)]->computeMarkers(
                    nullptr, soak::kOddWidth, soak::kOddHeight, telemetry[static_cast<std::size_t>(t)],
                    lists.points, lists.linesA, lists.linesB, got.points, got.linesA, got.linesB);
                const std::size_t k = std::min<std::size_t>(static_cast<std::size_t>(report.calls), want.size() - 1);
                if (!(got == want[k]) && report.wrong++ == 0) {
                    report.firstWrong = "call " + std::to_string(report.calls);
                }
                ++report.calls;
            }
        });
    }
    const auto start = std::chrono::steady_clock::now();
    go = true;
    for (std::thread& host : hosts) {
        host.join();
    }
    const double elapsed = soak::secondsSince(start);

    long calls = 0;
    long slowest = reports.front().calls;
    for (int t = 0; t < kHostThreads; ++t) {
        const HostThreadReport& report = reports[static_cast<std::size_t>(t)];
        EXPECT_EQ(report.wrong, 0) << "thread " << t << ", first at " << report.firstWrong;
        EXPECT_GT(report.calls, 0) << "thread " << t;
        calls += report.calls;
        slowest = std::min(slowest, report.calls);
    }
    std::cerr << "pool under load: " << kHostThreads << " host threads, " << calls << " computeMarkers calls in "
              << elapsed << " s: " << static_cast<double>(calls) / elapsed << " calls/s (fewest of one thread: "
              << slowest << "), " << std::thread::hardware_concurrency() << " hardware threads\n";
}

}  // namespace
