// Many lifetimes of the marker engine, one after the other: create, start the
// worker, twenty inputs through inputData, stop once every result has come
// back, destroy. Nothing may pile up (resident memory stays flat) and no
// cycle may hang.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <iostream>
#include <memory>
#include <mutex>

#include <gtest/gtest.h>

#include "SoakSupport.h"
#include "qv_ar_engine/MarkerEngine.h"

namespace {

constexpr int kInputsPerCycle = 20;

// Counts the results the worker hands back and lets the host wait for them.
class ResultCounter {
public:
    void add(const qvmarker::PixelPolylines& linesA) {
        std::lock_guard<std::mutex> lock(mutex_);
        ++count_;
        allLinesSeen_ = allLinesSeen_ && !linesA.empty();
        changed_.notify_all();
    }
    bool waitFor(int count) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(5), [&] { return count_ >= count; });
    }
    int count() {
        std::lock_guard<std::mutex> lock(mutex_);
        return count_;
    }
    bool allLinesSeen() {
        std::lock_guard<std::mutex> lock(mutex_);
        return allLinesSeen_;
    }

private:
    std::mutex mutex_;  // guards count_ and allLinesSeen_
    std::condition_variable changed_;
    int count_ = 0;
    bool allLinesSeen_ = true;
};

TEST(MarkerEngineLifecycleSoak, CyclesKeepMemoryFlatAndNeverHang) {
    const int cycles = soak::longForm() ? 1000 : 150;
    const int baselineCycle = soak::longForm() ? 100 : 50;
    soak::SilentOutput silent;

    const qvar::TelemetryRecord telemetry = soak::record();
    const soak::MarkerLists markers = soak::markersAround(soak::kSampleLatitude, soak::kSampleLongitude);
    std::size_t baselineBytes = 0;
    double slowestCycle = 0.0;
    const auto soakStart = std::chrono::steady_clock::now();
    for (int cycle = 1; cycle <= cycles; ++cycle) {
        const auto cycleStart = std::chrono::steady_clock::now();
        ResultCounter results;
        {
            std::shared_ptr<qvmarker::MarkerEngine> engine = qvmarker::createMarkerEngine(soak::sampleCamera());
            engine->setResultCallback([&results](void*&, qvmarker::PixelPoints&,
                                                 qvmarker::PixelPolylines& linesA,
                                                 qvmarker::PixelPolylines&) { results.add(linesA); });
            ASSERT_TRUE(engine->start());
            // The queue holds a few inputs; a full one refuses and the host
            // offers the input again once the worker has made room.
            for (int input = 0; input < kInputsPerCycle; ++input) {
                while (!engine->inputData(nullptr, soak::kSampleWidth, soak::kSampleHeight, telemetry,
                                          markers.points, markers.linesA, markers.linesB)) {
                    ASSERT_TRUE(results.waitFor(input - static_cast<int>(qvmarker::kInputQueueCapacity) + 1))
                        << "cycle " << cycle << ": the queue stays full";
                }
            }
            ASSERT_TRUE(results.waitFor(kInputsPerCycle)) << "cycle " << cycle << ": only "
                                                          << results.count() << " results";
            ASSERT_TRUE(engine->stop());
        }
        slowestCycle = std::max(slowestCycle, soak::secondsSince(cycleStart));
        ASSERT_EQ(results.count(), kInputsPerCycle);
        ASSERT_TRUE(results.allLinesSeen());
        if (cycle == baselineCycle) {
            baselineBytes = soak::residentBytes();
        }
    }
    const std::size_t endBytes = soak::residentBytes();

    std::cerr << "marker engine: " << cycles << " cycles in " << soak::secondsSince(soakStart)
              << " s, slowest " << slowestCycle * 1000.0 << " ms; resident memory after cycle "
              << baselineCycle << ": " << soak::mebibytes(baselineBytes) << " MiB, at the end: "
              << soak::mebibytes(endBytes) << " MiB\n";
    EXPECT_LT(slowestCycle, 1.0);
    if (!soak::kSanitizedAllocator) {
        EXPECT_LE(static_cast<double>(endBytes), static_cast<double>(baselineBytes) * 1.05);
    }
}

}  // namespace
