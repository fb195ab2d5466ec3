#include <cmath>
#include <limits>
#include <memory>

#include <gtest/gtest.h>

#include "motion/GeoCamera.h"
#include "spatial/GroundModel.h"

namespace {

using qvar::spatial::GroundPlane;

constexpr double kInfinity = std::numeric_limits<double>::infinity();

TEST(GroundPlane, LiesFiftyMetresAboveTheTelemetryGroundHeight) {
    EXPECT_EQ(GroundPlane::depthBelowCamera(230.0, 0.0), 180.0);
    EXPECT_EQ(GroundPlane::depthBelowCamera(230.0, 412.0), -232.0);
    Eigen::Vector3d offset;
    ASSERT_TRUE(GroundPlane::reference().intersect(Eigen::Vector3d(0.0, 0.0, 2.0), 230.0, 30.0, offset));
    EXPECT_EQ(offset, Eigen::Vector3d(0.0, 0.0, 150.0));
}

TEST(GroundPlane, SlantedRayMeetsThePlaneAlongItsDirection) {
    Eigen::Vector3d offset;
    ASSERT_TRUE(GroundPlane::reference().intersect(Eigen::Vector3d(3.0, -4.0, 2.0), 150.0, 0.0, offset));
    EXPECT_EQ(offset, Eigen::Vector3d(150.0, -200.0, 100.0));
}

TEST(GroundPlane, UpwardRayMissesIt) {
    Eigen::Vector3d offset;
    EXPECT_FALSE(GroundPlane::reference().intersect(Eigen::Vector3d(1.0, 0.0, -1e-9), 150.0, 0.0, offset));
    const Eigen::Vector3d q = GroundPlane::intersectAtDepth(Eigen::Vector3d(1.0, 0.0, -1e-9), 100.0);
    EXPECT_TRUE(std::isnan(q(0)) && std::isnan(q(1)) && std::isnan(q(2)));
}

// The down element is direction(2) * depth / direction(2): for a horizontal
// ray it is not a number like the others, never the depth itself.
TEST(GroundPlane, HorizontalRayGivesNoFiniteDownElement) {
    const Eigen::Vector3d q = GroundPlane::intersectAtDepth(Eigen::Vector3d(1.0, 0.0, 0.0), 100.0);
    EXPECT_EQ(q(0), kInfinity);
    EXPECT_TRUE(std::isnan(q(1)));
    EXPECT_TRUE(std::isnan(q(2)));
}

TEST(GroundPlane, InfiniteDirectionGivesNoFiniteDownElement) {
    const Eigen::Vector3d q = GroundPlane::intersectAtDepth(Eigen::Vector3d(0.0, 1.0, kInfinity), 100.0);
    EXPECT_EQ(q(0), 0.0);
    EXPECT_EQ(q(1), 0.0);
    EXPECT_TRUE(std::isnan(q(2)));  // infinity / infinity, not the depth
}

// A ground that lies 10 m lower than the reference plane and that only rays
// within a milliradian of straight down meet: enough to show that the camera
// asks the model.
class LowerGroundWithoutNorth final : public qvar::spatial::GroundModel {
public:
    bool intersect(const Eigen::Vector3d& direction, double altitude, double groundHeight,
                   Eigen::Vector3d& offset) const override {
        if (std::hypot(direction(0), direction(1)) > 1e-3 * direction(2)) {
            return false;
        }
        const double depth = GroundPlane::depthBelowCamera(altitude, groundHeight) + 10.0;
        offset = GroundPlane::intersectAtDepth(direction, depth);
        return true;
    }
};

TEST(GroundModel, CameraMeetsTheGroundItWasGivenAndTheReferencePlaneAgainWithoutOne) {
    qvar::motion::GeoCamera camera;
    camera.setSensorWidth(0.036);
    camera.setSensorHeight(0.024);
    qvar::GeoInfo geo{};
    geo[qvar::kLatitude] = 47.0;
    geo[qvar::kLongitude] = 8.0;
    geo[qvar::kAltitude] = 150.0;
    geo[qvar::kGimbalPitch] = -1.5707963267948966;
    geo[qvar::kFieldOfView] = 1.0;
    camera.update(geo);
    qvar::spatial::Points3 rays(3, 2);
    // Straight down, and a ray towards the top of the image.
    rays << 0.0, 0.01,
            0.0, 0.0,
            -camera.focalLength(), -camera.focalLength();

    EXPECT_NEAR(camera.imageToGround(rays)(2, 0), 50.0, 1e-9);
    camera.setGround(std::make_shared<LowerGroundWithoutNorth>());
    const qvar::spatial::Points3 lower = camera.imageToGround(rays);
    EXPECT_NEAR(lower(2, 0), 40.0, 1e-9);
    EXPECT_TRUE(std::isnan(lower(0, 1)) && std::isnan(lower(1, 1)) && std::isnan(lower(2, 1)));
    // Deep copies share the ground model.
    EXPECT_NEAR(camera.deepCopy().imageToGround(rays)(2, 0), 40.0, 1e-9);

    camera.setGround(nullptr);
    EXPECT_NEAR(camera.imageToGround(rays)(2, 0), 50.0, 1e-9);
    EXPECT_FALSE(std::isnan(camera.imageToGround(rays)(2, 1)));
}

// On the ellipsoid the camera asks its ground the curved Earth's question. A
// model that answers only in the flat local frame keeps its answer there,
// bit for bit; the reference plane becomes the surface 50 m above the ground
// height over the ellipsoid.
TEST(GroundModel, OnTheEllipsoidAFlatOnlyModelKeepsItsAnswerAndThePlaneCurves) {
    qvar::motion::GeoCamera camera;
    camera.setSensorWidth(0.036);
    camera.setSensorHeight(0.024);
    qvar::GeoInfo geo{};
    geo[qvar::kLatitude] = 47.0;
    geo[qvar::kLongitude] = 8.0;
    geo[qvar::kAltitude] = 1650.0;
    geo[qvar::kGroundHeight] = 100.0;
    geo[qvar::kGimbalPitch] = -1.5707963267948966;
    geo[qvar::kFieldOfView] = 1.0;
    camera.update(geo);
    qvar::spatial::Points3 rays(3, 2);
    // Straight down, and a ray 84 degrees off nadir, 14 km out.
    rays << 0.0, 9.5 * camera.focalLength(),
            0.0, 0.0,
            -camera.focalLength(), -camera.focalLength();
    qvar::motion::GeoCamera curved = camera.deepCopy();
    curved.setEarthModel(qvar::spatial::EarthModel::kEllipsoid);

    const qvar::spatial::Points3 flatPlane = camera.imageToGround(rays);
    const qvar::spatial::Points3 curvedPlane = curved.imageToGround(rays);
    EXPECT_NEAR(curvedPlane(0, 0), 47.0, 1e-12);
    EXPECT_NEAR(curvedPlane(1, 0), 8.0, 1e-12);
    EXPECT_NEAR(curvedPlane(2, 0), 150.0, 1e-6);
    EXPECT_NEAR(curvedPlane(2, 1), 150.0, 1e-6);
    // Beyond the curvature's drop the ray meets the curved surface farther
    // out than the flat plane.
    EXPECT_GT(curvedPlane(0, 1) - 47.0, flatPlane(0, 1) - 47.0 + 1e-4);

    const auto model = std::make_shared<LowerGroundWithoutNorth>();
    camera.setGround(model);
    curved.setGround(model);
    const qvar::spatial::Points3 flatModel = camera.imageToGround(rays);
    const qvar::spatial::Points3 curvedModel = curved.imageToGround(rays);
    EXPECT_EQ(curvedModel(0, 0), flatModel(0, 0));
    EXPECT_EQ(curvedModel(1, 0), flatModel(1, 0));
    EXPECT_EQ(curvedModel(2, 0), flatModel(2, 0));
    EXPECT_TRUE(curvedModel.col(1).hasNaN());
}

}  // namespace
