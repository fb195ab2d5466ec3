// Many lifetimes of the 2D AR engine, one after the other, as a host that
// opens and closes video streams makes them: create, start the worker, twenty
// frames, stop, destroy; and the same with the engine released inside its own
// callback, on the worker. Nothing may pile up (resident memory stays flat)
// and no cycle may hang.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <iostream>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "SoakSupport.h"
#include "qv_ar_engine/ArEngine.h"

namespace {

constexpr int kFramesPerCycle = 20;

TEST(ArEngineLifecycleSoak, CyclesKeepMemoryFlatAndNeverHang) {
    const int cycles = soak::longForm() ? 1000 : 150;
    const int baselineCycle = soak::longForm() ? 100 : 50;
    soak::SilentOutput silent;

    const qvar::TelemetryRecord telemetry = soak::record();
    std::size_t baselineBytes = 0;
    double slowestCycle = 0.0;
    const auto soakStart = std::chrono::steady_clock::now();
    for (int cycle = 1; cycle <= cycles; ++cycle) {
        const auto cycleStart = std::chrono::steady_clock::now();
        std::atomic<int> callbacks{0};
        {
            std::shared_ptr<qvar::ArEngine> engine =
                qvar::create2dArEngine(soak::sampleDataset(), soak::sampleCamera());
            engine->setResultCallback([&callbacks](void*&, cv::Mat&, qvar::PixelPoints&,
                                                   qvar::PixelPolylines&, qvar::PixelPolylines&,
                                                   qvar::PixelPolylines&) { ++callbacks; });
            engine->setZoneWidths(5, 10);
            ASSERT_TRUE(engine->start(false));
            for (int frame = 0; frame < kFramesPerCycle; ++frame) {
                qvar::PixelPoints points;
                qvar::PixelPolylines lines, zonesA, zonesB;
                void* data = &points;
                ASSERT_TRUE(engine->frameProcess(false, data, 0, soak::kSampleWidth, soak::kSampleHeight,
                                                 telemetry, points, lines, zonesA, zonesB));
                // Straight down over the town: every line and ring comes back.
                ASSERT_EQ(lines.size(), 9u);
                ASSERT_FALSE(zonesA.empty());
            }
            ASSERT_TRUE(engine->stop());
        }
        slowestCycle = std::max(slowestCycle, soak::secondsSince(cycleStart));
        // The callback of the last frame may still have been running when that
        // frame's result was handed over; stop has waited for it.
        ASSERT_EQ(callbacks.load(), kFramesPerCycle);
        if (cycle == baselineCycle) {
            baselineBytes = soak::residentBytes();
        }
    }
    const std::size_t endBytes = soak::residentBytes();

    std::cerr << "2D AR engine: " << cycles << " cycles in " << soak::secondsSince(soakStart)
              << " s, slowest " << slowestCycle * 1000.0 << " ms; resident memory after cycle "
              << baselineCycle << ": " << soak::mebibytes(baselineBytes) << " MiB, at the end: "
              << soak::mebibytes(endBytes) << " MiB\n";
    EXPECT_LT(slowestCycle, 1.0);
    if (!soak::kSanitizedAllocator) {
        EXPECT_LE(static_cast<double>(endBytes), static_cast<double>(baselineBytes) * 1.05);
    }
}

// The host keeps the engine only until the last frame is queued; the callback
// holds it through a weak pointer, so the last reference goes away inside the
// callback of one of the frames, on the worker, which then ends on its own
// and releases what it held (the callback last).
TEST(ArEngineLifecycleSoak, EnginesReleasedInsideTheirCallbackKeepMemoryFlat) {
    const int cycles = soak::longForm() ? 1000 : 100;
    const int baselineCycle = soak::longForm() ? 100 : 30;
    soak::SilentOutput silent;

    const qvar::TelemetryRecord telemetry = soak::record();
    std::size_t baselineBytes = 0;
    double slowestCycle = 0.0;
    std::atomic<int> releasedOnWorker{0};
    for (int cycle = 1; cycle <= cycles; ++cycle) {
        const auto cycleStart = std::chrono::steady_clock::now();
        auto alive = std::make_shared<int>(cycle);
        std::atomic<bool> called{false};
        const std::weak_ptr<int> callbackAlive = alive;
        {
            std::shared_ptr<qvar::ArEngine> engine =
                qvar::create2dArEngine(soak::sampleDataset(), soak::sampleCamera());
            const std::weak_ptr<qvar::ArEngine> weak = engine;
            engine->setResultCallback([weak, alive, &releasedOnWorker, &called](
                                          void*&, cv::Mat&, qvar::PixelPoints&, qvar::PixelPolylines&,
                                          qvar::PixelPolylines&, qvar::PixelPolylines&) {
                // Holds the engine for the length of the callback, long
                // enough for the host to drop its reference meanwhile.
                const std::shared_ptr<qvar::ArEngine> self = weak.lock();
                called = true;
                std::this_thread::sleep_for(std::chrono::microseconds(50));
                if (self && self.use_count() == 1) {
                    ++releasedOnWorker;
                }
            });
            alive.reset();
            engine->setZoneWidths(5, 10);
            ASSERT_TRUE(engine->start(false));
            for (int frame = 0; frame < kFramesPerCycle; ++frame) {
                void* data = &engine;
                ASSERT_TRUE(engine->pushFrame(data, 0, soak::kSampleWidth, soak::kSampleHeight, telemetry));
            }
            while (!called) {
                std::this_thread::yield();
            }
        }
        // Released on the host when no callback held it at that moment,
        // otherwise on the worker; either way the worker ends.
        while (!callbackAlive.expired()) {
            ASSERT_LT(soak::secondsSince(cycleStart), 10.0) << "cycle " << cycle;
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        slowestCycle = std::max(slowestCycle, soak::secondsSince(cycleStart));
        if (cycle == baselineCycle) {
            baselineBytes = soak::residentBytes();
        }
    }
    const std::size_t endBytes = soak::residentBytes();
    std::cerr << "2D AR engine released in its callback: " << cycles << " cycles, " << releasedOnWorker.load()
              << " of them released on the worker, slowest "
              << slowestCycle * 1000.0 << " ms; resident memory after cycle " << baselineCycle << ": "
              << soak::mebibytes(baselineBytes) << " MiB, at the end: " << soak::mebibytes(endBytes)
              << " MiB\n";
    EXPECT_GT(releasedOnWorker.load(), 0);
    EXPECT_LT(slowestCycle, 1.0);
    if (!soak::kSanitizedAllocator) {
        EXPECT_LE(static_cast<double>(endBytes), static_cast<double>(baselineBytes) * 1.05);
    }
}

}  // namespace
