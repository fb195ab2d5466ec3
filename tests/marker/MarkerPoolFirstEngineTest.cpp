// The first marker engine of the process gives the library's pool one poller
// per hardware thread, whatever size was set before. Its own executable: the
// pool is built once per process.

#include <thread>

#include <gtest/gtest.h>

#include "marker/MarkerTestSupport.h"
#include "qv_ar_engine/MarkerEngine.h"
#include "toolkit/Poller/EventPollerPool.h"

namespace qvmarker {
namespace {

TEST(MarkerPoolSettings, FirstEngineSetsOnePollerPerHardwareThread) {
    const std::size_t hardwareThreads = std::thread::hardware_concurrency();
    toolkit::EventPollerPool::setPoolSize(hardwareThreads + 1);
    auto engine = createMarkerEngine(markertest::writeSettingsFile("marker-pool-first"));

    PixelPoints points;
    PixelPolylines linesA;
    PixelPolylines linesB;
    markertest::CoutSilencer silence;
    ASSERT_TRUE(engine->computeMarkers(nullptr, markertest::kFrameWidth, markertest::kFrameHeight,
                                       markertest::record(), {}, {}, {}, points, linesA, linesB));
    EXPECT_EQ(toolkit::EventPollerPool::instance().executorCount(), hardwareThreads);
}

}  // namespace
}  // namespace qvmarker
