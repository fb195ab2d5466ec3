#include <cmath>
#include <limits>
#include <ostream>

#include <gtest/gtest.h>

#include "motion/GeoCamera.h"
#include "spatial/DirectGeoreference.h"
#include "spatial/Geodesy.h"
#include "spatial/ImageCalibration.h"
#include "support/EarthCentredTruth.h"

namespace {

using qvar::GeoInfo;
using qvar::motion::GeoCamera;
using qvar::spatial::Ellipsoid;
using qvar::spatial::Points3;
using qvar::spatial::VertexSource;

constexpr double kPi = 3.14159265358979323846;
constexpr double kLatitude = 46.95;
constexpr double kLongitude = 7.45;

// Level aircraft, gimbal pitched straight down, 150 m above the ground.
GeoInfo straightDown(double fieldOfView = kPi / 3) {
    GeoInfo geo{};
    // The qualified name selects the record's field and the unqualified one is this test's value.
    // Latitude and longitude are in degrees, while the gimbal pitch and field of view below are in
    // radians.
    geo[qvar::kLatitude] = kLatitude;
    geo[qvar::kLongitude] = kLongitude;
    geo[qvar::kAltitude] = 150.0;
    geo[qvar::kGroundHeight] = 0.0;
    geo[qvar::kGimbalPitch] = -kPi / 2;
    geo[qvar::kFieldOfView] = fieldOfView;
    return geo;
}

// Half the sensor width over the tangent of half the angle gives the focal length: 0.018 / tan(30
// degrees) = 0.0311769 m. The near plane, 0.5 / f, then lies about 16 m from the camera.
GeoCamera fullFrameCamera() {
    GeoCamera camera;
    camera.setImageWidth(1920);
    camera.setImageHeight(1080);
    camera.setSensorWidth(0.036);
    camera.setSensorHeight(0.024);
    camera.setAngleOfView(60.0);
    return camera;
}

// Geodetic column of the point at a local offset from the camera.
Points3 pointAt(const GeoCamera& camera, double north, double east, double down) {
    // Down is positive: with the camera at 150 m, a down offset of 150 is a point at altitude 0,
    // and -50 is a point 50 m above the camera.
    Points3 offset(3, 1);
    offset << north, east, down;
    return qvar::spatial::nedToGeodetic(camera.position(), Ellipsoid{}, offset);
}

// Column order is vertex order, and the recorded source indices count these columns from zero.
Points3 joined(const Points3& a, const Points3& b) {
    Points3 line(3, a.cols() + b.cols());
    line << a, b;
    return line;
}

// A straight-down camera whose focal length after update is exactly
// `focalLength`: the sensor width is stepped by ulps until the division
// lands on it.
GeoCamera cameraWithFocalLength(double focalLength) {
    const double fieldOfView = 1.0;
    GeoCamera camera;
    // Inverts f = (width / 2) / tan(fieldOfView / 2) for a field of view of 1 rad. Rounding can
    // leave the result an ulp or so off, hence the search below.
    double sensorWidth = 2.0 * focalLength * std::tan(0.5);
    for (int attempt = 0; attempt < 64; ++attempt) {
        camera.setSensorWidth(sensorWidth);
        camera.update(straightDown(fieldOfView));
        if (camera.focalLength() == focalLength) {
            break;
        }
        // A wider sensor means a longer focal length, so the width moves towards 1.0 when the
        // result is too short and towards 0.0 when it is too long. If 64 tries do not hit the
        // value, the camera comes back inexact, which is why callers assert the focal length
        // first.
        sensorWidth = std::nextafter(sensorWidth, camera.focalLength() < focalLength ? 1.0 : 0.0);
    }
    return camera;
}

// The comparison is exact, so the row must hold the negated focal length itself with no rounding
// error. A matrix without columns passes, so the column count needs its own assertion.
void expectThirdRowIsMinusFocalLength(const Points3& r, double focalLength) {
    for (Eigen::Index k = 0; k < r.cols(); ++k) {
        EXPECT_EQ(r(2, k), -focalLength) << "column " << k;
    }
}

// Argument-dependent lookup searches the namespace of VertexSource, not this unnamed one, so the
// templates behind EXPECT_EQ would not find this operator. The tests therefore write the
// comparison inside EXPECT_TRUE.
bool operator==(const VertexSource& a, const VertexSource& b) {
    return a.index == b.index && a.isVertex == b.isVertex;
}

TEST(GeoCamera, NewCameraIsEmptyAndLooksAlongTheMounting) {
    const GeoCamera camera;
    EXPECT_EQ(camera.imageWidth(), 0);
    EXPECT_EQ(camera.imageHeight(), 0);
    EXPECT_EQ(camera.sensorWidth(), 0.0);
    EXPECT_EQ(camera.sensorHeight(), 0.0);
    EXPECT_EQ(camera.focalLength(), 0.0);
    EXPECT_TRUE(camera.cameraToNed() == qvar::spatial::mountMatrix(1));
}

TEST(GeoCamera, AngleOfViewSetsTheFocalLength) {
    GeoCamera camera = fullFrameCamera();
    EXPECT_NEAR(camera.focalLength(), 0.0311769, 1e-7);
}

TEST(GeoCamera, UpdateTakesPositionGroundHeightAndFocalLength) {
    GeoCamera camera;
    camera.setSensorWidth(0.006);
    GeoInfo geo = straightDown(1.0);
    geo[qvar::kGroundHeight] = 12.0;
    camera.update(geo);
    // Doubles near 0.0055 are about 8.7e-19 apart, so this tolerance allows roughly eleven ulps.
    EXPECT_NEAR(camera.focalLength(), 0.003 / std::tan(0.5), 1e-17);
    EXPECT_NEAR(camera.focalLength(), 0.0054915, 1e-7);
    EXPECT_EQ(camera.latitude(), kLatitude);
    EXPECT_EQ(camera.longitude(), kLongitude);
    EXPECT_EQ(camera.altitude(), 150.0);
    EXPECT_EQ(camera.groundHeight(), 12.0);
}

TEST(GeoCamera, FieldOfViewPassesThroughDegreesLikeTheSettingsAngle) {
    // At 0.4 rad the round trip through degrees is not exact: the focal length
    // is the one of the angle of view 0.4 * 57.29577951308232 degrees, not
    // the one of tan(0.2).
    GeoCamera camera = fullFrameCamera();
    camera.update(straightDown(0.4));
    // Guards the premise: if both formulas rounded to the same double, the test could not tell the
    // two computations apart.
    ASSERT_NE(0.018 / std::tan(0.2), 0.018 / std::tan(0.4 * 57.29577951308232 * 0.5 * 0.017453292519943295));
    GeoCamera settings = fullFrameCamera();
    settings.setAngleOfView(0.4 * 57.29577951308232);
    EXPECT_EQ(camera.focalLength(), settings.focalLength());
    EXPECT_NE(camera.focalLength(), 0.018 / std::tan(0.2));
}

TEST(GeoCamera, UpdateSetsPlatformAndGimbalAttitudes) {
    GeoCamera camera;
    GeoInfo geo = straightDown();
    geo[qvar::kYaw] = 0.7;
    geo[qvar::kPitch] = 0.05;
    geo[qvar::kRoll] = -0.1;
    geo[qvar::kGimbalYaw] = -0.3;
    geo[qvar::kGimbalRoll] = 0.2;
    camera.update(geo);
    // Read from right to left: the mounting is applied first, then the gimbal's rotation, then the
    // platform's. The angles go in as yaw, pitch, roll, and their values all differ, so a swapped
    // pair would show.
    const Eigen::Matrix3d expected = qvar::spatial::rotationFromAngles(0.7, 0.05, -0.1) *
                                     qvar::spatial::rotationFromAngles(-0.3, -kPi / 2, 0.2) *
                                     qvar::spatial::mountMatrix(1);
    EXPECT_LT((camera.cameraToNed() - expected).cwiseAbs().maxCoeff(), 1e-15);
}

TEST(GeoCamera, CopiesShareOneStateAndDeepCopiesDoNot) {
    GeoCamera camera = fullFrameCamera();
    GeoCamera copy = camera;
    // Taken before the update, so it must keep the width of 1920, the mounting attitude and the
    // NaN altitude of a camera that has not been updated.
    const GeoCamera independent = camera.deepCopy();
    copy.update(straightDown());
    copy.setImageWidth(640);
    EXPECT_EQ(camera.imageWidth(), 640);
    EXPECT_EQ(camera.altitude(), 150.0);
    EXPECT_TRUE(camera.cameraToNed() == copy.cameraToNed());
    EXPECT_EQ(independent.imageWidth(), 1920);
    EXPECT_TRUE(std::isnan(independent.altitude()));
    EXPECT_TRUE(independent.cameraToNed() == qvar::spatial::mountMatrix(1));
}

struct OffNadirCase {
    double platformRoll;
    double gimbalYaw;
    double gimbalPitch;
    double expected;
};

// GoogleTest finds this by argument-dependent lookup and prints the pose in failure messages
// instead of the raw bytes of the struct.
void PrintTo(const OffNadirCase& c, std::ostream* os) {
    *os << "roll " << c.platformRoll << " gimbal yaw " << c.gimbalYaw << " gimbal pitch "
        << c.gimbalPitch;
}

class OffNadirAngle : public ::testing::TestWithParam<OffNadirCase> {};

TEST_P(OffNadirAngle, IsTheAngleBetweenOpticalAxisAndVertical) {
    const OffNadirCase c = GetParam();
    GeoCamera camera;
    GeoInfo geo{};
    // Yaw turns the camera about the vertical, so a nonzero heading must leave the angle
    // unchanged.
    geo[qvar::kYaw] = 1.3;
    geo[qvar::kRoll] = c.platformRoll;
    geo[qvar::kGimbalYaw] = c.gimbalYaw;
    geo[qvar::kGimbalPitch] = c.gimbalPitch;
    camera.update(geo);
    EXPECT_NEAR(camera.offNadirAngle(), c.expected, 1e-7);
}

// With a level platform the expected angle is gimbal pitch + pi/2: a pitch of -pi/3 gives pi/6,
// and pi/4 gives 3*pi/4, so an axis above the horizon yields more than pi/2 rather than being
// folded back.
INSTANTIATE_TEST_SUITE_P(
    Poses, OffNadirAngle,
    ::testing::Values(OffNadirCase{0.0, 0.0, -kPi / 2, 0.0}, OffNadirCase{0.0, 0.0, 0.0, kPi / 2},
                      OffNadirCase{0.0, 0.0, -kPi / 3, kPi / 6},
                      OffNadirCase{0.0, 1.0, -kPi / 3, kPi / 6},
                      // A roll of the level aircraft tilts the downward axis sideways.
                      OffNadirCase{0.2, 0.0, -kPi / 2, 0.2},
                      OffNadirCase{0.0, 0.0, kPi / 4, 3 * kPi / 4}));

// The first column is the image centre and the other four are the corners. The first row spans
// half the sensor height, 0.012, and the second half the width, 0.018.
TEST(GeoCamera, ReferencePointsOfTypeOneSpanTheSensor) {
    GeoCamera camera = fullFrameCamera();
    const qvar::motion::ReferencePoints r = camera.referencePoints();
    qvar::motion::ReferencePoints expected;
    expected << 0.0, -0.012, -0.012, 0.012, 0.012,
                0.0, 0.018, -0.018, -0.018, 0.018,
                1.0, 1.0, 1.0, 1.0, 1.0;
    EXPECT_TRUE(r == expected);

    // A new camera has focal length 0, and its third row starts with NaN instead of 1.
    GeoCamera blind;
    EXPECT_TRUE(std::isnan(blind.referencePoints()(2, 0)));
}

TEST(ImageToGround, StraightDownRayMeetsTheGroundBelowTheCamera) {
    GeoCamera camera = fullFrameCamera();
    camera.update(straightDown());
    Points3 rays(3, 1);
    rays << 0.0, 0.0, -camera.focalLength();
    const Points3 ground = camera.imageToGround(rays);
    EXPECT_NEAR(ground(0, 0), kLatitude, 1e-12);
    EXPECT_NEAR(ground(1, 0), kLongitude, 1e-12);
    // The ray stops on a plane 50 m above the ground height, not on the ground itself: 0 + 50
    // here, and 20 + 50 = 70 in the next test.
    EXPECT_NEAR(ground(2, 0), 50.0, 1e-12);
}

TEST(ImageToGround, RayAboveTheHorizonGivesNotANumberInItsOwnColumn) {
    GeoCamera camera = fullFrameCamera();
    GeoInfo geo = straightDown();
    geo[qvar::kGroundHeight] = 20.0;
    geo[qvar::kGimbalPitch] = -0.3;  // 17 degrees below the horizon, looking north
    camera.update(geo);
    const double f = camera.focalLength();
    // The outer rays deviate from the axis by atan(0.02 / 0.0312), about 0.57 rad. Added to the
    // pitch of -0.3 this gives 0.27 rad above the horizon for column 1 and 0.87 rad below it for
    // column 2.
    Points3 rays(3, 3);
    // Optical axis; a ray towards the top of the image, above the horizon;
    // a ray towards the bottom of the image, steeply down.
    rays << 0.0, 0.02, -0.02,
            0.0, 0.0, 0.0,
            -f, -f, -f;
    const Points3 ground = camera.imageToGround(rays);
    EXPECT_TRUE(std::isnan(ground(0, 1)) && std::isnan(ground(1, 1)) && std::isnan(ground(2, 1)));
    for (Eigen::Index k : {0, 2}) {
        EXPECT_NEAR(ground(2, k), 70.0, 1e-9);
        EXPECT_GT(ground(0, k), kLatitude);  // north of the camera
        EXPECT_NEAR(ground(1, k), kLongitude, 1e-12);
    }
    // The steeper ray lands closer: 80 m below the camera at 17 degrees.
    const Points3 local = qvar::spatial::geodeticToNed(camera.position(), Ellipsoid{}, ground.col(0));
    // The camera at 150 m is 80 m above the 70 m plane, so the axis meets it about 259 m to the
    // north.
    EXPECT_NEAR(local(0, 0), 80.0 / std::tan(0.3), 1e-6);
    const Points3 nearer = qvar::spatial::geodeticToNed(camera.position(), Ellipsoid{}, ground.col(2));
    EXPECT_LT(nearer(0, 0), local(0, 0));
}

TEST(GroundToImage, PointsBelowTheCameraLandOnTheImagePlane) {
    GeoCamera camera = fullFrameCamera();
    camera.update(straightDown());
    const double f = camera.focalLength();
    const Points3 below = pointAt(camera, 0.0, 0.0, 150.0);
    const Points3 north = pointAt(camera, 100.0, 0.0, 150.0);
    const Points3 east = pointAt(camera, 0.0, 100.0, 150.0);
    Points3 points(3, 3);
    points << below, north, east;
    const Points3 r = camera.groundToImage(points);
    ASSERT_EQ(r.cols(), 3);
    EXPECT_NEAR(r(0, 0), 0.0, 1e-15);
    EXPECT_NEAR(r(1, 0), 0.0, 1e-15);
    // North is at the top of the image (+x), east to the right (-y).
    EXPECT_NEAR(r(0, 1), f * 100.0 / 150.0, 1e-12);
    EXPECT_NEAR(r(0, 1), 0.0207846, 1e-7);
    EXPECT_NEAR(r(1, 1), 0.0, 1e-12);
    EXPECT_NEAR(r(0, 2), 0.0, 1e-12);
    EXPECT_NEAR(r(1, 2), -f * 100.0 / 150.0, 1e-12);
    expectThirdRowIsMinusFocalLength(r, f);
    expectThirdRowIsMinusFocalLength(camera.groundToImageUnclipped(points), f);
}

TEST(GroundToImage, NearPlaneThroughTheGroundReferenceKeepsNoVertex) {
    // f = 0.005 m puts the near plane 0.5 / f = 100 m below the camera, where
    // the optical axis meets the plane 50 m above the ground.
    GeoCamera camera = cameraWithFocalLength(0.005);
    // The case depends on exact equality. With a slightly different focal length the reference
    // point would fall to one side of the near plane instead of on it.
    ASSERT_EQ(camera.focalLength(), 0.005);
    Points3 line(3, 2);
    line << pointAt(camera, 0.0, 0.0, 150.0), pointAt(camera, 30.0, -20.0, 150.0);
    EXPECT_EQ(camera.groundToImage(line).cols(), 0);
    // Without clipping both vertices stay, and no crossing is added because they lie on the same
    // side of the plane.
    EXPECT_EQ(camera.groundToImageUnclipped(line).cols(), 2);
}

TEST(GroundToImage, NearPlaneBelowTheGroundKeepsGroundVertices) {
    // f = 0.003 m puts the near plane 167 m below the camera, beyond the
    // ground; ground vertices lie on the same side as the reference point.
    GeoCamera camera = cameraWithFocalLength(0.003);
    ASSERT_EQ(camera.focalLength(), 0.003);
    Points3 line(3, 2);
    line << pointAt(camera, 0.0, 0.0, 150.0), pointAt(camera, 30.0, -20.0, 150.0);
    const Points3 r = camera.groundToImage(line);
    ASSERT_EQ(r.cols(), 2);
    EXPECT_NEAR(r(0, 1), 0.003 * 30.0 / 150.0, 1e-12);
    // The point lies 20 m west, and west is +y in the image, so the value is positive: 0.0004.
    EXPECT_NEAR(r(1, 1), 0.003 * 20.0 / 150.0, 1e-12);
}

// A line from a point above the camera (behind the near plane once moved onto
// the line of sight) to a point on the ground below.
class NearPlaneCrossing : public ::testing::Test {
protected:
    void SetUp() override {
        camera = fullFrameCamera();
        // Must come before the line is built, because pointAt reads the position that update sets.
        camera.update(straightDown());
        line = joined(pointAt(camera, 40.0, 10.0, -50.0), pointAt(camera, 20.0, -30.0, 150.0));
    }

