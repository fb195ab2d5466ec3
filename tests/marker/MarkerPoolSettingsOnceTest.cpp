// The pool settings are applied once per process: a throwing attempt is
// retried by the next call, and once they are applied, creating engines
// records nothing again. Its own executable: the settings and the pool are
// process-wide.

#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "marker/MarkerTestSupport.h"
#include "marker/PoolSettings.h"
#include "qv_ar_engine/MarkerEngine.h"
#include "toolkit/Poller/EventPollerPool.h"

namespace qvmarker {
namespace {

TEST(MarkerPoolSettings, AppliedOnceAfterAThrowingAttemptAndNeverAgain) {
#if !defined(__SANITIZE_THREAD__)
    // The thread sanitizer's one-time initialisation does not support an
    // exception leaving it (the next call waits forever), so this step runs
    // only in the other builds.
    EXPECT_THROW(applyPoolSettingsOnce([] { throw std::runtime_error("settings refused"); }),
                 std::runtime_error);
#endif
    int applied = 0;
    applyPoolSettingsOnce([&] { ++applied; });
    EXPECT_EQ(applied, 1);
    applyPoolSettingsOnce([&] { ++applied; });
    EXPECT_EQ(applied, 1);

    // Engines created from now on leave the pool size alone.
    toolkit::EventPollerPool::setPoolSize(2);
    const std::string settings = markertest::writeSettingsFile("marker-pool-once");
    auto first = createMarkerEngine(settings);
    auto second = createMarkerEngine(settings);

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
