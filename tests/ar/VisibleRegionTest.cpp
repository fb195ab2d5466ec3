// The ground a frame can show: bounded for a camera looking down over lower
// ground, everything for a view that reaches the horizon, nothing for a band
// without heights; the boxes hold the ground under the frame's centre.
#include <cmath>

#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include "ar/VisibleRegion.h"
#include "spatial/Geodesy.h"

namespace {

using qvar::GroundQuery;
using qvar::HeightBand;
using qvar::spatial::Box;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr double kFocalLength = 0.035;
const Box kWholeWorld{-180.0, -90.0, 180.0, 90.0};

// A camera at (latitude 47, longitude 8, `altitude` metres) whose optical
// axis is tilted `tilt` radians from straight down towards the north, with
// a sensor of 36 x 20.25 mm.
qvar::spatial::GroundProjection projection(double altitude, double tilt) {
    const Eigen::Vector3d position(47.0, 8.0, altitude);
    // Camera axes in north/east/down: the camera looks along its -z axis.
    const Eigen::Vector3d look(std::sin(tilt), 0.0, std::cos(tilt));
    const Eigen::Vector3d right(0.0, 1.0, 0.0);
    const Eigen::Vector3d up = right.cross(-look);
    Eigen::Matrix3d cameraToNed;
    cameraToNed.col(0) = right;
    cameraToNed.col(1) = up;
    cameraToNed.col(2) = -look;
    return qvar::spatial::groundProjection(position, qvar::spatial::Ellipsoid(), cameraToNed, kFocalLength,
                                           0.0);
}

// Pixels from image-plane metres: 1920 pixels over 36 mm, centred.
qvar::spatial::PixelMapping mapping() {
    Eigen::Matrix3d inverse = Eigen::Matrix3d::Zero();
    const double perMetre = kWidth / 0.036;
    inverse(1, 0) = perMetre;
    inverse(1, 2) = kWidth / 2.0;
    inverse(2, 1) = -perMetre;
    inverse(2, 2) = kHeight / 2.0;
    return qvar::spatial::PixelMapping(inverse);
}

bool anyHolds(const GroundQuery& query, double longitude, double latitude) {
    for (const Box& box : query.boxes) {
        if (box.meets(Box{longitude, latitude, longitude, latitude})) {
            return true;
        }
    }
    return false;
}

TEST(GroundQuery, LookingDownIsBoundedAndHoldsTheGroundBelow) {
    const GroundQuery query =
        qvar::groundQuery(projection(300.0, 0.0), mapping(), kWidth, kHeight, HeightBand{0.0, 30.0}, kWholeWorld);
    ASSERT_FALSE(query.everything);
    EXPECT_TRUE(anyHolds(query, 8.0, 47.0));
    // 300 m up with a 60 degree angle of view sees about 175 m to each side,
    // far less than a kilometre.
    EXPECT_FALSE(anyHolds(query, 8.0 + 0.013, 47.0));
    EXPECT_FALSE(anyHolds(query, 8.0, 47.0 + 0.009));
    EXPECT_TRUE(anyHolds(query, 8.0 + 0.002, 47.0));
}

TEST(GroundQuery, TiltedViewHoldsTheGroundAhead) {
    // 60 degrees towards the north: the axis meets the ground 520 m ahead.
    const GroundQuery query = qvar::groundQuery(projection(300.0, 1.0472), mapping(), kWidth, kHeight,
                                                HeightBand{0.0, 30.0}, kWholeWorld);
    ASSERT_FALSE(query.everything);
    EXPECT_TRUE(anyHolds(query, 8.0, 47.0 + 520.0 / 111200.0));
    EXPECT_FALSE(anyHolds(query, 8.0, 47.0 - 0.009));
}

TEST(GroundQuery, ViewReachingTheHorizonIsEverything) {
    const GroundQuery query = qvar::groundQuery(projection(300.0, 1.45), mapping(), kWidth, kHeight,
                                                HeightBand{0.0, 30.0}, kWholeWorld);
    EXPECT_TRUE(query.everything);
}

TEST(GroundQuery, BrokenPoseIsEverything) {
    qvar::spatial::GroundProjection broken = projection(300.0, 0.0);
    broken.cameraToNed(0, 0) = std::nan("");
    EXPECT_TRUE(
        qvar::groundQuery(broken, mapping(), kWidth, kHeight, HeightBand{0.0, 30.0}, kWholeWorld).everything);
}

TEST(GroundQuery, BandWithoutHeightsFindsNothing) {
    const GroundQuery query = qvar::groundQuery(projection(300.0, 0.0), mapping(), kWidth, kHeight,
                                                HeightBand{1.0, 0.0}, kWholeWorld);
    EXPECT_FALSE(query.everything);
    EXPECT_TRUE(query.boxes.empty());
}

TEST(GroundQuery, GroundAboveTheCameraShowsMirrored) {
    // Heights up to 400 m reach above a camera at 300 m: what lies above and
    // behind it lands mirrored in the frame, so the ground around it counts.
    const GroundQuery query = qvar::groundQuery(projection(300.0, 0.0), mapping(), kWidth, kHeight,
                                                HeightBand{0.0, 400.0}, kWholeWorld);
    ASSERT_FALSE(query.everything);
    EXPECT_TRUE(anyHolds(query, 8.0, 47.0));
}

TEST(GroundQuery, WideningGrowsEveryBox) {
    const GroundQuery query =
        qvar::groundQuery(projection(300.0, 0.0), mapping(), kWidth, kHeight, HeightBand{0.0, 30.0}, kWholeWorld);
    const GroundQuery wide = qvar::widened(query, 0.02);
    ASSERT_EQ(wide.boxes.size(), query.boxes.size());
    EXPECT_TRUE(anyHolds(wide, 8.0 + 0.013, 47.0));
    EXPECT_FALSE(anyHolds(query, 8.0 + 0.013, 47.0));
}

}  // namespace
