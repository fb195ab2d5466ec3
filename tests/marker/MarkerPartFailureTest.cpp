// A part of computeMarkers that runs out of memory: the call waits for every
// part, then raises the failure, and the engine keeps working afterwards. Its
// own executable: it lowers the process's address-space limit for a moment.

#include <sys/resource.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <new>
#include <string>

#include <gtest/gtest.h>

#include "marker/MarkerCalculator.h"
#include "marker/MarkerTestSupport.h"
#include "qv_ar_engine/MarkerEngine.h"

namespace qvmarker {
namespace {

using markertest::kFrameHeight;
using markertest::kFrameWidth;

// The process's current virtual memory size (bytes).
[[maybe_unused]] rlim_t virtualMemorySize() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmSize:", 0) == 0) {
            return static_cast<rlim_t>(std::stoull(line.substr(7))) * 1024;
        }
    }
    return 0;
}

// Lowers the address-space limit while it lives.
class AddressSpaceLimit {
public:
    explicit AddressSpaceLimit(rlim_t bytes) {
        getrlimit(RLIMIT_AS, &previous_);
        rlimit lowered = previous_;
        lowered.rlim_cur = bytes;
        setrlimit(RLIMIT_AS, &lowered);
    }
    ~AddressSpaceLimit() { setrlimit(RLIMIT_AS, &previous_); }
    AddressSpaceLimit(const AddressSpaceLimit&) = delete;
    AddressSpaceLimit& operator=(const AddressSpaceLimit&) = delete;

private:
    rlimit previous_;
};

TEST(MarkerPartFailure, OutOfMemoryInOnePartLeavesComputeMarkersAfterEveryPart) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers reserve address space that a lowered limit would refuse";
#else
    const std::string settings = markertest::writeSettingsFile("marker-part-failure");
    auto engine = createMarkerEngine(settings);
    const qvar::GeoInfo geo = markertest::straightDown();
    const qvar::TelemetryRecord telemetry = markertest::record();

    // Twelve points make four parts, and four polylines one per part. One of
    // them has four million vertices, far more than the limit leaves memory
    // for: in the first part (computed on a pool thread) or in the last one
    // (computed by the calling thread).
    MarkerPoints points;
    for (int i = 0; i < 12; ++i) {
        points.push_back(markertest::offsetVertex(geo, i, -i, 0.0));
    }
    for (const std::size_t hugeIndex : {std::size_t{0}, std::size_t{3}}) {
        SCOPED_TRACE(testing::Message() << "four million vertices in polyline " << hugeIndex);
        MarkerPolylines lines(4, std::vector<Vertex3>{markertest::offsetVertex(geo, 2, 2, 0),
                                                      markertest::offsetVertex(geo, -3, 4, 0)});
        lines[hugeIndex].assign(4000000, markertest::offsetVertex(geo, 1, 1, 0));

        markertest::CoutSilencer silence;
        PixelPoints outPoints(5, cv::Point(3, 3));
        PixelPolylines outA(2);
        PixelPolylines outB(2);
        // Warm up the pool so that its threads exist before the limit.
        ASSERT_TRUE(engine->computeMarkers(nullptr, kFrameWidth, kFrameHeight, telemetry, points, {}, {},
                                           outPoints, outA, outB));
        outPoints.assign(5, cv::Point(3, 3));
        outA.assign(2, {cv::Point(4, 4)});
        {
            AddressSpaceLimit limit(virtualMemorySize() + (32u << 20));
            EXPECT_THROW(engine->computeMarkers(nullptr, kFrameWidth, kFrameHeight, telemetry, points,
                                                lines, {}, outPoints, outA, outB),
                         std::bad_alloc);
        }
        // The host's collections are untouched.
        EXPECT_EQ(outPoints, PixelPoints(5, cv::Point(3, 3)));
        EXPECT_EQ(outA, PixelPolylines(2, {cv::Point(4, 4)}));

        // With memory back, the same call succeeds and matches computeAll.
        ASSERT_TRUE(engine->computeMarkers(nullptr, kFrameWidth, kFrameHeight, telemetry, points, lines,
                                           {}, outPoints, outA, outB));
        MarkerCalculator reference(settings);
        const qvar::TelemetryFilters filters = qvar::makeTelemetryFilters();
        // The engine's filters have seen every call of this test so far.
        const int calls = hugeIndex == 0 ? 3 : 6;
        for (int call = 0; call < calls; ++call) {
            reference.computeAll(qvar::toGeoInfo(telemetry, filters), kFrameWidth, kFrameHeight, points,
                                 lines, {});
        }
        EXPECT_EQ(outPoints, reference.pointPixels());
        ASSERT_EQ(outA.size(), 4u);
        EXPECT_EQ(outA[hugeIndex].size(), 4000000u);
        EXPECT_EQ(outA, reference.linePixelsA());
    }
#endif
}

TEST(MarkerPartFailure, OutOfMemoryOnTheWorkerIsReportedAndTheNextInputComputed) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers reserve address space that a lowered limit would refuse";
#else
    using namespace std::chrono_literals;
    auto engine = createMarkerEngine(markertest::writeSettingsFile("marker-worker-failure"));
    const qvar::GeoInfo geo = markertest::straightDown();
    const qvar::TelemetryRecord telemetry = markertest::record();
    const MarkerPoints points = {markertest::offsetVertex(geo, 3, 4, 0.0)};
    const MarkerPolylines huge = {std::vector<Vertex3>(4000000, points[0])};

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<void*> seen;
    engine->setResultCallback([&](void*& data, PixelPoints&, PixelPolylines&, PixelPolylines&) {
        std::lock_guard<std::mutex> lock(mutex);
        seen.push_back(data);
        changed.notify_all();
    });
    void* const failing = reinterpret_cast<void*>(1);
    void* const last = reinterpret_cast<void*>(2);

    markertest::CoutCapture capture;
    // Queued before start: the copies are made while memory is plentiful.
    ASSERT_TRUE(engine->inputData(failing, markertest::kFrameWidth, markertest::kFrameHeight,
                                  telemetry, points, huge, {}));
    ASSERT_TRUE(engine->inputData(last, markertest::kFrameWidth, markertest::kFrameHeight, telemetry,
                                  points, {}, {}));
    {
        AddressSpaceLimit limit(virtualMemorySize() + (32u << 20));
        ASSERT_TRUE(engine->start());
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return !seen.empty(); }));
    }
    ASSERT_TRUE(engine->stop());
    EXPECT_EQ(seen, std::vector<void*>{last});
    int reported = 0;
    for (const std::string& line : capture.lines()) {
        reported += line == "std::bad_alloc";
    }
    EXPECT_EQ(reported, 1);
#endif
}

}  // namespace
}  // namespace qvmarker
