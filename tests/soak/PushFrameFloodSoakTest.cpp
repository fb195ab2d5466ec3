// A host that offers frames with pushFrame faster than the worker processes
// them, then stops the engine with a backlog queued. stop returns promptly
// (the worker only finishes the frame in hand), the frames processed are
// exactly the oldest ones accepted, each once and in order, nothing is
// processed after stop, and the engine's destruction releases the backlog.
#include <malloc.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <iostream>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "SoakSupport.h"
#include "qv_ar_engine/ArEngine.h"

namespace {

// Frames queued beyond what the worker has processed before the host pauses
// briefly, so that the backlog stays large but bounded in memory.
constexpr uint64_t kBacklogLimit = 100000;

// Bytes of heap in use, or 0 where a sanitizer's allocator does not report it.
std::size_t heapInUse() {
    const struct mallinfo2 info = ::mallinfo2();
    return info.uordblks;
}

TEST(PushFrameFloodSoak, StopWithBacklogReturnsPromptlyAndProcessesEachAcceptedFrameAtMostOnce) {
    const double floodSeconds = soak::longForm() ? 10.0 : 1.0;
    soak::SilentOutput silent;

    std::mutex seenMutex;  // guards seen
    std::vector<uint64_t> seen;
    seen.reserve(1 << 20);
    std::atomic<uint64_t> processed{0};

    std::shared_ptr<qvar::ArEngine> engine =
        qvar::create2dArEngine(soak::sampleDataset(), soak::sampleCamera());
    engine->setResultCallback([&](void*& data, cv::Mat&, qvar::PixelPoints&, qvar::PixelPolylines&,
                                  qvar::PixelPolylines&, qvar::PixelPolylines&) {
        std::lock_guard<std::mutex> lock(seenMutex);
        seen.push_back(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(data)));
        processed.store(seen.size(), std::memory_order_release);
    });
    ASSERT_TRUE(engine->start(false));

    // Frame n carries the data pointer value n, starting at 1.
    const qvar::TelemetryRecord telemetry = soak::record();
    uint64_t accepted = 0;
    uint64_t pauses = 0;
    const auto floodStart = std::chrono::steady_clock::now();
    while (soak::secondsSince(floodStart) < floodSeconds) {
        for (int burst = 0; burst < 1000; ++burst) {
            void* data = reinterpret_cast<void*>(static_cast<uintptr_t>(accepted + 1));
            ASSERT_TRUE(engine->pushFrame(data, 0, soak::kSampleWidth, soak::kSampleHeight, telemetry));
            ++accepted;
        }
        while (accepted - processed.load(std::memory_order_acquire) > kBacklogLimit) {
            ++pauses;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    const uint64_t backlogAtStop = accepted - processed.load();

    const auto stopStart = std::chrono::steady_clock::now();
    ASSERT_TRUE(engine->stop());
    const double stopSeconds = soak::secondsSince(stopStart);
    const uint64_t processedAtStop = processed.load();

    // Nothing runs after stop, and no frame is taken any more.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(processed.load(), processedAtStop);
    void* late = nullptr;
    EXPECT_FALSE(engine->pushFrame(late, 0, soak::kSampleWidth, soak::kSampleHeight, telemetry));

    const std::size_t heapBeforeRelease = heapInUse();
    const auto releaseStart = std::chrono::steady_clock::now();
    engine.reset();
    const double releaseSeconds = soak::secondsSince(releaseStart);
    const std::size_t heapAfterRelease = heapInUse();

    std::cerr << "pushFrame flood: " << accepted << " frames accepted in " << floodSeconds << " s ("
              << pauses << " pauses of 1 ms at a backlog of " << kBacklogLimit << "), "
              << processedAtStop << " processed, " << accepted - processedAtStop
              << " left queued; stop took " << stopSeconds * 1000.0 << " ms, release "
              << releaseSeconds * 1000.0 << " ms, heap " << soak::mebibytes(heapBeforeRelease) << " -> "
              << soak::mebibytes(heapAfterRelease) << " MiB\n";

    // The worker drains more slowly than the host offers: a backlog was left.
    EXPECT_GT(backlogAtStop, 0u);
    EXPECT_GT(processedAtStop, 0u);
    EXPECT_LT(processedAtStop, accepted);
    EXPECT_LT(stopSeconds, 1.0);
    EXPECT_LT(releaseSeconds, 2.0);

    // Processed: exactly frames 1, 2, ..., k, each once.
    std::lock_guard<std::mutex> lock(seenMutex);
    ASSERT_EQ(seen.size(), processedAtStop);
    for (std::size_t i = 0; i < seen.size(); ++i) {
        ASSERT_EQ(seen[i], i + 1) << "at position " << i;
    }

    // The frames left queued are released with the engine.
    if (heapBeforeRelease != 0) {
        const uint64_t left = accepted - processedAtStop;
        EXPECT_GE(heapBeforeRelease - heapAfterRelease, left * sizeof(void*) * 4);
    }
}

}  // namespace
