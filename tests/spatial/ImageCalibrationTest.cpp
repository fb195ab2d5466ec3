/*
 * Checks the mapping between pixels and the image plane of the sensor, and the rounding of pixel
 * coordinates to integers. imageCalibration fits a 3x3 matrix that takes (1, u, v) to the camera's
 * reference points, its inverse leads back to pixels, and roundPixelCoordinate turns the result
 * into integers with a marker for invalid ones. Rounding is compared with referenceRounding, the
 * fit with the normal equations of least squares, and the mapping by sending pixels to rays and
 * back.
 */
#include <cmath>
#include <cstdint>
#include <limits>
#include <iomanip>
#include <ostream>
#include <random>

#include <gtest/gtest.h>

#include "motion/GeoCamera.h"
#include "spatial/ImageCalibration.h"

namespace {

using qvar::motion::GeoCamera;
using qvar::spatial::imageCalibration;
using qvar::spatial::roundPixelCoordinate;

// This value is also the lowest valid result: -2147483649.4 rounds to the same integer, so the
// number alone does not tell the two apart.
constexpr int kInvalid = std::numeric_limits<int32_t>::min();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The pixel of the image-plane point (x, y): both unrounded coordinates
// rounded as the projections round them.
cv::Point roundedPixel(const Eigen::Matrix3d& inverse, double x, double y) {
    const Eigen::Vector2d p = qvar::spatial::imagePlaneToPixelCoordinates(inverse, x, y);
    return cv::Point(qvar::spatial::roundPixelCoordinate(p(0)), qvar::spatial::roundPixelCoordinate(p(1)));
}
constexpr double kInf = std::numeric_limits<double>::infinity();

// The rounding rule as stated: t = trunc(c + 0.5); invalid when c is not a
// number or t lies outside the 32-bit signed range.
int referenceRounding(double c) {
    const double t = std::trunc(c + 0.5);
    // The range is tested on the double before the cast, because converting an out-of-range double
    // to int is undefined in C++. NaN needs its own test since it compares false with both limits.
    if (std::isnan(c) || t < -2147483648.0 || t > 2147483647.0) {
        return kInvalid;
    }
    return static_cast<int>(t);
}

// Sets the sensor size and angle of view only; no telemetry is needed for the reference points and
// focal length used here.
GeoCamera sensorCamera() {
    GeoCamera camera;
    camera.setSensorWidth(0.0063);
    camera.setSensorHeight(0.0047);
    camera.setAngleOfView(62.0);
    return camera;
}

struct RoundingCase {
    double c;
    int expected;
};

void PrintTo(const RoundingCase& c, std::ostream* os) {
    *os << std::setprecision(17) << c.c << " -> " << c.expected;
}

class PixelRounding : public ::testing::TestWithParam<RoundingCase> {};

// Truncation differs from floor below zero: -0.7 + 0.5 = -0.2 gives 0, where floor would give -1.
// Pixel 0 therefore collects everything strictly between -1.5 and 0.5, twice the width of the
// other pixels.
TEST_P(PixelRounding, TruncatesCoordinatePlusHalfTowardZero) {
    EXPECT_EQ(roundPixelCoordinate(GetParam().c), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Values, PixelRounding,
    ::testing::Values(RoundingCase{0.5, 1}, RoundingCase{-0.5, 0}, RoundingCase{-1.5, -1},
                      RoundingCase{639.5, 640}, RoundingCase{2.5, 3}, RoundingCase{-0.7, 0},
                      RoundingCase{-1.6, -1}, RoundingCase{-2.5, -2}, RoundingCase{1919.49, 1919},
                      // c + 0.5 is formed in double precision and rounds up to 1.
                      RoundingCase{0.49999999999999994, 1},
                      RoundingCase{2147483647.4, 2147483647}, RoundingCase{2147483647.5, kInvalid},
                      RoundingCase{-2147483648.4, -2147483647},
                      RoundingCase{-2147483649.4, -2147483648},
                      RoundingCase{-2147483649.5, kInvalid}, RoundingCase{1e10, kInvalid},
                      RoundingCase{-1e10, kInvalid}, RoundingCase{kNaN, kInvalid},
                      RoundingCase{kInf, kInvalid}, RoundingCase{-kInf, kInvalid}));

TEST(PixelRounding, AgreesWithTheStatedRuleNearEveryBoundary) {
    // The fixed seed lets a failure be repeated.
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> fraction(-1.0, 1.0);
    const double centres[] = {0.0, 1.0, -1.0, 1080.0, -4096.0, 2147483647.0, 2147483648.0,
                              -2147483648.0, -2147483649.0, 1e12};
    for (double centre : centres) {
        for (int i = 0; i < 2000; ++i) {
            const double c = centre + fraction(random);
            ASSERT_EQ(roundPixelCoordinate(c), referenceRounding(c)) << std::hexfloat << c;
            // Takes the double right next to the half boundary, above it for odd i and below it
            // for even i. Random values would hardly ever land there, yet this is where forming c
            // + 0.5 can itself round up.
            const double half = std::nextafter(centre + 0.5, i % 2 ? kInf : -kInf);
            ASSERT_EQ(roundPixelCoordinate(half), referenceRounding(half)) << std::hexfloat << half;
        }
    }
}

TEST(ImageCalibration, IsTheLeastSquaresFitOfCentreAndCorners) {
    const GeoCamera camera = sensorCamera();
    for (const auto& size : {std::pair<int, int>{1920, 1080}, {641, 481}, {0, 0}, {2, 7}}) {
        const double w = size.first;
        const double h = size.second;
        // Each column is (1, u, v): first the centre, then the corners bottom left, bottom right,
        // top right and top left. For a width of 1920 the centre is at 959.5 while the corners at
        // 0.5 and 1919.5 have their middle at 960, so an affine map need not fit all five points
        // exactly.
        Eigen::Matrix<double, 3, 5> pixels;
        pixels << 1, 1, 1, 1, 1,
                  w / 2 - 0.5, 0.5, w - 0.5, w - 0.5, 0.5,
                  h / 2 - 0.5, h - 0.5, h - 0.5, 0.5, 0.5;
        const Eigen::Matrix3d H = imageCalibration(camera.referencePoints(), size.first, size.second);
        ASSERT_TRUE(H.allFinite());
        // Normal equations: the residual is orthogonal to the pixel rows.
        const Eigen::Matrix3d normal = (H * pixels - camera.referencePoints()) * pixels.transpose();
        // The entries of the product with the pixel rows grow with the square of the frame size,
        // so the tolerance grows likewise; the added 1 keeps it above zero for a 0x0 frame.
        EXPECT_LT(normal.cwiseAbs().maxCoeff(), 1e-12 * (1.0 + w * w + h * h))
            << size.first << "x" << size.second;
    }
}

TEST(ImageCalibration, TopLeftPixelSeesTheTopLeftOfTheSensor) {
    const GeoCamera camera = sensorCamera();
    const Eigen::Matrix3d H = imageCalibration(camera.referencePoints(), 1920, 1080);
    const Eigen::Vector3d topLeft = H * Eigen::Vector3d(1.0, 0.5, 0.5);
    const Eigen::Vector3d bottomRight = H * Eigen::Vector3d(1.0, 1919.5, 1079.5);
    // Camera +x is the top of the image, +y its left.
    EXPECT_NEAR(topLeft(0), camera.sensorHeight() / 2, 1e-5);
    EXPECT_NEAR(topLeft(1), camera.sensorWidth() / 2, 1e-5);
    EXPECT_NEAR(bottomRight(0), -camera.sensorHeight() / 2, 1e-5);
    EXPECT_NEAR(bottomRight(1), -camera.sensorWidth() / 2, 1e-5);
    // With a third component of 1, the first two can be read as image-plane coordinates without a
    // division.
    EXPECT_NEAR(topLeft(2), 1.0, 1e-12);
}

TEST(ImageCalibration, SinglePixelFrameIsSingular) {
    // For 1x1 the centre column is (1, 0, 0) and all four corners are (1, 0.5, 0.5). Two distinct
    // points cannot determine three columns, so the fit has no unique solution and the result is
    // not finite.
    const Eigen::Matrix3d H = imageCalibration(sensorCamera().referencePoints(), 1, 1);
    EXPECT_FALSE(H.allFinite());
}

TEST(PixelMapping, PixelRayMapsBackToThePixel) {
    GeoCamera camera = sensorCamera();
    const Eigen::Matrix3d H = imageCalibration(camera.referencePoints(), 1280, 720);
    const Eigen::Matrix3d inverse = qvar::spatial::inverseCalibration(H);
    const double f = camera.focalLength();
    // The last pixel lies outside the 1280x720 frame on purpose: the mapping is not limited to the
    // frame.
    const double pixels[][2] = {{0.0, 0.0}, {639.6, 359.4}, {1279.0, 719.0}, {17.25, 700.75},
                                {-300.2, 2000.2}};
    qvar::spatial::Points3 imagePlane(3, 5);
    for (int k = 0; k < 5; ++k) {
        const Eigen::Vector3d ray = qvar::spatial::pixelToCameraRay(H, f, pixels[k][0], pixels[k][1]);
        // The camera looks along -z, so a ray ends on the plane at -f and its x and y are the
        // image-plane coordinates used for the way back.
        EXPECT_NEAR(ray(2), -f, 1e-12);
        const Eigen::Vector2d back =
            qvar::spatial::imagePlaneToPixelCoordinates(inverse, ray(0), ray(1));
        EXPECT_NEAR(back(0), pixels[k][0], 1e-6);
        EXPECT_NEAR(back(1), pixels[k][1], 1e-6);
        imagePlane.col(k) = ray;
    }

    std::vector<cv::Point> mapped;
    for (int k = 0; k < 5; ++k) {
        mapped.push_back(roundedPixel(inverse, imagePlane(0, k), imagePlane(1, k)));
    }
    EXPECT_EQ(mapped[0], cv::Point(0, 0));
    EXPECT_EQ(mapped[1], cv::Point(640, 359));
    EXPECT_EQ(mapped[2], cv::Point(1279, 719));
    EXPECT_EQ(mapped[3], cv::Point(17, 701));
    // Truncation toward zero: -300.2 + 0.5 becomes -299.
    EXPECT_EQ(mapped[4], cv::Point(-299, 2000));
}

TEST(PixelMapping, NotANumberBecomesTheInvalidPixel) {
    const Eigen::Matrix3d inverse =
        qvar::spatial::inverseCalibration(imageCalibration(sensorCamera().referencePoints(), 1280, 720));
    // Each pixel coordinate combines both x and y, and NaN times anything is NaN, so one bad input
    // spoils both coordinates. In the next check the values are finite but far beyond the 32-bit
    // range.
    EXPECT_EQ(roundedPixel(inverse, kNaN, 0.0), cv::Point(kInvalid, kInvalid));
    EXPECT_EQ(roundedPixel(inverse, 1e30, 1e30), cv::Point(kInvalid, kInvalid));
}

}  // namespace
