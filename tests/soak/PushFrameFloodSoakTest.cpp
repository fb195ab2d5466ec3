// A host that offers frames with pushFrame faster than the worker processes
// them. The queue stays within its capacity: offers beyond it are refused and
// the heap does not grow with the flood. The frames processed are exactly the
// oldest ones accepted, each once and in order; stop returns promptly with a
// backlog queued (the worker only finishes the frame in hand), nothing is
// processed after stop, and the backlog is released.
#include <malloc.h>

#include <algorithm>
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

// Bytes of heap in use, or 0 where a sanitizer's allocator does not report it.
std::size_t heapInUse() {
    const struct mallinfo2 info = ::mallinfo2();
    return info.uordblks;
}

TEST(PushFrameFloodSoak, QueueStaysBoundedAndEachAcceptedFrameIsProcessedAtMostOnceInOrder) {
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

    // Offer n carries the data pointer value n, starting at 1; the accepted
    // ones are kept in order.
    const qvar::TelemetryRecord telemetry = soak::record();
    std::vector<uint64_t> accepted;
    accepted.reserve(1 << 20);
    uint64_t offered = 0;
    const std::size_t heapAtStart = heapInUse();
    std::size_t heapPeak = heapAtStart;
    const auto floodStart = std::chrono::steady_clock::now();
    while (soak::secondsSince(floodStart) < floodSeconds) {
        for (int burst = 0; burst < 1000; ++burst) {
            ++offered;
            void* data = reinterpret_cast<void*>(static_cast<uintptr_t>(offered));
            if (engine->pushFrame(data, 0, soak::kSampleWidth, soak::kSampleHeight, telemetry)) {
                accepted.push_back(offered);
            }
        }
        heapPeak = std::max(heapPeak, heapInUse());
        // Never more queued than the capacity (plus the frame in hand).
        ASSERT_LE(accepted.size() - processed.load(std::memory_order_acquire),
                  static_cast<uint64_t>(qvar::ArEngine::kFrameQueueCapacity) + 1);
    }
    const uint64_t backlogAtStop = accepted.size() - processed.load();

    const auto stopStart = std::chrono::steady_clock::now();
    ASSERT_TRUE(engine->stop());
    const double stopSeconds = soak::secondsSince(stopStart);
    const uint64_t processedAtStop = processed.load();

    // Nothing runs after stop, and no frame is taken any more.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(processed.load(), processedAtStop);
    void* late = nullptr;
    EXPECT_FALSE(engine->pushFrame(late, 0, soak::kSampleWidth, soak::kSampleHeight, telemetry));

    const auto releaseStart = std::chrono::steady_clock::now();
    engine.reset();
    const double releaseSeconds = soak::secondsSince(releaseStart);

    std::cerr << "pushFrame flood: " << offered << " frames offered in " << floodSeconds << " s, "
              << accepted.size() << " accepted, " << processedAtStop << " processed, " << backlogAtStop
              << " queued at stop; stop took " << stopSeconds * 1000.0 << " ms, release "
              << releaseSeconds * 1000.0 << " ms, heap " << soak::mebibytes(heapAtStart)
              << " MiB at the start, "
              << soak::mebibytes(heapPeak) << " MiB at the peak\n";

    // The host offers faster than the worker drains: the queue filled, and
    // the offers beyond it were refused.
    EXPECT_GT(processedAtStop, 0u);
    EXPECT_LT(accepted.size(), offered);
    EXPECT_LT(stopSeconds, 1.0);
    EXPECT_LT(releaseSeconds, 1.0);
    if (heapAtStart != 0) {
        // A few hundred queued frames are some hundred kilobytes; an unbounded
        // queue grows by about 150 MB a second here.
        EXPECT_LT(heapPeak - heapAtStart, std::size_t{16} << 20);
    }

    // Processed: exactly the first accepted frames, each once, in order.
    std::lock_guard<std::mutex> lock(seenMutex);
    ASSERT_EQ(seen.size(), processedAtStop);
    ASSERT_LE(seen.size(), accepted.size());
    for (std::size_t i = 0; i < seen.size(); ++i) {
        ASSERT_EQ(seen[i], accepted[i]) << "at position " << i;
    }
}

}  // namespace
