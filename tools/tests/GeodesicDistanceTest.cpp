#include <gtest/gtest.h>

#include <cmath>

#include "overlay/FramePipeline.h"

namespace {

struct DistanceCase {
    double latitudeA, longitudeA, latitudeB, longitudeB;
    double metres;      // on the WGS 84 ellipsoid
    double tolerance;   // metres
};

class GeodesicDistance : public testing::TestWithParam<DistanceCase> {};

TEST_P(GeodesicDistance, IsTheDistanceOnTheEllipsoid) {
    const DistanceCase& c = GetParam();
    EXPECT_NEAR(overlay::geodesicDistance(c.latitudeA, c.longitudeA, c.latitudeB, c.longitudeB), c.metres, c.tolerance);
    // Either way round.
    EXPECT_NEAR(overlay::geodesicDistance(c.latitudeB, c.longitudeB, c.latitudeA, c.longitudeA), c.metres, c.tolerance);
}

INSTANTIATE_TEST_SUITE_P(
    KnownDistances, GeodesicDistance,
    testing::Values(
        // One degree of longitude on the equator: the semi-major axis times pi/180.
        DistanceCase{0.0, 0.0, 0.0, 1.0, 6378137.0 * 3.141592653589793 / 180.0, 1e-3},
        // One degree of latitude from the equator (WGS 84 meridian arc).
        DistanceCase{0.0, 0.0, 1.0, 0.0, 110574.389, 0.01},
        // A quarter meridian, equator to pole.
        DistanceCase{0.0, 0.0, 90.0, 0.0, 10001965.729, 0.01},
        // Across the antimeridian: a short way, not round the earth.
        DistanceCase{0.0, 179.5, 0.0, -179.5, 6378137.0 * 3.141592653589793 / 180.0, 1e-3},
        DistanceCase{47.2685, 11.3935, 47.2685, 11.3935, 0.0, 1e-9}));

TEST(GeodesicDistanceInput, NotANumberOrALatitudeBeyondThePoleGivesNotANumber) {
    const double nan = std::nan("");
    EXPECT_TRUE(std::isnan(overlay::geodesicDistance(nan, 0.0, 1.0, 1.0)));
    EXPECT_TRUE(std::isnan(overlay::geodesicDistance(0.0, 0.0, 1.0, nan)));
    EXPECT_TRUE(std::isnan(overlay::geodesicDistance(91.0, 0.0, 1.0, 1.0)));
}

}  // namespace
