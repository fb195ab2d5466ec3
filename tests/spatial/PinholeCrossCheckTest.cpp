// The camera model against a plain pinhole camera: moving points along their
// lines of sight and clipping at the near plane must leave every visible
// point exactly where a pinhole camera puts it.

#include <cmath>
#include <ostream>
#include <random>

#include <Eigen/LU>
#include <gtest/gtest.h>

#include "motion/GeoCamera.h"
#include "spatial/Geodesy.h"
#include "spatial/ImageCalibration.h"

namespace {

using qvar::GeoInfo;
using qvar::motion::GeoCamera;
using qvar::spatial::Points3;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// Angles in radians. A gimbal pitch of -pi/2 looks straight down when the platform is level; the
// poses used here are tilted away from that.
struct Pose {
    double yaw, pitch, roll, gimbalYaw, gimbalPitch, gimbalRoll;
};

void PrintTo(const Pose& p, std::ostream* os) {
    *os << "platform " << p.yaw << " " << p.pitch << " " << p.roll << " gimbal " << p.gimbalYaw
        << " " << p.gimbalPitch << " " << p.gimbalRoll;
}

class PinholeCrossCheck : public ::testing::TestWithParam<Pose> {
protected:
    // Runs before each test for each pose. The calibration is computed after the camera update so
    // that it describes the same camera state as the projections. With altitude 850 and ground
    // height 410, the reference plane, which is 50 m above that height, lies 390 m below the
    // camera.
    void SetUp() override {
        camera.setImageWidth(kWidth);
        camera.setImageHeight(kHeight);
        camera.setSensorWidth(0.0132);
        camera.setSensorHeight(0.0088);
        const Pose p = GetParam();
        GeoInfo geo{};
        geo[qvar::kYaw] = p.yaw;
        geo[qvar::kPitch] = p.pitch;
        geo[qvar::kRoll] = p.roll;
        geo[qvar::kLatitude] = 47.3769;
        geo[qvar::kLongitude] = 8.5417;
        geo[qvar::kAltitude] = 850.0;
        geo[qvar::kGimbalYaw] = p.gimbalYaw;
        geo[qvar::kGimbalPitch] = p.gimbalPitch;
        geo[qvar::kGimbalRoll] = p.gimbalRoll;
        geo[qvar::kFieldOfView] = 0.9;
        geo[qvar::kGroundHeight] = 410.0;
        camera.update(geo);
        calibration = qvar::spatial::imageCalibration(camera.referencePoints(), kWidth, kHeight);
        inverse = calibration.inverse();
    }

    // Pixel (unrounded) of a geodetic point by a plain pinhole camera.
    Eigen::Vector2d pinhole(const Eigen::Vector3d& geodetic) const {
        const Eigen::Vector3d offset =
            qvar::spatial::geodeticToNed(camera.position(), qvar::spatial::Ellipsoid{}, geodetic)
                .col(0);
        // The transpose of a rotation is its inverse, so this turns the north-east-down offset
        // into camera axes.
        const Eigen::Vector3d c = camera.cameraToNed().transpose() * offset;
        const double f = camera.focalLength();
        // Visible points have a negative c(2), and the factor -f / c(2) slides them along their
        // line of sight onto the plane at -f. With f = 0.01, a point at (10, 0, -400) gives x =
        // 0.00025. The trailing 1 completes the vector the inverse calibration expects, and the
        // product is (1, u, v), hence elements 1 and 2 below.
        const Eigen::Vector3d imagePlane(-f * (c(0) / c(2)), -f * (c(1) / c(2)), 1.0);
        const Eigen::Vector3d p = inverse * imagePlane;
        return Eigen::Vector2d(p(1), p(2));
    }

    Eigen::Vector2d pixelOf(const Points3& projected, Eigen::Index k) const {
        return qvar::spatial::imagePlaneToPixelCoordinates(inverse, projected(0, k), projected(1, k));
    }

    // Ground points seen through a grid of pixels inside the frame, each then
    // raised or lowered by up to 40 m (they stay in view).
    Points3 pointsInView() const {
        // The seed is fixed, so every call returns the same points for a given pose.
        std::mt19937_64 random(11);
        std::uniform_real_distribution<double> height(-40.0, 40.0);
        Points3 rays(3, 0);
        // u takes the six values 40 to 1890 and v the five values 30 to 870, which makes 30 rays,
        // ordered with v running fastest.
        for (double u = 40.0; u < kWidth; u += 370.0) {
            for (double v = 30.0; v < kHeight; v += 210.0) {
                // conservativeResize keeps the columns already filled; a plain resize would not
                // preserve them.
                rays.conservativeResize(3, rays.cols() + 1);
                rays.col(rays.cols() - 1) =
                    qvar::spatial::pixelToCameraRay(calibration, camera.focalLength(), u, v);
            }
        }
        Points3 ground = camera.imageToGround(rays);
        for (Eigen::Index k = 0; k < ground.cols(); ++k) {
            ground(2, k) += height(random);
        }
        return ground;
    }