    // Image-plane point of the place where the segment between the two
    // vertices, moved onto their lines of sight (depth -150 and 150), crosses
    // the horizontal near plane 0.5 / f below the camera.
    Eigen::Vector2d expectedCrossing() const {
        const double f = camera.focalLength();
        // Scaling by 3 gives (120, 30, -150). The image point is unchanged because the ratios to
        // depth stay the same, but the segment now meets the near plane elsewhere: about 64.7 m
        // north, against 33.4 m without the scaling.
        const Eigen::Vector3d a = Eigen::Vector3d(40.0, 10.0, -50.0) * (150.0 / 50.0);
        const Eigen::Vector3d b(20.0, -30.0, 150.0);
        const double planeDepth = 0.5 / f;
        // Linear interpolation on depth: with the plane at 16.04 m the fraction is (16.04 + 150) /
        // 300, about 0.553.
        const Eigen::Vector3d x = a + (planeDepth - a(2)) / (b(2) - a(2)) * (b - a);
        return Eigen::Vector2d(f * x(0) / x(2), -f * x(1) / x(2));
    }

    GeoCamera camera;
    Points3 line;
};

TEST_F(NearPlaneCrossing, ClippedLineStartsAtTheCrossingAndRecordsSources) {
    // Recording and arming are separate switches, and sources are stored only when both are on. A
    // clipped projection uses up the arming, so each one to be recorded has to be armed again.
    camera.setSourceRecording(true);
    camera.clearSources();
    camera.armSources(true);
    const Points3 r = camera.groundToImage(line);
    const double f = camera.focalLength();
    ASSERT_EQ(r.cols(), 2);
    EXPECT_NEAR(r(0, 0), expectedCrossing()(0), 1e-9);
    EXPECT_NEAR(r(1, 0), expectedCrossing()(1), 1e-9);
    EXPECT_NEAR(r(0, 1), f * 20.0 / 150.0, 1e-12);
    EXPECT_NEAR(r(1, 1), f * 30.0 / 150.0, 1e-12);
    expectThirdRowIsMinusFocalLength(r, f);

    const std::vector<VertexSource> sources = camera.copySources();
    ASSERT_EQ(sources.size(), 2u);
    // A crossing carries the index of the vertex that ends its segment, with isVertex false. The
    // surviving vertex 1 therefore shares its index, and only the flag separates the two.
    EXPECT_TRUE(sources[0] == (VertexSource{1, false}));
    EXPECT_TRUE(sources[1] == (VertexSource{1, true}));
    EXPECT_FALSE(camera.georeference().sourcesArmed());

    // Disarmed: a second projection adds nothing.
    EXPECT_EQ(camera.groundToImage(line).cols(), 2);
    EXPECT_EQ(camera.copySources().size(), 2u);
}

TEST_F(NearPlaneCrossing, UnclippedLineKeepsTheVertexBehindAndTheCrossing) {
    camera.setSourceRecording(true);
    camera.armSources(true);
    const Points3 r = camera.groundToImageUnclipped(line);
    const double f = camera.focalLength();
    ASSERT_EQ(r.cols(), 3);
    // The vertex above the camera lands mirrored through the image centre.
    EXPECT_NEAR(r(0, 0), -f * 40.0 / 50.0, 1e-12);
    EXPECT_NEAR(r(1, 0), f * 10.0 / 50.0, 1e-12);
    EXPECT_NEAR(r(0, 1), expectedCrossing()(0), 1e-9);
    EXPECT_NEAR(r(1, 1), expectedCrossing()(1), 1e-9);
    EXPECT_NEAR(r(0, 2), f * 20.0 / 150.0, 1e-12);
    expectThirdRowIsMinusFocalLength(r, f);
    // The unclipped projection neither records sources nor uses up the arming, so it can run
    // between arming and the clipped call.
    EXPECT_TRUE(camera.copySources().empty());
    EXPECT_TRUE(camera.georeference().sourcesArmed());
}

TEST_F(NearPlaneCrossing, ReversedLineEndsAtTheCrossing) {
    const Points3 reversed = joined(line.col(1), line.col(0));
    camera.setSourceRecording(true);
    camera.armSources(true);
    const Points3 r = camera.groundToImage(reversed);
    ASSERT_EQ(r.cols(), 2);
    EXPECT_NEAR(r(0, 1), expectedCrossing()(0), 1e-9);
    const std::vector<VertexSource> sources = camera.copySources();
    ASSERT_EQ(sources.size(), 2u);
    EXPECT_TRUE(sources[0] == (VertexSource{0, true}));
    // The crossing still refers to vertex 1, the end of its segment, although that vertex itself
    // was clipped away.
    EXPECT_TRUE(sources[1] == (VertexSource{1, false}));
}

TEST_F(NearPlaneCrossing, NothingIsRecordedWhileRecordingIsOff) {
    camera.armSources(true);
    EXPECT_EQ(camera.groundToImage(line).cols(), 2);
    EXPECT_TRUE(camera.copySources().empty());
    // The projection clears the arming even when recording is off, so it cannot carry over to a
    // later call.
    EXPECT_FALSE(camera.georeference().sourcesArmed());
}

TEST(GroundToImage, EmptyInputGivesEmptyResultAndDisarms) {
    GeoCamera camera = fullFrameCamera();
    camera.update(straightDown());
    camera.setSourceRecording(true);
    camera.armSources(true);
    // Empty input still counts as the armed projection, and the result keeps its three rows so
    // that callers can index or join it as usual.
    const Points3 r = camera.groundToImage(Points3(3, 0));
    EXPECT_EQ(r.rows(), 3);
    EXPECT_EQ(r.cols(), 0);
    EXPECT_FALSE(camera.georeference().sourcesArmed());
    EXPECT_EQ(camera.groundToImageUnclipped(Points3(3, 0)).cols(), 0);
}

TEST(GroundToImage, AxisAboveTheHorizonKeepsOnlyCrossings) {
    GeoCamera camera = fullFrameCamera();
    GeoInfo geo = straightDown();
    geo[qvar::kGimbalPitch] = 0.2;  // looking above the horizon
    camera.update(geo);
    // Measured along the optical axis, the ends lie about 226 m behind the camera and 362 m ahead
    // of it. Both vertices are dropped, and the single column left is the crossing between them.
    const Points3 line =
        joined(pointAt(camera, -200.0, 0.0, 150.0), pointAt(camera, 400.0, 0.0, 150.0));
    const Points3 r = camera.groundToImage(line);
    ASSERT_EQ(r.cols(), 1);
    expectThirdRowIsMinusFocalLength(r, camera.focalLength());
}

// ---------------------------------------------------------------------------
// The curved Earth, against a straight ray in Earth-centred coordinates.

using qvar::spatial::EarthModel;

constexpr double kGroundHeight = 600.0;
// 1,500 m above the ground surface (the plane 50 m above the ground height).
constexpr double kAltitude = kGroundHeight + 50.0 + 1500.0;

GeoInfo lookingAt(double depressionDeg, double azimuthDeg, double fieldOfViewDeg) {
    GeoInfo geo{};
    geo[qvar::kLatitude] = kLatitude;
    geo[qvar::kLongitude] = kLongitude;
    geo[qvar::kAltitude] = kAltitude;
    geo[qvar::kGroundHeight] = kGroundHeight;
    geo[qvar::kYaw] = azimuthDeg * qvar::spatial::kDegToRad;
    geo[qvar::kGimbalPitch] = -depressionDeg * qvar::spatial::kDegToRad;
    geo[qvar::kFieldOfView] = fieldOfViewDeg * qvar::spatial::kDegToRad;
    return geo;
}

GeoCamera curvedCamera(EarthModel earth, double angleOfView) {
    GeoCamera camera = fullFrameCamera();
    camera.setAngleOfView(angleOfView);
    camera.setEarthModel(earth);
    return camera;
}

// The true ground point of a camera-frame ray: the straight ray from PROJ's
// Earth-centred camera position to the first point at the plane's height.
bool trueGroundPoint(const GeoCamera& camera, const Eigen::Vector3d& cameraRay, Eigen::Vector3d& ecef) {
    const Eigen::Vector3d origin = earthtruth::toEcef(camera.latitude(), camera.longitude(), camera.altitude());
    const Eigen::Vector3d direction =
        earthtruth::nedAxes(camera.latitude(), camera.longitude()).transpose() * (camera.cameraToNed() * cameraRay);
    return earthtruth::firstPointAtHeight(origin, direction, camera.groundHeight() + 50.0, ecef);
}

Eigen::Vector3d ecefOf(const Points3& geodetic, Eigen::Index k) {
    return earthtruth::toEcef(geodetic(0, k), geodetic(1, k), geodetic(2, k));
}

struct RangeCase {
    double depressionDeg;
    double minimumRange;  ///< metres: the case reaches at least this far
};

std::ostream& operator<<(std::ostream& out, const RangeCase& c) {
    return out << "depression " << c.depressionDeg << " beyond " << c.minimumRange << " m";
}

class CurvedPixelToGround : public ::testing::TestWithParam<RangeCase> {};

// Every ray of the frame's centre and of points towards its corners lands
// within 5 cm of the rigorous ray's ground point; the flat local frame's
// error at the same rays grows with the range.
TEST_P(CurvedPixelToGround, LandsOnTheStraightRaysGroundPoint) {
    const RangeCase c = GetParam();
    GeoCamera camera = curvedCamera(EarthModel::kEllipsoid, 60.0);
    camera.update(lookingAt(c.depressionDeg, 37.0, 10.0));
    GeoCamera flat = curvedCamera(EarthModel::kFlat, 60.0);
    flat.update(lookingAt(c.depressionDeg, 37.0, 10.0));
    const double f = camera.focalLength();
    Points3 rays(3, 3);
    // The centre, and two rays a little below it (the camera's -x is the
    // image's bottom), to either side.
    rays << 0.0, -0.01 * f, -0.005 * f,
            0.0, -0.02 * f, 0.03 * f,
            -f, -f, -f;
    const Points3 ground = camera.imageToGround(rays);
    const Points3 flatGround = flat.imageToGround(rays);
    for (Eigen::Index k = 0; k < rays.cols(); ++k) {
        SCOPED_TRACE(k);
        Eigen::Vector3d truth;
        ASSERT_TRUE(trueGroundPoint(camera, rays.col(k), truth));
        const Eigen::Vector3d origin = earthtruth::toEcef(kLatitude, kLongitude, kAltitude);
        const double range = (truth - origin).norm();
        if (k == 0) {
            EXPECT_GT(range, c.minimumRange);
        }
        EXPECT_NEAR(ground(2, k), kGroundHeight + 50.0, 1e-5);
        EXPECT_LT((ecefOf(ground, k) - truth).norm(), 0.05) << "range " << range;
        if (range > 10000.0) {
            EXPECT_GT((ecefOf(flatGround, k) - truth).norm(), 10.0) << "range " << range;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Ranges, CurvedPixelToGround,
                         ::testing::Values(RangeCase{60.0, 800.0}, RangeCase{15.0, 5000.0},
                                           RangeCase{7.8, 10000.0}, RangeCase{4.9, 17000.0},
                                           RangeCase{2.99, 29500.0}, RangeCase{1.45, 60000.0}));

// The true horizon lies about 1.24 degrees below the horizontal 1,500 m up:
// rays above it meet nothing (the flat frame finds ground tens to hundreds of
// kilometres away for them), rays below it meet the surface.
TEST(CurvedPixelToGround, RaysAboveTheTrueHorizonMeetNothing) {
    Points3 ray(3, 1);
    for (const double depression : {0.2, 0.7, 1.2}) {
        SCOPED_TRACE(depression);
        GeoCamera camera = curvedCamera(EarthModel::kEllipsoid, 60.0);
        camera.update(lookingAt(depression, 125.0, 10.0));
        ray << 0.0, 0.0, -camera.focalLength();
        const Points3 ground = camera.imageToGround(ray);
        EXPECT_TRUE(std::isnan(ground(0, 0)) && std::isnan(ground(1, 0)) && std::isnan(ground(2, 0)));
        GeoCamera flat = curvedCamera(EarthModel::kFlat, 60.0);
        flat.update(lookingAt(depression, 125.0, 10.0));
        const Points3 flatGround = flat.imageToGround(ray);
        EXPECT_TRUE(flatGround.allFinite());
    }
    GeoCamera camera = curvedCamera(EarthModel::kEllipsoid, 60.0);
    camera.update(lookingAt(1.3, 125.0, 10.0));
    ray << 0.0, 0.0, -camera.focalLength();
    EXPECT_TRUE(camera.imageToGround(ray).allFinite());
}

// A camera below the surface meets nothing on it.
TEST(CurvedPixelToGround, CameraBelowTheSurfaceMeetsNothing) {
    GeoCamera camera = curvedCamera(EarthModel::kEllipsoid, 60.0);
    GeoInfo geo = lookingAt(45.0, 0.0, 10.0);
    geo[qvar::kAltitude] = kGroundHeight + 20.0;
    camera.update(geo);
    Points3 ray(3, 1);
    ray << 0.0, 0.0, -camera.focalLength();
    EXPECT_TRUE(camera.imageToGround(ray).hasNaN());
}

// The unrounded pixel of an image-plane point of `camera`'s frame.
Eigen::Vector2d pixelOf(const GeoCamera& camera, double x, double y) {
    const Eigen::Matrix3d inverse = qvar::spatial::inverseCalibration(
        qvar::spatial::imageCalibration(camera.referencePoints(), camera.imageWidth(), camera.imageHeight()));
    return qvar::spatial::imagePlaneToPixelCoordinates(inverse, x, y);
}

// The true pixel of an Earth-centred point: its straight line from the
// camera in the camera frame, through the pinhole.
Eigen::Vector2d truePixel(const GeoCamera& camera, const Eigen::Vector3d& ecef) {
    const Eigen::Vector3d origin = earthtruth::toEcef(camera.latitude(), camera.longitude(), camera.altitude());
    const Eigen::Vector3d local = earthtruth::nedAxes(camera.latitude(), camera.longitude()) * (ecef - origin);
    const Eigen::Vector3d c = camera.cameraToNed().transpose() * local;
    const double f = camera.focalLength();
    return pixelOf(camera, -f * c.x() / c.z(), -f * c.y() / c.z());
}

// A zoomed camera (3 degrees) aimed at ground 10.7 km away: the points
// around the aim point are drawn within 0.05 pixel of their true pixels,
// where the flat frame is pixels off.
TEST(CurvedGroundToImage, ZoomedViewAtLongRangeHitsTheTruePixels) {
    const double fieldOfView = 3.0;
    // The aim point: 10.7 km along the ground to the north-east, on the
    // surface.
    const double groundLevel = kGroundHeight + 50.0;
    const Eigen::Vector3d aim(kLatitude + 10700.0 * std::cos(0.7) / 111200.0,
                              kLongitude + 10700.0 * std::sin(0.7) / (111200.0 * std::cos(kLatitude * qvar::spatial::kDegToRad)),
                              groundLevel);
    const Eigen::Vector3d origin = earthtruth::toEcef(kLatitude, kLongitude, kAltitude);
    const Eigen::Vector3d local =
        earthtruth::nedAxes(kLatitude, kLongitude) * (earthtruth::toEcef(aim(0), aim(1), aim(2)) - origin);
    ASSERT_GT(local.head<2>().norm(), 10600.0);
    const double depression = std::atan2(local.z(), local.head<2>().norm()) / qvar::spatial::kDegToRad;
    const double azimuth = std::atan2(local.y(), local.x()) / qvar::spatial::kDegToRad;
    GeoCamera camera = curvedCamera(EarthModel::kEllipsoid, fieldOfView);
    camera.update(lookingAt(depression, azimuth, fieldOfView));
    GeoCamera flat = curvedCamera(EarthModel::kFlat, fieldOfView);
    flat.update(lookingAt(depression, azimuth, fieldOfView));

    Points3 points(3, 5);
    points << aim(0), aim(0) + 0.002, aim(0) - 0.0015, aim(0) + 0.001, aim(0) - 0.001,
              aim(1), aim(1) - 0.001, aim(1) + 0.002, aim(1) + 0.003, aim(1) - 0.0025,
              aim(2), aim(2) + 40.0, aim(2) - 25.0, aim(2) + 120.0, aim(2);
    const Points3 image = camera.groundToImageUnclipped(points);
    const Points3 flatImage = flat.groundToImageUnclipped(points);
    ASSERT_EQ(image.cols(), points.cols());
    double worstFlat = 0.0;
    for (Eigen::Index k = 0; k < points.cols(); ++k) {
        SCOPED_TRACE(k);
        const Eigen::Vector2d truth = truePixel(camera, ecefOf(points, k));
        EXPECT_GE(truth.x(), 0.0);
        EXPECT_LE(truth.x(), 1920.0);
        EXPECT_GE(truth.y(), 0.0);
        EXPECT_LE(truth.y(), 1080.0);
        const Eigen::Vector2d pixel = pixelOf(camera, image(0, k), image(1, k));
        EXPECT_LT((pixel - truth).cwiseAbs().maxCoeff(), 0.05) << pixel.transpose() << " vs " << truth.transpose();
        worstFlat = std::max(worstFlat, (pixelOf(flat, flatImage(0, k), flatImage(1, k)) - truth).norm());
    }
    EXPECT_GT(worstFlat, 5.0);
}

// Pixel to ground and back on the ellipsoid comes back to the pixel.
TEST(CurvedGroundToImage, GroundPointsOfPixelsProjectBackOntoThem) {
    GeoCamera camera = curvedCamera(EarthModel::kEllipsoid, 60.0);
    camera.update(lookingAt(35.0, -80.0, 60.0));
    const Eigen::Matrix3d calibration =
        qvar::spatial::imageCalibration(camera.referencePoints(), camera.imageWidth(), camera.imageHeight());
    Points3 rays(3, 4);
    const double pixels[4][2] = {{960.0, 540.0}, {10.5, 20.0}, {1900.0, 1000.0}, {300.0, 900.0}};
    for (int k = 0; k < 4; ++k) {
        rays.col(k) = qvar::spatial::pixelToCameraRay(calibration, camera.focalLength(), pixels[k][0], pixels[k][1]);
    }
    const Points3 ground = camera.imageToGround(rays);
    ASSERT_TRUE(ground.allFinite());
    const Points3 image = camera.groundToImageUnclipped(ground);
    for (int k = 0; k < 4; ++k) {
        const Eigen::Vector2d pixel = pixelOf(camera, image(0, k), image(1, k));
        EXPECT_NEAR(pixel.x(), pixels[k][0], 1e-4);
        EXPECT_NEAR(pixel.y(), pixels[k][1], 1e-4);
    }
}

// Looking above the true horizon the near plane has no reference point, so
// the clipped projection keeps no vertex (the flat frame still finds one).
TEST(CurvedGroundToImage, OpticalAxisAboveTheTrueHorizonKeepsNoVertex) {
    GeoCamera camera = curvedCamera(EarthModel::kEllipsoid, 60.0);
    camera.update(lookingAt(0.8, 10.0, 60.0));
    EXPECT_TRUE(std::isnan(camera.groundProjection().reference));
    Points3 points(3, 2);
    points << kLatitude + 0.05, kLatitude + 0.06,
              kLongitude + 0.01, kLongitude + 0.01,
              kGroundHeight + 50.0, kGroundHeight + 50.0;
    EXPECT_EQ(camera.groundToImage(points).cols(), 0);
    GeoCamera flat = curvedCamera(EarthModel::kFlat, 60.0);
    flat.update(lookingAt(0.8, 10.0, 60.0));
    EXPECT_EQ(flat.groundToImage(points).cols(), 2);
}

}  // namespace
