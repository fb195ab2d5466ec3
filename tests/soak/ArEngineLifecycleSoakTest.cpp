// Many lifetimes of the 2D AR engine, one after the other, as a host that
// opens and closes video streams makes them: create, start the worker, twenty
// frames, stop, destroy. Nothing may pile up (resident memory stays flat) and
// no cycle may hang.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <iostream>
#include <memory>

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

}  // namespace
