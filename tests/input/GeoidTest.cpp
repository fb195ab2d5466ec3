/*
 * Checks the height of the EGM96 geoid above the ellipsoid at known places, its behaviour around
 * the globe and the refusal of an unreadable grid. The tests use the one geoid shared by the
 * process.
 */
#include <cmath>
#include <stdexcept>

#include <gtest/gtest.h>

#include "input/Geoid.h"

namespace {

using qvar::Geoid;

struct KnownHeight {
    const char* name;
    double latitude;   // degrees
    double longitude;  // degrees
    double height;     // metres above the ellipsoid
};

void PrintTo(const KnownHeight& known, std::ostream* out) { *out << known.name; }

class Egm96Geoid : public ::testing::TestWithParam<KnownHeight> {};

TEST_P(Egm96Geoid, LiesAtItsKnownHeightAboveTheEllipsoid) {
    const auto geoid = Geoid::egm96();
    // The tolerance is 1 cm.
    EXPECT_NEAR(geoid->undulation(GetParam().latitude, GetParam().longitude), GetParam().height, 0.01);
}

INSTANTIATE_TEST_SUITE_P(Places, Egm96Geoid,
                         ::testing::Values(KnownHeight{"EquatorAtGreenwich", 0.0, 0.0, 17.16},
                                           KnownHeight{"Innsbruck", 47.2685, 11.3935, 48.37}),
                         [](const ::testing::TestParamInfo<KnownHeight>& info) {
                             return std::string(info.param.name);
                         });

// Compares the two handles, not the heights behind them.
TEST(Egm96Geoid, IsLoadedOnceForTheProcess) { EXPECT_EQ(Geoid::egm96(), Geoid::egm96()); }

TEST(Egm96Geoid, LongitudesAWholeTurnApartAgree) {
    const auto geoid = Geoid::egm96();
    // Shifted by a turn, these leave the usual range on both sides, for example 179.95 + 360 =
    // 539.95, so the lookup has to wrap them.
    for (double longitude : {-179.9, -90.3, 0.1, 45.7, 179.95}) {
        EXPECT_NEAR(geoid->undulation(30.0, longitude), geoid->undulation(30.0, longitude + 360.0), 1e-9);
        EXPECT_NEAR(geoid->undulation(30.0, longitude), geoid->undulation(30.0, longitude - 360.0), 1e-9);
    }
    // Across the antimeridian the surface is continuous.
    EXPECT_NEAR(geoid->undulation(-20.0, 179.999), geoid->undulation(-20.0, -179.999), 0.05);
}

// NaN must come back as NaN and not become a grid index.
TEST(Egm96Geoid, NotANumberGivesNotANumber) {
    EXPECT_TRUE(std::isnan(Geoid::egm96()->undulation(std::nan(""), 3.0)));
}

TEST(GeoidGrid, FileThatIsNoGridIsRefused) {
    EXPECT_THROW(Geoid::load("/vsimem/geoid_test/none.gtx"), std::invalid_argument);
}

}  // namespace
