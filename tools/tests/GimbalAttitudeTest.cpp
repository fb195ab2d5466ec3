/*
 * Checks the conversion of a gimbal's absolute angles into angles relative to a tilted or turned
 * platform. The rule behind it is that the platform's rotation times the relative gimbal's
 * rotation equals the absolute rotation. Each pair in kPairs is tested twice: once on the matrices
 * alone, and once through encoded telemetry records and a marker engine, which must put the same
 * pixels on the same ground. The remaining tests pin single conversions whose results can be
 * worked out by hand. All angles are in degrees.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "overlay/input/GimbalAttitude.h"
#include "overlay/input/TelemetryEncoding.h"
#include "qv_ar_engine/MarkerEngine.h"
#include "ToolTestSupport.h"

namespace overlay {
namespace {

struct AttitudePair {
    const char* name;
    Attitude platform;
    Attitude absoluteGimbal;
};

// Pairs chosen for the places where angle arithmetic goes wrong. From yaw 179 to -178 is a turn of
// 3 degrees, not -357. At pitch -90 yaw and roll turn about the same axis, so many angle triples
// describe one orientation; that is why the tests compare matrices and ground points, not angles.
// In the last pair yaw and roll agree, so only a relative pitch of -20 - (-12) = -8 remains.
const std::vector<AttitudePair> kPairs = {
    {"LevelNorthPlatform", {0.0, 0.0, 0.0}, {130.6, -26.5, 0.0}},
    {"YawedPlatform", {45.0, 0.0, 0.0}, {130.6, -26.5, 0.0}},
    {"TiltedPlatform", {-170.0, 8.0, -5.5}, {175.0, -45.0, 1.5}},
    {"AcrossTheDateLineOfYaw", {179.0, -3.0, 4.0}, {-178.0, -30.0, 0.0}},
    {"StraightDown", {30.0, 0.0, 0.0}, {30.0, -90.0, 0.0}},
    {"StraightDownFromTiltedPlatform", {30.0, 6.0, -3.0}, {12.0, -90.0, 0.0}},
    {"NearlyStraightDown", {-60.0, 2.0, 1.0}, {100.0, -89.7, 0.0}},
    {"GimbalRaisedAbovePitchedDownPlatform", {10.0, -12.0, 0.0}, {10.0, -20.0, 0.0}},
};

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of AttitudePair;
// failures then print the name instead of raw bytes.
void PrintTo(const AttitudePair& pair, std::ostream* out) { *out << pair.name; }

class GimbalAttitudePairs : public testing::TestWithParam<AttitudePair> {};

TEST_P(GimbalAttitudePairs, PlatformTimesRelativeGimbalIsTheAbsoluteOrientation) {
    const AttitudePair& pair = GetParam();
    const Attitude relative = gimbalRelativeToPlatform(pair.platform, pair.absoluteGimbal);
    // Any orientation also has a second triple with the pitch beyond a quarter turn; the
    // conversion must return the one within it.
    EXPECT_GE(relative.pitch, -90.0);
    EXPECT_LE(relative.pitch, 90.0);
    // The order matters, as rotations do not commute: the platform stands on the left because the
    // gimbal hangs on it.
    const Rotation composed = multiply(rotationFromAttitude(pair.platform), rotationFromAttitude(relative));
    const Rotation absolute = rotationFromAttitude(pair.absoluteGimbal);
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 3; ++column) {
            EXPECT_NEAR(composed[row][column], absolute[row][column], 1e-12) << row << "," << column;
        }
    }
}

// The library composes platform * gimbal * mount from the record's angles:
// the camera of a record with the drone's attitude and the gimbal relative
// to it sees the ground where the camera of a level, north-facing platform
// with the absolute gimbal angles sees it (up to the record's 1e-4 rad steps).
TEST_P(GimbalAttitudePairs, LibraryLocatesPixelsAsWithTheAbsoluteGimbalOnALevelPlatform) {
    const AttitudePair& pair = GetParam();
    const Attitude relative = gimbalRelativeToPlatform(pair.platform, pair.absoluteGimbal);
    TelemetryValues common{};
    common[kLatitudeField] = 46.12345;
    common[kLongitudeField] = 7.54321;
    common[kAltitudeField] = 1650.2;
    common[kFieldOfViewField] = 73.7;
    common[kGroundHeightField] = 1500.0;

    // No platform angle is set here, which leaves the platform level and facing north, so the
    // absolute angles go straight into the gimbal fields.
    TelemetryValues levelPlatform = common;
    levelPlatform[kGimbalYawField] = pair.absoluteGimbal.yaw;
    levelPlatform[kGimbalPitchField] = pair.absoluteGimbal.pitch;
    levelPlatform[kGimbalRollField] = pair.absoluteGimbal.roll;

    TelemetryValues dronePlatform = common;
    dronePlatform[kYawField] = pair.platform.yaw;
    dronePlatform[kPitchField] = pair.platform.pitch;
    dronePlatform[kRollField] = pair.platform.roll;
    dronePlatform[kGimbalYawField] = relative.yaw;
    dronePlatform[kGimbalPitchField] = relative.pitch;
    dronePlatform[kGimbalRollField] = relative.roll;

    const int width = 1920;
    const int height = 1080;
    const std::vector<cv::Point> pixels = {{959, 539}, {100, 900}, {1800, 1000}, {960, 1079}, {0, 700}};
    auto locate = [&](const TelemetryValues& values) {
        // A new engine per record: its filters pass the first samples through.
        const auto engine = qvmarker::createMarkerEngine(tooltest::samplePath("camera.xml"));
        const qvar::TelemetryRecord record = encodeTelemetry(values);
        std::vector<qvar::Vertex3> positions;
        for (const cv::Point& pixel : pixels) {
            qvar::Vertex3 position{};
            engine->locatePixel(nullptr, width, height, record, pixel, position);
            positions.push_back(position);
        }
        return positions;
    };
    const auto expected = locate(levelPlatform);
    const auto actual = locate(dronePlatform);
    constexpr double kMetresPerDegreeLatitude = 111'200.0;
    const double metresPerDegreeLongitude = kMetresPerDegreeLatitude * std::cos(46.12345 * M_PI / 180.0);
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        // Where the reference has no position the other record must have none either. This needs
        // its own branch, since a NaN distance would fail the comparison below.
        if (std::isnan(expected[i].x)) {
            EXPECT_TRUE(std::isnan(actual[i].x)) << "pixel " << i;
            continue;
        }
        const double north = (actual[i].y - expected[i].y) * kMetresPerDegreeLatitude;
        const double east = (actual[i].x - expected[i].x) * metresPerDegreeLongitude;
        // Half a metre leaves room for the record's angle steps: 1e-4 rad is 0.1 m at a distance
        // of 1000 m, and more where the ray meets the ground at a shallow angle.
        EXPECT_LT(std::hypot(north, east), 0.5) << "pixel " << i << " lies " << north << " m north, " << east
                                                << " m east of where the level platform sees it";
    }
}

INSTANTIATE_TEST_SUITE_P(Attitudes, GimbalAttitudePairs, testing::ValuesIn(kPairs),
                         [](const testing::TestParamInfo<AttitudePair>& info) { return std::string(info.param.name); });

TEST(GimbalAttitude, LevelNorthPlatformLeavesTheGimbalAnglesAsTheyAre) {
    const Attitude relative = gimbalRelativeToPlatform({0.0, 0.0, 0.0}, {130.6, -26.5, 2.0});
    EXPECT_NEAR(relative.yaw, 130.6, 1e-9);
    EXPECT_NEAR(relative.pitch, -26.5, 1e-9);
    EXPECT_NEAR(relative.roll, 2.0, 1e-9);
}

TEST(GimbalAttitude, YawedPlatformSubtractsItsYawAcrossTheHalfTurn) {
    // The plain difference is -170 - 170 = -340, which wraps to 20.
    const Attitude relative = gimbalRelativeToPlatform({170.0, 0.0, 0.0}, {-170.0, -40.0, 0.0});
    EXPECT_NEAR(relative.yaw, 20.0, 1e-9);
    EXPECT_NEAR(relative.pitch, -40.0, 1e-9);
    EXPECT_NEAR(relative.roll, 0.0, 1e-9);
}

TEST(GimbalAttitude, AnglesComeBackFromTheirRotation) {
    // The pitch lies within a quarter turn and off the poles, so exactly one triple fits and the
    // angles themselves can be compared.
    const Attitude attitude = attitudeFromRotation(rotationFromAttitude({-135.25, 33.5, 178.0}));
    EXPECT_NEAR(attitude.yaw, -135.25, 1e-9);
    EXPECT_NEAR(attitude.pitch, 33.5, 1e-9);
    EXPECT_NEAR(attitude.roll, 178.0, 1e-9);
}

TEST(GimbalAttitude, NorthTurnsEastUnderAQuarterTurnOfYaw) {
    // Column 0 is where the north axis ends up. At yaw 90 it is (0, 1, 0), the east axis, which
    // fixes the sense of positive yaw.
    const Rotation rotation = rotationFromAttitude({90.0, 0.0, 0.0});
    EXPECT_NEAR(rotation[0][0], 0.0, 1e-15);
    EXPECT_NEAR(rotation[1][0], 1.0, 1e-15);
    EXPECT_NEAR(rotation[2][0], 0.0, 1e-15);
}

// The range is (-180, 180]: the lower end maps to the upper one, so a half turn has a single
// value. Likewise 370.5 - 360 = 10.5 and -190 + 360 = 170.
TEST(GimbalAttitude, WrapsIntoTheHalfOpenCircle) {
    EXPECT_DOUBLE_EQ(wrapDegrees(180.0), 180.0);
    EXPECT_DOUBLE_EQ(wrapDegrees(-180.0), 180.0);
    EXPECT_DOUBLE_EQ(wrapDegrees(370.5), 10.5);
    EXPECT_DOUBLE_EQ(wrapDegrees(-190.0), 170.0);
}

}  // namespace
}  // namespace overlay
