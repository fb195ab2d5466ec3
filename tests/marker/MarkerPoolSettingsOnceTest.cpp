// The marker engine's factory records the pool's two settings once per
// process: a throwing attempt is retried by the next call, the first engine
// records one poller per hardware thread without processor binding, and
// later engines record nothing again. Its own executable: the settings and
// the pool are process-wide.

#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "marker/MarkerTestSupport.h"
#include "marker/PoolSettings.h"
#include "qv_ar_engine/MarkerEngine.h"
#include "toolkit/Poller/EventPollerPool.h"

namespace qvmarker {
namespace {

TEST(MarkerPoolSettings, FirstEngineRecordsBothSettingsAndLaterEnginesNothing) {
#if !defined(__SANITIZE_THREAD__)
    // The thread sanitizer's one-time initialisation does not support an
    // exception leaving it (the next call waits forever), so this step runs
    // only in the other builds.
    EXPECT_THROW(applyPoolSettingsOnce([] { throw std::runtime_error("settings refused"); }),
                 std::runtime_error);
#endif
    const std::size_t hardwareThreads = std::thread::hardware_concurrency();
    const std::string settings = markertest::writeSettingsFile("marker-pool-once");

    toolkit::EventPollerPool::setPoolSize(hardwareThreads + 2);
    toolkit::EventPollerPool::setCpuBinding(true);
    auto first = createMarkerEngine(settings);
    EXPECT_EQ(toolkit::EventPollerPool::poolSize(), hardwareThreads);
    EXPECT_FALSE(toolkit::EventPollerPool::cpuBinding());

    toolkit::EventPollerPool::setPoolSize(2);
    toolkit::EventPollerPool::setCpuBinding(true);
    auto second = createMarkerEngine(settings);
    EXPECT_EQ(toolkit::EventPollerPool::poolSize(), 2u);
    EXPECT_TRUE(toolkit::EventPollerPool::cpuBinding());

    // And the pool is built with what was recorded last.
    PixelPoints points;
    PixelPolylines linesA;
    PixelPolylines linesB;
    markertest::CoutSilencer silence;
    ASSERT_TRUE(second->computeMarkers(nullptr, markertest::kFrameWidth, markertest::kFrameHeight,
                                       markertest::record(), {}, {}, {}, points, linesA, linesB));
    EXPECT_EQ(toolkit::EventPollerPool::instance().executorCount(), 2u);
}

}  // namespace
}  // namespace qvmarker
