/*
 * Checks the rotation chain that carries camera axes into north-east-down and east-north-up axes.
 * Elementary rotations written out here are the reference for rotationFromAngles, which then
 * serves with mountMatrix as the reference for the chain a DirectGeoreference builds. The
 * remaining cases pin down what copies share and when source recording is active. Tolerances of
 * 1e-15 are used where sines and cosines enter the comparison with a reference, and exact equality
 * elsewhere.
 */
#include <cmath>
#include <ostream>

#include <gtest/gtest.h>

#include "spatial/DirectGeoreference.h"

namespace {

using qvar::spatial::DirectGeoreference;
using qvar::spatial::mountMatrix;
using qvar::spatial::rotationFromAngles;

constexpr double kPi = 3.14159265358979323846;

// A positive angle turns x towards y: at a quarter turn the first column becomes (0, 1, 0) up to
// rounding. Eigen's comma initialiser fills row by row, so each group of three values is a row.
Eigen::Matrix3d elementaryZ(double a) {
    Eigen::Matrix3d m;
    m << std::cos(a), -std::sin(a), 0, std::sin(a), std::cos(a), 0, 0, 0, 1;
    return m;
}

// The negative sine sits in the lower left here, unlike in the other two. A positive angle turns x
// towards -z, which is up when z points down, so positive pitch raises the forward axis.
Eigen::Matrix3d elementaryY(double a) {
    Eigen::Matrix3d m;
    m << std::cos(a), 0, std::sin(a), 0, 1, 0, -std::sin(a), 0, std::cos(a);
    return m;
}

Eigen::Matrix3d elementaryX(double a) {
    Eigen::Matrix3d m;
    m << 1, 0, 0, 0, std::cos(a), -std::sin(a), 0, std::sin(a), std::cos(a);
    return m;
}

TEST(RotationFromAngles, ZeroAnglesGiveTheIdentityExactly) {
    EXPECT_TRUE(rotationFromAngles(0.0, 0.0, 0.0) == Eigen::Matrix3d::Identity());
}

TEST(RotationFromAngles, QuarterTurnOfYawMapsNorthToEast) {
    // The cosine of the double nearest to pi/2 is about 6e-17 rather than 0, so the checks below
    // need a tolerance.
    const Eigen::Vector3d east = rotationFromAngles(kPi / 2, 0.0, 0.0) * Eigen::Vector3d(1, 0, 0);
    EXPECT_NEAR(east(0), 0.0, 1e-15);
    EXPECT_NEAR(east(1), 1.0, 1e-15);
    EXPECT_NEAR(east(2), 0.0, 1e-15);
}

struct Angles {
    double yaw, pitch, roll;
};

void PrintTo(const Angles& a, std::ostream* os) {
    *os << "yaw " << a.yaw << " pitch " << a.pitch << " roll " << a.roll;
}

class RotationOrder : public ::testing::TestWithParam<Angles> {};

// Matrices act on column vectors from right to left, so roll is applied first. The cases with a
// single nonzero angle fix the signs; those with three angles also catch a wrong order of
// multiplication.
TEST_P(RotationOrder, YawIsAppliedLastAndRollFirst) {
    const Angles a = GetParam();
    const Eigen::Matrix3d expected = elementaryZ(a.yaw) * elementaryY(a.pitch) * elementaryX(a.roll);
    const Eigen::Matrix3d actual = rotationFromAngles(a.yaw, a.pitch, a.roll);
    EXPECT_LT((actual - expected).cwiseAbs().maxCoeff(), 1e-15);
}

INSTANTIATE_TEST_SUITE_P(Attitudes, RotationOrder,
                         ::testing::Values(Angles{0.3, 0.0, 0.0}, Angles{0.0, -0.7, 0.0},
                                           Angles{0.0, 0.0, 1.1}, Angles{0.4, -0.9, 0.2},
                                           Angles{-2.9, 1.2, -0.6}, Angles{3.1, -1.5, 3.0}));

TEST(MountType, EachMountingMatrixIsRecognisedAndIdentityIsTypeZero) {
    for (int type = 0; type <= 3; ++type) {
        EXPECT_EQ(DirectGeoreference::mountTypeOf(mountMatrix(type)), type);
        EXPECT_TRUE(mountMatrix(type).transpose() * mountMatrix(type) == Eigen::Matrix3d::Identity());
    }
    EXPECT_EQ(DirectGeoreference::mountTypeOf(Eigen::Matrix3d::Identity()), 0);
    Eigen::Matrix3d almost = mountMatrix(2);
    // The match is exact: changing one element is enough to lose it. Type 0 is therefore the
    // answer both for the identity and for a matrix that matches no mounting.
    almost(0, 0) = 1e-300;
    EXPECT_EQ(DirectGeoreference::mountTypeOf(almost), 0);
}

TEST(MountType, TypeOneLooksForwardWithTheImageTopUp) {
    // Columns are the camera axes in body coordinates (x forward, y right,
    // z down): the optical axis -z points forward, +x (image top) up and +y
    // (image left) to the left.
    const Eigen::Matrix3d m = mountMatrix(1);
    EXPECT_TRUE(m * Eigen::Vector3d(0, 0, -1) == Eigen::Vector3d(1, 0, 0));
    EXPECT_TRUE(m * Eigen::Vector3d(1, 0, 0) == Eigen::Vector3d(0, 0, -1));
    EXPECT_TRUE(m * Eigen::Vector3d(0, 1, 0) == Eigen::Vector3d(0, -1, 0));
}

TEST(DirectGeoreference, NewChainIsTheMountingMatrix) {
    const DirectGeoreference georeference(1);
    EXPECT_TRUE(georeference.cameraToNed() == mountMatrix(1));
    // This is mountMatrix(1) with its north and east rows swapped and its down row negated: the
    // down row (-1, 0, 0) becomes the up row (1, 0, 0).
    Eigen::Matrix3d enu;
    enu << 0, -1, 0,
           0, 0, -1,
           1, 0, 0;
    EXPECT_TRUE(georeference.cameraToEnu() == enu);
    EXPECT_EQ(georeference.mountType(), 1);
    EXPECT_EQ(georeference.ellipsoid().equatorialRadius, 6378137.0);
    EXPECT_EQ(georeference.ellipsoid().inverseFlattening, 298.257223563);
}

TEST(DirectGeoreference, ChainIsPlatformThenGimbalThenMount) {
    DirectGeoreference georeference(1);
    georeference.setPlatformAttitude(0.8, 0.1, -0.2);
    georeference.setGimbalAttitude(-0.5, -1.2, 0.3);
    const Eigen::Matrix3d expected = (rotationFromAngles(0.8, 0.1, -0.2) *
                                      rotationFromAngles(-0.5, -1.2, 0.3)) *
                                     mountMatrix(1);
    EXPECT_LT((georeference.cameraToNed() - expected).cwiseAbs().maxCoeff(), 1e-15);
    Eigen::Matrix3d nedToEnu;
    nedToEnu << 0, 1, 0, 1, 0, 0, 0, 0, -1;
    EXPECT_LT((georeference.cameraToEnu() - nedToEnu * expected).cwiseAbs().maxCoeff(), 1e-15);
}

TEST(DirectGeoreference, CopiesShareRotationsButNotRecording) {
    DirectGeoreference original(1);
    DirectGeoreference shared = original;
    // The deep copy has to be taken before the gimbal changes, because it keeps the rotations of
    // that moment while the plain copy goes on sharing them with the original.
    const DirectGeoreference independent = original.deepCopy();
    shared.setGimbalAttitude(0.0, -kPi / 2, 0.0);
    EXPECT_TRUE(original.cameraToNed() == shared.cameraToNed());
    EXPECT_TRUE(independent.cameraToNed() == mountMatrix(1));

    shared.setSourceRecording(true);
    shared.armSources(true);
    shared.recordSource({3, true});
    EXPECT_FALSE(original.sourceRecording());
    EXPECT_FALSE(original.sourcesArmed());
    EXPECT_TRUE(original.sources().empty());
    ASSERT_EQ(shared.sources().size(), 1u);
    shared.clearSources();
    EXPECT_TRUE(shared.sources().empty());
}

// The steps pass through all four combinations of the two flags: neither, armed only, both, and
// source recording only.
TEST(DirectGeoreference, RecordingNeedsBothFlags) {
    DirectGeoreference georeference(1);
    EXPECT_FALSE(georeference.recordingSources());
    georeference.armSources(true);
    EXPECT_FALSE(georeference.recordingSources());
    georeference.setSourceRecording(true);
    EXPECT_TRUE(georeference.recordingSources());
    georeference.armSources(false);
    EXPECT_FALSE(georeference.recordingSources());
}

}  // namespace