    GeoCamera camera;
    // Takes (1, u, v) to the image plane; the member below does the opposite. Both are set in
    // SetUp.
    Eigen::Matrix3d calibration;
    Eigen::Matrix3d inverse;
};

TEST_P(PinholeCrossCheck, VisiblePointsLandWhereAPinholeCameraPutsThem) {
    const Points3 points = pointsInView();
    // Guards against a loop over no points passing unnoticed. The next check does the same for
    // rays that miss the ground, whose columns would be NaN.
    ASSERT_GT(points.cols(), 20);
    ASSERT_TRUE(points.allFinite());
    const Points3 clipped = camera.groundToImage(points);
    const Points3 unclipped = camera.groundToImageUnclipped(points);
    // All points are in front of the camera, so nothing is cut or inserted and column k of each
    // result still belongs to point k.
    ASSERT_EQ(clipped.cols(), points.cols());
    ASSERT_EQ(unclipped.cols(), points.cols());
    for (Eigen::Index k = 0; k < points.cols(); ++k) {
        const Eigen::Vector2d expected = pinhole(points.col(k));
        EXPECT_GT(expected(0), -1.0);
        EXPECT_LT(expected(0), kWidth + 1.0);
        for (const Points3* r : {&clipped, &unclipped}) {
            const Eigen::Vector2d actual = pixelOf(*r, k);
            EXPECT_NEAR(actual(0), expected(0), 1e-6) << "point " << k;
            EXPECT_NEAR(actual(1), expected(1), 1e-6) << "point " << k;
            const Eigen::Vector2d pixel =
                qvar::spatial::imagePlaneToPixelCoordinates(inverse, (*r)(0, k), (*r)(1, k));
            // Integer pixels agree as long as no coordinate falls within the tiny numeric
            // difference of a rounding boundary; a changed seed, grid or pose could put one there.
            EXPECT_EQ(qvar::spatial::roundPixelCoordinate(pixel(0)),
                      qvar::spatial::roundPixelCoordinate(expected(0)));
            EXPECT_EQ(qvar::spatial::roundPixelCoordinate(pixel(1)),
                      qvar::spatial::roundPixelCoordinate(expected(1)));
        }
    }
}

TEST_P(PinholeCrossCheck, ClippingKeepsTheVisibleEndWhereAPinholeCameraPutsIt) {
    const Points3 inView = pointsInView();
    // A point 3 km behind the camera, on the ground.
    const Eigen::Vector3d axis = camera.cameraToNed() * Eigen::Vector3d(0.0, 0.0, -1.0);
    // Goes against the horizontal part of the viewing direction. The pose must be tilted, because
    // looking straight down leaves no horizontal part to normalise.
    const Eigen::Vector2d back = -Eigen::Vector2d(axis(0), axis(1)).normalized() * 3000.0;
    Points3 offset(3, 1);
    // The down offset is 850 - 410 = 440, the telemetry ground height itself.
    offset << back(0), back(1), 440.0;
    const Points3 behind =
        qvar::spatial::nedToGeodetic(camera.position(), qvar::spatial::Ellipsoid{}, offset);

    // With five rows per grid column, a step of 5 picks the point at v = 30 from each of the six
    // columns.
    for (Eigen::Index k = 0; k < inView.cols(); k += 5) {
        Points3 line(3, 2);
        line << behind, inView.col(k);
        const Points3 r = camera.groundToImage(line);
        // Column 0 is now the crossing with the near plane, replacing the hidden end, and column 1
        // is the visible end.
        ASSERT_EQ(r.cols(), 2) << "point " << k;
        const Eigen::Vector2d visible = pixelOf(r, 1);
        const Eigen::Vector2d expected = pinhole(inView.col(k));
        EXPECT_NEAR(visible(0), expected(0), 1e-6);
        EXPECT_NEAR(visible(1), expected(1), 1e-6);

        // The crossing lies on the image of the same straight line, which
        // also holds the mirrored image of the point behind the camera.
        const Points3 all = camera.groundToImageUnclipped(line);
        // The unclipped result keeps the hidden end in column 0 and has the crossing inserted
        // after it.
        ASSERT_EQ(all.cols(), 3);
        const Eigen::Vector2d mirrored = pixelOf(all, 0);
        const Eigen::Vector2d crossing = pixelOf(r, 0);
        const Eigen::Vector2d d1 = crossing - visible;
        const Eigen::Vector2d d2 = mirrored - visible;
        // The cross product divided by both lengths is the sine of the angle between the
        // directions. It is zero for equal and for opposite directions, so the mirrored point may
        // lie on either side of the visible one, and the large pixel distances do not affect the
        // tolerance.
        const double sine = (d1(0) * d2(1) - d1(1) * d2(0)) / (d1.norm() * d2.norm());
        EXPECT_NEAR(sine, 0.0, 1e-9);
        EXPECT_TRUE(pixelOf(all, 1).isApprox(crossing, 1e-12));
    }
}

INSTANTIATE_TEST_SUITE_P(TiltedAndYawed, PinholeCrossCheck,
                         ::testing::Values(Pose{0.7, 0.04, -0.03, -0.4, -1.0, 0.02},
                                           Pose{-2.3, -0.06, 0.08, 1.1, -0.75, -0.05},
                                           Pose{3.0, 0.1, 0.15, -2.0, -1.35, 0.1}));

}  // namespace
