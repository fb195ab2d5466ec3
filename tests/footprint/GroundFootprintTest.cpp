#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <ogr_geometry.h>

#include "qv_ar_engine/GroundFootprint.h"
#include "qv_ar_engine/MarkerEngine.h"
#include "spatial/Geodesy.h"
#include "spatial/TerrainTestSupport.h"
#include "support/CameraSettingsFile.h"
#include "support/TelemetryBytes.h"

namespace {

using qvar::FootprintCalculator;
using qvar::FrameFootprint;
using qvar::GroundPoint;
using qvar::RayOutcome;
using qvar::Vertex3;

// Has to equal the default telemetry position, because offsetOf measures from here; a mismatch
// would shift every offset.
constexpr double kLatitude = 47.2685;
constexpr double kLongitude = 11.3935;
// The same sensor as the 36 x 20.25 mm frameSize that settingsFile writes.
constexpr double kSensorWidth = 0.036;     // metres
constexpr double kSensorHeight = 0.02025;  // metres

// Telemetry in the record's integer units; the default: level, 1,050 m above
// a ground height of 400 m (the plane at 450 m), looking straight down with a
// 60 degree field of view.
struct RawTelemetry {
    // Angles are in 1e-4 rad, so a gimbal pitch of -15708 is -1.5708 rad, a quarter turn down from
    // the horizon.
    int16_t yaw = 0;
    int16_t pitch = 0;
    int16_t roll = 0;
    // In 1e-7 degrees: 472685000 is 47.2685, the value of kLatitude.
    int32_t latitude = 472685000;
    int32_t longitude = 113935000;
    // In centimetres: 145000 is 1,450 m, which puts the camera 1,000 m above the plane at 450 m.
    int32_t altitude = 145000;
    uint16_t fieldOfView = 10472;
    int16_t gimbalYaw = 0;
    int16_t gimbalPitch = -15708;
    int16_t gimbalRoll = 0;
    int16_t groundHeight = 400;
};

// A settings file in memory, optionally naming an elevation model.
std::string settingsFile(const std::string& elevation = "") {
    static int counter = 0;
    const std::string path = "/vsimem/footprint_test/camera_" + std::to_string(++counter) + ".xml";
    testsupport::writeMemoryFile(path, testsupport::cameraSettingsText(elevation));
    return path;
}

// North and east (metres) of a vertex from the point below the camera.
Eigen::Vector2d offsetOf(const Vertex3& vertex, double latitude = kLatitude, double longitude = kLongitude,
                         double height = 0.0) {
    const auto origin = qvar::spatial::nedOrigin(Eigen::Vector3d(latitude, longitude, height), {});
    const Eigen::Vector3d offset = qvar::spatial::geodeticToNed(origin, vertex.y, vertex.x, vertex.z);
    return Eigen::Vector2d(offset.x(), offset.y());
}

std::unique_ptr<OGRPolygon> polygonOf(const FrameFootprint& footprint) {
    auto ring = std::make_unique<OGRLinearRing>();
    for (const GroundPoint& vertex : footprint.outline) {
        ring->addPoint(vertex.position.x, vertex.position.y);
    }
    auto polygon = std::make_unique<OGRPolygon>();
    // The polygon takes ownership of the ring, so the unique_ptr has to release it; otherwise it
    // would be freed twice.
    polygon->addRingDirectly(ring.release());
    return polygon;
}

TEST(GroundFootprint, StraightDownOverFlatGroundIsTheSensorsRectangle) {
    FootprintCalculator calculator(settingsFile());
    EXPECT_FALSE(calculator.hasElevationModel());
    const RawTelemetry raw;
    const FrameFootprint footprint = calculator.footprint(1920, 1080, testsupport::encodeTelemetry(raw));
    const int perEdge = FootprintCalculator::kRaysPerEdge;
    // One point per ray around the four edges, plus the first point repeated to close the ring.
    ASSERT_EQ(footprint.outline.size(), static_cast<std::size_t>(4 * perEdge + 1));

    const double height = 1450.0 - 450.0;  // above the plane
    const double fieldOfView = 1.0472;
    // Half the sensor width over the tangent of half the angle: 0.018 / 0.57735 is about 0.0312 m.
    const double focal = kSensorWidth * 0.5 / std::tan(fieldOfView * 0.5);
    const double across = 2.0 * height * std::tan(fieldOfView * 0.5);    // along the image's width
    // With these numbers the rectangle is about 1,154.7 m across and 649.5 m along, the sensor's
    // 16:9 ratio.
    const double along = 2.0 * height * (kSensorHeight * 0.5 / focal);  // along its height
    // Corners in image order: top-left, top-right, bottom-right, bottom-left.
    std::vector<Eigen::Vector2d> corners;
    for (int k = 0; k < 4; ++k) {
        // Corners sit at multiples of perEdge, since each edge contributes perEdge points starting
        // with its corner.
        const GroundPoint& corner = footprint.outline[static_cast<std::size_t>(k * perEdge)];
        EXPECT_EQ(corner.outcome, RayOutcome::kGround);
        EXPECT_FALSE(corner.clipped);
        EXPECT_NEAR(corner.position.z, 450.0, 1e-6);
        corners.push_back(offsetOf(corner.position));
    }
    EXPECT_NEAR((corners[1] - corners[0]).norm(), across, 1e-3 * across);
    EXPECT_NEAR((corners[2] - corners[3]).norm(), across, 1e-3 * across);
    EXPECT_NEAR((corners[3] - corners[0]).norm(), along, 1e-3 * along);
    EXPECT_NEAR((corners[2] - corners[1]).norm(), along, 1e-3 * along);
    // The top of the image looks north, its right side east.
    EXPECT_GT(corners[0].x(), 0.0);
    EXPECT_GT(corners[1].y(), 0.0);
    // Every edge point lies on the rectangle's outline.
    for (const GroundPoint& vertex : footprint.outline) {
        const Eigen::Vector2d offset = offsetOf(vertex.position);
        // Absolute values fold opposite sides together, leaving two distances. The middle of the
        // top edge, about 324.8 m north, gives nearly zero through the first.
        const double fromEdge = std::min(std::fabs(std::fabs(offset.x()) - along / 2),
                                         std::fabs(std::fabs(offset.y()) - across / 2));
        EXPECT_LT(fromEdge, 1e-3 * across);
    }
    EXPECT_EQ(footprint.outline.front().position.x, footprint.outline.back().position.x);
    // The centre lies below the camera.
    EXPECT_EQ(footprint.centre.outcome, RayOutcome::kGround);
    EXPECT_LT(offsetOf(footprint.centre.position).norm(), 1.0);
    EXPECT_TRUE(polygonOf(footprint)->IsValid());
}

struct HorizonCase {
    const char* name;
    int16_t gimbalPitch;  // 1e-4 rad
    int16_t gimbalYaw;
    int16_t roll;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const HorizonCase& testCase, std::ostream* out) { *out << testCase.name; }

class GroundFootprintHorizon : public ::testing::TestWithParam<HorizonCase> {};

TEST_P(GroundFootprintHorizon, GivesAValidPolygonWithinTheMaximumRange) {
    constexpr double kRange = 5000.0;
    FootprintCalculator calculator(settingsFile(), kRange);
    RawTelemetry raw;
    raw.gimbalPitch = GetParam().gimbalPitch;
    raw.gimbalYaw = GetParam().gimbalYaw;
    raw.roll = GetParam().roll;
    const FrameFootprint footprint = calculator.footprint(1920, 1080, testsupport::encodeTelemetry(raw));
    // Four points are the least a closed ring can have: a triangle with its first point repeated.
    // The outline may also hold fewer points than the full set of rays.
    ASSERT_GE(footprint.outline.size(), 4u);
    ASSERT_LE(footprint.outline.size(), static_cast<std::size_t>(4 * FootprintCalculator::kRaysPerEdge + 1));
    int clipped = 0;
    for (const GroundPoint& vertex : footprint.outline) {
        ASSERT_TRUE(std::isfinite(vertex.position.x) && std::isfinite(vertex.position.y) &&
                    std::isfinite(vertex.position.z));
        // The relative slack allows 5 micrometres of rounding at 5,000 m.
        EXPECT_LE(offsetOf(vertex.position).norm(), kRange * (1.0 + 1e-9));
        clipped += vertex.clipped ? 1 : 0;
    }
    // The top of the frame shows the sky.
    EXPECT_GE(clipped, 2);
    // Some points must remain unclipped. Even in the highest pose, 0.1 rad up, the middle of the
    // bottom edge looks about 12 degrees down and meets the plane near 4.6 km, inside the range.
    EXPECT_LT(clipped, static_cast<int>(footprint.outline.size()));
    const auto polygon = polygonOf(footprint);
    EXPECT_TRUE(polygon->IsValid()) << polygon->exportToWkt();
    EXPECT_GT(polygon->get_Area(), 0.0);
}

INSTANTIATE_TEST_SUITE_P(Poses, GroundFootprintHorizon,
                         ::testing::Values(HorizonCase{"LevelCamera", 0, 0, 0},
                                           HorizonCase{"TenDegreesDown", -1745, 0, 0},
                                           HorizonCase{"TurnedAndRolled", -1000, 7000, 1500},
                                           HorizonCase{"SlightlyUp", 1000, -12000, 0}),
                         [](const ::testing::TestParamInfo<HorizonCase>& info) {
                             // GoogleTest builds the test name from this, so case names must be
                             // unique and contain only letters, digits and underscores.
                             return std::string(info.param.name);
                         });

TEST(GroundFootprint, OnAFlatElevationModelEqualsThePlaneAtItsHeight) {
    // A flat model at 450 m, the height of the plane of the default telemetry.
    terraintest::ModelFile model("flat", "EPSG:4326", {11.3, 0.0005, 0.0, 47.35, 0.0, -0.0005}, 400, 400,
                                 [](int, int) { return 450.0; });
    const std::string modelFile = model.path();
    FootprintCalculator onModel(settingsFile("<ElevationModel file=\"" + modelFile + "\" datum=\"EGM96\"/>"));
    // The plane on the curved Earth, which a model always brings.
    FootprintCalculator onPlane(settingsFile("<Earth model=\"ellipsoid\"/>"));
    EXPECT_TRUE(onModel.hasElevationModel());
    RawTelemetry raw;
    raw.gimbalPitch = -11000;
    raw.yaw = 4000;
    const FrameFootprint a = onModel.footprint(1920, 1080, testsupport::encodeTelemetry(raw));
    const FrameFootprint b = onPlane.footprint(1920, 1080, testsupport::encodeTelemetry(raw));
    ASSERT_EQ(a.outline.size(), b.outline.size());
    for (std::size_t i = 0; i < a.outline.size(); ++i) {
        EXPECT_EQ(a.outline[i].outcome, RayOutcome::kGround);
        EXPECT_NEAR(a.outline[i].position.x, b.outline[i].position.x, 1e-9);
        EXPECT_NEAR(a.outline[i].position.y, b.outline[i].position.y, 1e-9);
        EXPECT_NEAR(a.outline[i].position.z, 450.0, 1e-3);
    }
    EXPECT_NEAR(a.centre.position.x, b.centre.position.x, 1e-9);
    EXPECT_NEAR(a.centre.position.y, b.centre.position.y, 1e-9);
}

TEST(GroundFootprint, RaisedGroundShrinksTheFootprint) {
    // Ground at 950 m: half the plane's distance below the camera.
    terraintest::ModelFile model("plateau", "EPSG:4326", {11.3, 0.0005, 0.0, 47.35, 0.0, -0.0005}, 400, 400,
                                 [](int, int) { return 950.0; });
    FootprintCalculator onModel(settingsFile("<ElevationModel file=\"" + model.path() + "\"/>"));
    FootprintCalculator onPlane(settingsFile("<Earth model=\"ellipsoid\"/>"));
    const RawTelemetry raw;
    const FrameFootprint high = onModel.footprint(1920, 1080, testsupport::encodeTelemetry(raw));
    const FrameFootprint low = onPlane.footprint(1920, 1080, testsupport::encodeTelemetry(raw));
    const double highWidth = (offsetOf(high.outline[16].position) - offsetOf(high.outline[0].position)).norm();
    const double lowWidth = (offsetOf(low.outline[16].position) - offsetOf(low.outline[0].position)).norm();
    // On the curved Earth half the depth gives half the width but for the
    // surface's curvature and the offsets' scale at the camera's height.
    EXPECT_NEAR(highWidth / lowWidth, 0.5, 2e-4);
    // The plane raised to the model's height gives the model's footprint.
    RawTelemetry raised;
    raised.groundHeight = 900;
    const FrameFootprint level = onPlane.footprint(1920, 1080, testsupport::encodeTelemetry(raised));
    const double levelWidth = (offsetOf(level.outline[16].position) - offsetOf(level.outline[0].position)).norm();
    EXPECT_NEAR(highWidth, levelWidth, 1e-3);
}

TEST(GroundFootprint, RaysThatLeaveTheModelMeetThePlaneBeyondIt) {
    // A model of 3.3 by 2.3 km around the point below the camera, at 500 m,
    // seen 60 degrees off the vertical: the bottom of the frame meets it
    // about 1 km away, the top looks past its edge (4.3 km) onto the plane at
    // 450 m.
    terraintest::ModelFile model("small", "EPSG:4326", {11.3785, 0.0005, 0.0, 47.2835, 0.0, -0.0005}, 60, 60,
                                 [](int, int) { return 500.0; });
    FootprintCalculator calculator(settingsFile("<ElevationModel file=\"" + model.path() + "\"/>"), 5000.0);
    RawTelemetry raw;
    raw.gimbalPitch = -5236;  // 30 degrees below the horizon
    const FrameFootprint footprint = calculator.footprint(1920, 1080, testsupport::encodeTelemetry(raw));
    ASSERT_FALSE(footprint.outline.empty());
    int onPlane = 0;
    for (const GroundPoint& vertex : footprint.outline) {
        EXPECT_TRUE(std::isfinite(vertex.position.x) && std::isfinite(vertex.position.y));
        EXPECT_LE(offsetOf(vertex.position).norm(), 5000.0 * (1.0 + 1e-9));
        if (vertex.outcome == RayOutcome::kGround && !vertex.clipped && std::fabs(vertex.position.z - 450.0) < 1e-6) {
            ++onPlane;
        }
        EXPECT_NE(vertex.outcome, RayOutcome::kLeavesModel);
    }
    EXPECT_GT(onPlane, 0);
    // The bottom corners meet the model.
    const GroundPoint& bottomRight = footprint.outline[static_cast<std::size_t>(2 * FootprintCalculator::kRaysPerEdge)];
    EXPECT_EQ(bottomRight.outcome, RayOutcome::kGround);
    EXPECT_NEAR(bottomRight.position.z, 500.0, 1e-6);
}

struct PartialModelCase {
    const char* name;
    std::vector<double> transform;
    int cells;
    // Whether cell (column, row) has a height; the heights are those of the plane.
    std::function<bool(int, int)> hasHeight;
};

void PrintTo(const PartialModelCase& c, std::ostream* out) { *out << c.name; }

class GroundFootprintOnPartialModel : public ::testing::TestWithParam<PartialModelCase> {};

// A model at the plane's height that covers only part of the footprint, or
// has holes under it, gives the plane's footprint: the ground beyond it and in
// its holes is the plane's.
TEST_P(GroundFootprintOnPartialModel, GivesThePlanesFootprint) {
    const PartialModelCase& partial = GetParam();
    terraintest::ModelFile model("partial", "EPSG:4326", partial.transform, partial.cells, partial.cells,
                                 [&](int column, int row) { return partial.hasHeight(column, row) ? 450.0 : std::nan(""); });
    FootprintCalculator onModel(settingsFile("<ElevationModel file=\"" + model.path() + "\"/>"));
    FootprintCalculator onPlane(settingsFile("<Earth model=\"ellipsoid\"/>"));
    for (int16_t gimbalPitch : {int16_t(-15708), int16_t(-9000)}) {
        RawTelemetry raw;
        raw.gimbalPitch = gimbalPitch;
        const FrameFootprint expected = onPlane.footprint(1920, 1080, testsupport::encodeTelemetry(raw));
        const FrameFootprint footprint = onModel.footprint(1920, 1080, testsupport::encodeTelemetry(raw));
        ASSERT_EQ(footprint.outline.size(), expected.outline.size()) << gimbalPitch;
        for (std::size_t i = 0; i < expected.outline.size(); ++i) {
            EXPECT_EQ(footprint.outline[i].outcome, RayOutcome::kGround) << i;
            EXPECT_EQ(footprint.outline[i].clipped, expected.outline[i].clipped) << i;
            EXPECT_LT((offsetOf(footprint.outline[i].position) - offsetOf(expected.outline[i].position)).norm(), 0.01)
                << gimbalPitch << " vertex " << i;
            EXPECT_NEAR(footprint.outline[i].position.z, 450.0, 1e-6);
        }
        EXPECT_LT((offsetOf(footprint.centre.position) - offsetOf(expected.centre.position)).norm(), 0.01);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Models, GroundFootprintOnPartialModel,
    ::testing::Values(
        // 200 m around the point below the camera.
        PartialModelCase{"SmallModelUnderTheCamera", {11.3925, 0.00001, 0.0, 47.2695, 0.0, -0.00001}, 200,
                         [](int, int) { return true; }},
        // 6 km, with a hole of 100 m under the camera.
        PartialModelCase{"HoleUnderTheCamera", {11.3535, 0.0002, 0.0, 47.3085, 0.0, -0.0002}, 400,
                         [](int column, int row) {
                             return !(std::abs(column - 200) < 4 && std::abs(row - 200) < 4);
                         }},
        // 6 km, with 40 m holes every 1 km.
        PartialModelCase{"ScatteredHoles", {11.3535, 0.0002, 0.0, 47.3085, 0.0, -0.0002}, 400,
                         [](int column, int row) { return !(column % 60 < 2 && row % 60 < 2); }}),
    [](const ::testing::TestParamInfo<PartialModelCase>& info) { return std::string(info.param.name); });

TEST(GroundFootprint, CameraBelowTheModelHasNoOutline) {
    terraintest::ModelFile model("over", "EPSG:4326", {11.3, 0.0005, 0.0, 47.35, 0.0, -0.0005}, 400, 400,
                                 [](int, int) { return 1500.0; });
    FootprintCalculator calculator(settingsFile("<ElevationModel file=\"" + model.path() + "\"/>"));
    const RawTelemetry raw;  // at 1,450 m
    const FrameFootprint footprint = calculator.footprint(1920, 1080, testsupport::encodeTelemetry(raw));
    EXPECT_TRUE(footprint.outline.empty());
    EXPECT_EQ(footprint.centre.outcome, RayOutcome::kCameraBelowGround);
    EXPECT_TRUE(std::isnan(footprint.centre.position.x) && std::isnan(footprint.centre.position.y));
}

TEST(GroundFootprint, FrameThatShowsOnlySkyHasNoOutline) {
    FootprintCalculator calculator(settingsFile());
    RawTelemetry raw;
    // Half the vertical field is about 18 degrees, so even the bottom edge points some 5 degrees
    // above the horizon.
    raw.gimbalPitch = 4000;  // 23 degrees up, more than half the vertical field of view
    const FrameFootprint footprint = calculator.footprint(1920, 1080, testsupport::encodeTelemetry(raw));
    EXPECT_TRUE(footprint.outline.empty());
    EXPECT_EQ(footprint.centre.outcome, RayOutcome::kNeverDescends);
    // A centre without a ground point is reported as not-a-number, so callers must look at the
    // outcome before using the position.
    EXPECT_TRUE(std::isnan(footprint.centre.position.x));
}

TEST(GroundFootprint, NotANumberTelemetryGivesAnEmptyOutline) {
    FootprintCalculator calculator(settingsFile());
    RawTelemetry raw;
    raw.fieldOfView = 0;  // infinite focal length
    const FrameFootprint footprint = calculator.footprint(1920, 1080, testsupport::encodeTelemetry(raw));
    EXPECT_TRUE(footprint.outline.empty());
    // Which failure outcome applies is left open; only a ground hit is ruled out.
    EXPECT_NE(footprint.centre.outcome, RayOutcome::kGround);
}

TEST(GroundFootprint, MissingElevationModelFailsConstruction) {
    // A configured model that cannot be used must stop construction rather than fall back silently
    // to the flat plane.
    EXPECT_THROW(FootprintCalculator(settingsFile("<ElevationModel file=\"/vsimem/footprint_test/none.tif\"/>")),
                 std::invalid_argument);
    EXPECT_THROW(FootprintCalculator(settingsFile("<ElevationModel file=\"x.tif\" datum=\"NAVD88\"/>")),
                 std::invalid_argument);
}

// ------------------------------------------------------------ wide views

// Whether `point` (north, east) lies inside the closed outline given as
// offsets, by the crossing rule.
bool inside(const std::vector<Eigen::Vector2d>& outline, const Eigen::Vector2d& point) {
    bool in = false;
    for (std::size_t i = 0, j = outline.size() - 1; i < outline.size(); j = i++) {
        const Eigen::Vector2d& a = outline[i];
        const Eigen::Vector2d& b = outline[j];
        if ((a.y() > point.y()) != (b.y() > point.y()) &&
            point.x() < (b.x() - a.x()) * (point.y() - a.y()) / (b.y() - a.y()) + a.x()) {
            in = !in;
        }
    }
    return in;
}

struct WideCase {
    const char* name;
    double fieldOfView;   // degrees
    double altitude;      // metres above the plane
    int16_t gimbalPitch;  // 1e-4 rad
    int16_t gimbalYaw;    // 1e-4 rad
};

void PrintTo(const WideCase& testCase, std::ostream* out) { *out << testCase.name; }

class GroundFootprintWideView : public ::testing::TestWithParam<WideCase> {};

// The border used to be cut by a straight line across the image near the
// horizon; for a wide view that chord passed close to the point below the
// camera: at 144.6 degrees from 11,000 m the outline reached 1,732 m ahead
// while the engine drew ground 2 to 9.5 km ahead inside the frame.
TEST_P(GroundFootprintWideView, HoldsEveryGroundPointTheEngineDrawsInTheFrameWithinTheRange) {
    const WideCase& wide = GetParam();
    const std::string settings = settingsFile();
    FootprintCalculator calculator(settings);
    RawTelemetry raw;
    raw.altitude = static_cast<int32_t>(std::lround((450.0 + wide.altitude) * 100.0));
    raw.fieldOfView = static_cast<uint16_t>(std::lround(wide.fieldOfView * 0.017453292519943295 * 1e4));
    raw.gimbalPitch = wide.gimbalPitch;
    raw.gimbalYaw = wide.gimbalYaw;
    const qvar::TelemetryRecord telemetry = testsupport::encodeTelemetry(raw);
    const FrameFootprint footprint = calculator.footprint(1920, 1080, telemetry);
    ASSERT_GE(footprint.outline.size(), 4u);
    // The range is horizontal in the camera's north/east/down frame.
    const double cameraHeight = raw.altitude * 0.01;
    std::vector<Eigen::Vector2d> outline;
    for (const GroundPoint& vertex : footprint.outline) {
        outline.push_back(offsetOf(vertex.position, kLatitude, kLongitude, cameraHeight));
        EXPECT_LE(outline.back().norm(), FootprintCalculator::kDefaultMaximumRange * (1.0 + 1e-9));
    }
    EXPECT_TRUE(polygonOf(footprint)->IsValid()) << polygonOf(footprint)->exportToWkt();
    // On the plane the outline is convex and runs anticlockwise in (north,
    // east), the way its arcs are laid: no edge turns right (border points
    // along one image edge lie on one line, so a turn may be nothing).
    for (std::size_t k = 0; k + 2 < outline.size(); ++k) {
        const Eigen::Vector2d a = outline[k + 1] - outline[k];
        const Eigen::Vector2d b = outline[k + 2] - outline[k + 1];
        EXPECT_GE(a.x() * b.y() - a.y() * b.x(), -1e-6 * a.norm() * b.norm()) << "at vertex " << k + 1;
    }

    // Ground points on the plane, within the inscribed radius of the range's
    // polygon, on rings every 100 m and every half degree around.
    const double within = FootprintCalculator::kDefaultMaximumRange *
                          std::cos(3.14159265358979323846 / FootprintCalculator::kRangeSides) - 1.0;
    const auto origin = qvar::spatial::nedOrigin(Eigen::Vector3d(kLatitude, kLongitude, cameraHeight), {});
    qvmarker::MarkerPoints markers;
    std::vector<Eigen::Vector2d> offsets;
    for (double radius = 50.0; radius < within; radius += 100.0) {
        for (int step = 0; step < 720; ++step) {
            const double angle = step * 3.14159265358979323846 / 360.0;
            const Eigen::Vector2d offset(radius * std::cos(angle), radius * std::sin(angle));
            const Eigen::Vector3d point = qvar::spatial::nedToGeodetic(origin, offset.x(), offset.y(), 0.0);
            markers.push_back(Vertex3{point.y(), point.x(), 450.0});
            offsets.push_back(offset);
        }
    }
    auto engine = qvmarker::createMarkerEngine(settings);
    qvar::PixelPoints pixels;
    qvar::PixelPolylines linesA;
    qvar::PixelPolylines linesB;
    ASSERT_TRUE(engine->computeMarkers(nullptr, 1920, 1080, telemetry, markers, {}, {}, pixels, linesA, linesB));
    ASSERT_EQ(pixels.size(), markers.size());
    // The optical axis in north/east/down: the gimbal's yaw and pitch on a
    // level platform facing north.
    const double pitch = wide.gimbalPitch * 1e-4;
    const double yaw = wide.gimbalYaw * 1e-4;
    const Eigen::Vector3d axis(std::cos(pitch) * std::cos(yaw), std::cos(pitch) * std::sin(yaw), -std::sin(pitch));
    int drawn = 0;
    double farthest = 0.0;
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        // Inside the frame by a pixel's margin (the border runs through the
        // outer pixels' centres), and in front of the camera: the projection
        // draws points behind it mirrored, which the frame does not show.
        if (pixels[i].x < 1 || pixels[i].x > 1918 || pixels[i].y < 1 || pixels[i].y > 1078 ||
            axis.dot(Eigen::Vector3d(offsets[i].x(), offsets[i].y(), wide.altitude)) <= 0.0) {
            continue;
        }
        ++drawn;
        farthest = std::max(farthest, offsets[i].norm());
        EXPECT_TRUE(inside(outline, offsets[i]))
            << "ground point " << offsets[i].transpose() << " drawn at " << pixels[i] << " lies outside";
    }
    EXPECT_GT(drawn, 100);
    EXPECT_GT(farthest, 0.9 * within);
}

INSTANTIATE_TEST_SUITE_P(
    Views, GroundFootprintWideView,
    ::testing::Values(WideCase{"Wide144From11000mElevenDegreesDown", 144.6, 11000.0, -1920, 0},
                      WideCase{"Wide120From3000mTenDegreesDown", 120.0, 3000.0, -1745, 0},
                      WideCase{"Wide160From1000mLevelTurned", 160.0, 1000.0, 0, 9000},
                      WideCase{"Narrow60From1000mFiveDegreesDown", 60.0, 1000.0, -873, -3000}),
    [](const ::testing::TestParamInfo<WideCase>& info) { return std::string(info.param.name); });

TEST(GroundFootprint, FrameHoldingTheWholeRangeIsItsCircle) {
    // 100 km up, straight down, 160 degrees wide: the border's ground lies
    // hundreds of kilometres away, and everything within the range is seen.
    FootprintCalculator calculator(settingsFile());
    RawTelemetry raw;
    raw.altitude = 10045000;
    raw.fieldOfView = 27925;
    const FrameFootprint footprint = calculator.footprint(1920, 1080, testsupport::encodeTelemetry(raw));
    ASSERT_EQ(footprint.outline.size(), static_cast<std::size_t>(FootprintCalculator::kRangeSides + 1));
    for (const GroundPoint& vertex : footprint.outline) {
        EXPECT_TRUE(vertex.clipped);
        EXPECT_EQ(vertex.outcome, RayOutcome::kGround);
        // The range is horizontal in the camera's north/east/down frame.
        EXPECT_NEAR(offsetOf(vertex.position, kLatitude, kLongitude, raw.altitude * 0.01).norm(),
                    FootprintCalculator::kDefaultMaximumRange, 1e-3);
    }
    // Turned away from the point below the camera, the same view shows
    // nothing within the range.
    raw.gimbalPitch = 0;
    raw.fieldOfView = 10472;
    EXPECT_TRUE(calculator.footprint(1920, 1080, testsupport::encodeTelemetry(raw)).outline.empty());
}

// ------------------------------------------------------------ the image centre

struct CentreCase {
    const char* name;
    int width;
    int height;
    double fieldOfView;   // degrees
    int16_t gimbalPitch;  // 1e-4 rad
};

void PrintTo(const CentreCase& testCase, std::ostream* out) { *out << testCase.name; }

class GroundFootprintCentre : public ::testing::TestWithParam<CentreCase> {};

// The centre used to be the ray of pixel (w/2 - 0.5, h/2 - 0.5), beside the
// optical axis that the calibration models: on a 160 x 120 frame at 145
// degrees the two lie kilometres apart on the ground.
TEST_P(GroundFootprintCentre, IsTheOpticalAxisWhereTheEngineDrawsIt) {
    const CentreCase& centreCase = GetParam();
    const std::string settings = settingsFile();
    FootprintCalculator calculator(settings);
    RawTelemetry raw;
    raw.fieldOfView = static_cast<uint16_t>(std::lround(centreCase.fieldOfView * 0.017453292519943295 * 1e4));
    raw.gimbalPitch = centreCase.gimbalPitch;
    const qvar::TelemetryRecord telemetry = testsupport::encodeTelemetry(raw);
    const FrameFootprint footprint = calculator.footprint(centreCase.width, centreCase.height, telemetry);
    ASSERT_EQ(footprint.centre.outcome, RayOutcome::kGround);

    // Level, facing north, the gimbal pitched down: the optical axis meets the
    // plane 1,000 m below straight ahead, 1000 / tan(depression) north.
    const double depression = -centreCase.gimbalPitch * 1e-4;
    const Eigen::Vector2d offset = offsetOf(footprint.centre.position, kLatitude, kLongitude, 1450.0);
    EXPECT_NEAR(offset.x(), 1000.0 / std::tan(depression), 1e-6 * 1000.0 / std::tan(depression));
    EXPECT_NEAR(offset.y(), 0.0, 1e-6);
    EXPECT_NEAR(footprint.centre.position.z, 450.0, 1e-6);

    // The engine draws that ground point at the centre's pixel.
    ASSERT_TRUE(std::isfinite(footprint.centrePixel.u) && std::isfinite(footprint.centrePixel.v));
    auto engine = qvmarker::createMarkerEngine(settings);
    qvar::PixelPoints pixels;
    qvar::PixelPolylines linesA;
    qvar::PixelPolylines linesB;
    ASSERT_TRUE(engine->computeMarkers(nullptr, centreCase.width, centreCase.height, telemetry,
                                       {footprint.centre.position}, {}, {}, pixels, linesA, linesB));
    ASSERT_EQ(pixels.size(), 1u);
    EXPECT_EQ(pixels[0].x, static_cast<int>(footprint.centrePixel.u + 0.5));
    EXPECT_EQ(pixels[0].y, static_cast<int>(footprint.centrePixel.v + 0.5));
    // Within a pixel of the frame's middle, and not the middle pixel's centre.
    EXPECT_NEAR(footprint.centrePixel.u, centreCase.width * 0.5, 0.5);
    EXPECT_NEAR(footprint.centrePixel.v, centreCase.height * 0.5, 0.5);
    EXPECT_GT(std::fabs(footprint.centrePixel.u - (centreCase.width * 0.5 - 0.5)), 0.01);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, GroundFootprintCentre,
    ::testing::Values(CentreCase{"Small145Degrees", 160, 120, 145.0, -5236},
                      CentreCase{"FullHd60Degrees", 1920, 1080, 60.0, -7854},
                      CentreCase{"OddSized90Degrees", 641, 479, 90.0, -3491}),
    [](const ::testing::TestParamInfo<CentreCase>& info) { return std::string(info.param.name); });

TEST(GroundFootprint, PoseThatIsNotANumberHasNoCentrePixel) {
    FootprintCalculator calculator(settingsFile());
    RawTelemetry raw;
    raw.fieldOfView = 0;
    const FrameFootprint footprint = calculator.footprint(1920, 1080, testsupport::encodeTelemetry(raw));
    EXPECT_TRUE(std::isnan(footprint.centrePixel.u));
    EXPECT_TRUE(std::isnan(footprint.centrePixel.v));
}

// On the ellipsoid (the settings file's Earth element) the border's rays meet
// the surface 50 m above the ground height over the ellipsoid: straight down
// the footprint is the flat one to within the curvature's centimetres; looking
// far out, every ground point lies on that surface, and where rays pass
// beyond the range or above its true horizon the outline follows the range.
TEST(GroundFootprint, OnTheEllipsoidTheRaysMeetTheCurvedSurface) {
    FootprintCalculator flat(settingsFile());
    FootprintCalculator curved(settingsFile("<Earth model=\"ellipsoid\"/>"));
    const RawTelemetry raw;
    const FrameFootprint flatDown = flat.footprint(1920, 1080, testsupport::encodeTelemetry(raw));
    const FrameFootprint curvedDown = curved.footprint(1920, 1080, testsupport::encodeTelemetry(raw));
    ASSERT_EQ(curvedDown.outline.size(), flatDown.outline.size());
    for (std::size_t k = 0; k < curvedDown.outline.size(); ++k) {
        EXPECT_EQ(curvedDown.outline[k].outcome, RayOutcome::kGround);
        EXPECT_NEAR(curvedDown.outline[k].position.z, 450.0, 1e-5);
        EXPECT_LT((offsetOf(curvedDown.outline[k].position) - offsetOf(flatDown.outline[k].position)).norm(), 0.2);
    }
    EXPECT_LT((offsetOf(curvedDown.centre.position) - offsetOf(flatDown.centre.position)).norm(), 0.01);

    // 1,000 m above the surface, the centre 2 degrees below the horizontal,
    // out to 60 km.
    FootprintCalculator farFlat(settingsFile(), 60000.0);
    FootprintCalculator farCurved(settingsFile("<Earth model=\"ellipsoid\"/>"), 60000.0);
    RawTelemetry level;
    level.gimbalPitch = -349;
    const FrameFootprint flatFar = farFlat.footprint(1920, 1080, testsupport::encodeTelemetry(level));
    const FrameFootprint curvedFar = farCurved.footprint(1920, 1080, testsupport::encodeTelemetry(level));
    ASSERT_FALSE(curvedFar.outline.empty());
    ASSERT_EQ(curvedFar.centre.outcome, RayOutcome::kGround);
    EXPECT_NEAR(curvedFar.centre.position.z, 450.0, 1e-5);
    // The curved surface drops away: the centre's ground point lies farther.
    EXPECT_GT(offsetOf(curvedFar.centre.position).norm(), offsetOf(flatFar.centre.position).norm() + 100.0);
    // Where the border's rays pass beyond the range (or above the true
    // horizon), the outline follows the range's circle: those vertices are
    // marked clipped; every other one lies on the curved surface.
    int clipped = 0;
    for (const GroundPoint& vertex : curvedFar.outline) {
        if (vertex.outcome == RayOutcome::kGround && !vertex.clipped) {
            EXPECT_NEAR(vertex.position.z, 450.0, 1e-5);
        }
        clipped += vertex.clipped ? 1 : 0;
    }
    EXPECT_GT(clipped, 0);
}

// ------------------------------------------------------------ settings as a value

// The settings' extra element: none, the ellipsoid, or a raised model.
class GroundFootprintSettingsValue : public ::testing::TestWithParam<const char*> {};

TEST_P(GroundFootprintSettingsValue, GivesTheFootprintsOfTheFile) {
    terraintest::ModelFile model("raised", "EPSG:4326", {11.3, 0.0005, 0.0, 47.35, 0.0, -0.0005}, 400, 400,
                                 [](int column, int row) { return 450.0 + 0.2 * column + 0.1 * row; });
    std::string extra = GetParam();
    const std::string marker = "MODEL";
    if (const auto at = extra.find(marker); at != std::string::npos) extra.replace(at, marker.size(), model.path());
    const std::string path = settingsFile(extra);
    FootprintCalculator fromFile(path);
    FootprintCalculator fromValue(qvar::readCameraSettings(path));
    EXPECT_EQ(fromValue.hasElevationModel(), fromFile.hasElevationModel());
    RawTelemetry raw;
    raw.gimbalPitch = -9000;
    for (int frame = 0; frame < 3; ++frame) {
        raw.yaw = static_cast<int16_t>(1500 * frame);
        const FrameFootprint a = fromFile.footprint(1920, 1080, testsupport::encodeTelemetry(raw));
        const FrameFootprint b = fromValue.footprint(1920, 1080, testsupport::encodeTelemetry(raw));
        ASSERT_FALSE(a.outline.empty());
        ASSERT_EQ(b.outline.size(), a.outline.size());
        for (std::size_t i = 0; i < a.outline.size(); ++i) {
            EXPECT_EQ(b.outline[i].position.x, a.outline[i].position.x);
            EXPECT_EQ(b.outline[i].position.y, a.outline[i].position.y);
            EXPECT_EQ(b.outline[i].position.z, a.outline[i].position.z);
            EXPECT_EQ(b.outline[i].clipped, a.outline[i].clipped);
        }
        EXPECT_EQ(b.centre.position.x, a.centre.position.x);
        EXPECT_EQ(b.centre.position.y, a.centre.position.y);
        EXPECT_EQ(b.centrePixel.u, a.centrePixel.u);
        EXPECT_EQ(b.centrePixel.v, a.centrePixel.v);
    }
}

INSTANTIATE_TEST_SUITE_P(Settings, GroundFootprintSettingsValue,
                         ::testing::Values("", "<Earth model=\"ellipsoid\"/>",
                                           "<ElevationModel file=\"MODEL\" datum=\"EGM96\"/>"));

TEST(GroundFootprint, SettingsValueWithAMissingModelFailsConstruction) {
    qvar::CameraSettings settings = qvar::readCameraSettings(settingsFile());
    settings.elevationModel = qvar::CameraSettings::ElevationModel{"/vsimem/footprint_test/none.tif",
                                                                   qvar::HeightDatum::kMeanSeaLevel};
    EXPECT_THROW(FootprintCalculator{settings}, std::invalid_argument);
}

}  // namespace
