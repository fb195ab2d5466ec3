// Target snapping: the distance function, the snapping rules on hand-made
// projections, and snapping inside the engine's frame path.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iomanip>
#include <iostream>
#include <limits>
#include <memory>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ar/ArTestSupport.h"
#include "ar/TargetSnapping.h"
#include "motion/GeoCamera.h"
#include "qv_ar_engine/ArEngine.h"
#include "spatial/Geodesy.h"
#include "spatial/ImageCalibration.h"

namespace {

using artest::OutputCapture;
using qvar::PixelPoints;
using qvar::PixelPolylines;
using qvar::Vertex3;
using qvar::spatial::VertexSource;

constexpr double kPi = 3.141592653589793;
constexpr double kSphereRadius = 6378137.0;

struct DistanceCase {
    double latitudeA, longitudeA, latitudeB, longitudeB;
    double metres;
};

class GreatCircleDistance : public ::testing::TestWithParam<DistanceCase> {};

TEST_P(GreatCircleDistance, MatchesTheSphere) {
    const DistanceCase& c = GetParam();
    const double d = qvar::greatCircleDistance(Eigen::Vector2d(c.latitudeA, c.longitudeA),
                                               Eigen::Vector2d(c.latitudeB, c.longitudeB));
    EXPECT_NEAR(d, c.metres, 1e-6 * std::max(1.0, c.metres));
}

constexpr double kOneDegree = kSphereRadius * kPi / 180.0;  // 111319.49 m

INSTANTIATE_TEST_SUITE_P(
    Sphere, GreatCircleDistance,
    ::testing::Values(DistanceCase{47.0, 8.0, 47.0, 8.0, 0.0},
                      DistanceCase{0.0, 0.0, 1.0, 0.0, kOneDegree},
                      DistanceCase{0.0, 0.0, 0.0, 1.0, kOneDegree},
                      DistanceCase{0.0, 179.5, 0.0, -179.5, kOneDegree},  // across the antimeridian
                      DistanceCase{0.0, 0.0, 0.0, 360.0, 0.0},            // longitudes normalised
                      DistanceCase{10.0, -540.0, 10.0, 180.0, 0.0},
                      DistanceCase{95.0, 0.0, 90.0, 123.0, 0.0},          // latitudes clamped
                      DistanceCase{0.0, 0.0, 0.0, 180.0, kPi * kSphereRadius},
                      DistanceCase{90.0, 0.0, 0.0, 0.0, kPi / 2.0 * kSphereRadius},
                      DistanceCase{60.0, 0.0, 60.0, 1.0,
                                   2.0 * kSphereRadius *
                                       std::asin(std::cos(kPi / 3.0) * std::sin(kPi / 360.0))}));

// A straight-down camera 230 m above ground at 0 m (the ground plane of the
// ray intersection lies 50 m up) with a 1920 x 1080 frame.
struct SnapScene {
    qvar::motion::GeoCamera camera;
    Eigen::Matrix3d calibration;
    qvar::TargetBoxes targets;
    std::vector<std::vector<Vertex3>> lines;
    std::vector<std::vector<VertexSource>> sources;
    PixelPoints points;
    PixelPolylines linePixels;

    SnapScene() {
        camera.setSensorWidth(artest::kSensorWidth);
        camera.setSensorHeight(artest::kSensorHeight);
        qvar::GeoInfo geo{};
        geo[qvar::kLatitude] = 47.0;
        geo[qvar::kLongitude] = 8.0;
        geo[qvar::kAltitude] = 230.0;
        geo[qvar::kGimbalPitch] = -kPi / 2.0;
        geo[qvar::kFieldOfView] = 1.0472;
        geo[qvar::kGroundHeight] = 0.0;
        camera.update(geo);
        calibration = qvar::spatial::imageCalibration(camera.referencePoints(), artest::kImageWidth,
                                                      artest::kImageHeight);
    }

    // Where the middle of `box` meets the ground: (latitude, longitude).
    Eigen::Vector2d groundOf(const cv::Rect& box) const {
        qvar::spatial::Points3 ray(3, 1);
        ray.col(0) = qvar::spatial::pixelToCameraRay(calibration, camera.focalLength(),
                                                     box.x + box.width * 0.5, box.y + box.height * 0.5);
        const qvar::spatial::Points3 ground = camera.imageToGround(ray);
        return {ground(0, 0), ground(1, 0)};
    }

    // A vertex `north` metres north and `east` metres east of a ground point.
    static Vertex3 offset(const Eigen::Vector2d& ground, double north, double east) {
        const double latitude = ground[0] + north / kSphereRadius * 180.0 / kPi;
        const double longitude =
            ground[1] + east / (kSphereRadius * std::cos(ground[0] * kPi / 180.0)) * 180.0 / kPi;
        return {longitude, latitude, 80.0};
    }

    // Adds a line whose every vertex is an output vertex of the projection,
    // drawn at the given pixels.
    void addLine(const std::vector<Vertex3>& vertices, const std::vector<cv::Point>& pixels) {
        lines.push_back(vertices);
        linePixels.push_back(pixels);
        std::vector<VertexSource> identity;
        for (std::size_t k = 0; k < vertices.size(); ++k) {
            identity.push_back({static_cast<int32_t>(k), true});
        }
        sources.push_back(identity);
    }

    bool snap() {
        return qvar::snapTargets(qvar::SnapFrame{targets, calibration, camera, artest::kImageWidth,
                                                 artest::kImageHeight, lines, sources, points,
                                                 linePixels});
    }
};

// The middle of a box's top edge, where snapped vertices go.
cv::Point topMiddle(const cv::Rect& box) { return {box.x + box.width / 2, box.y}; }

TEST(TargetSnapping, NoTargetsChangeNothingAndPrintNothing) {
    SnapScene scene;
    scene.addLine({{8.0, 47.0, 80.0}}, {{960, 540}});
    scene.points = {{960, 540}};
    OutputCapture capture;
    EXPECT_TRUE(scene.snap());
    EXPECT_TRUE(capture.texts().empty());
    EXPECT_EQ(scene.linePixels, (PixelPolylines{{{960, 540}}}));
    EXPECT_EQ(scene.points, (PixelPoints{{960, 540}}));
}

TEST(TargetSnapping, TargetPullsTheNearestVertexAndTheNearestPoint) {
    SnapScene scene;
    const cv::Rect box(900, 500, 41, 20);
    scene.targets = {box};
    const Eigen::Vector2d ground = scene.groundOf(box);
    scene.addLine({SnapScene::offset(ground, 120.0, 0.0), SnapScene::offset(ground, 40.0, 10.0),
                   SnapScene::offset(ground, 300.0, 0.0)},
                  {{100, 100}, {200, 200}, {300, 300}});
    scene.points = {{1500, 900}, {1000, 520}, {5000, 540}};

    OutputCapture capture;
    ASSERT_TRUE(scene.snap());
    EXPECT_EQ(scene.linePixels[0], (std::vector<cv::Point>{{100, 100}, topMiddle(box), {300, 300}}));
    EXPECT_EQ(topMiddle(box), cv::Point(920, 500));
    EXPECT_EQ(scene.points, (PixelPoints{{1500, 900}, {920, 500}, {5000, 540}}))
        << "the nearest point inside the margin moves; one outside it never does";

    // An empty line, then "gp:" and the ground point in fixed notation with 16
    // decimals, one coordinate per line, right-aligned.
    const std::vector<std::string> lines = capture.texts();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "");
    ASSERT_EQ(lines[1].rfind("gp:", 0), 0u);
    const std::regex coordinate(" *-?[0-9]+\\.[0-9]{16}");
    const std::string first = lines[1].substr(3);
    EXPECT_TRUE(std::regex_match(first, coordinate)) << first;
    EXPECT_TRUE(std::regex_match(lines[2], coordinate)) << lines[2];
    EXPECT_TRUE(std::regex_match(lines[3], coordinate)) << lines[3];
    EXPECT_EQ(first.size(), lines[2].size());
    EXPECT_EQ(lines[2].size(), lines[3].size());
    EXPECT_NEAR(std::stod(first), ground[0], 1e-14);
    EXPECT_NEAR(std::stod(lines[2]), ground[1], 1e-14);
    EXPECT_NEAR(std::stod(lines[3]), 50.0, 1e-9);

    std::cout << 0.5 << '\n';
    EXPECT_EQ(capture.texts().back(), "0.5000000000000000") << "the stream keeps the fixed notation";
}

// A vertex about `metres` north of `ground`, a little less than that far.
// With `exact`, it is then moved east, ulp by ulp of its longitude, until its
// computed distance is exactly `metres`.
Vertex3 vertexAtDistance(const Eigen::Vector2d& ground, double metres, bool exact) {
    const auto distance = [&ground](double latitude, double longitude) {
        return qvar::greatCircleDistance(ground, Eigen::Vector2d(latitude, longitude));
    };
    const double infinity = std::numeric_limits<double>::infinity();
    double latitude = ground[0] + metres / kSphereRadius * 180.0 / kPi;
    while (distance(latitude, ground[1]) >= metres) {
        latitude = std::nextafter(latitude, -infinity);
    }
    if (!exact) {
        return {ground[1], latitude, 80.0};
    }
    // Near the meridian the distance grows with the square of the eastward
    // offset, so it passes every value just above the northward distance in
    // steps far below one ulp.
    double low = 0.0;
    double high = 1e-5;  // degrees of longitude
    for (int i = 0; i < 200; ++i) {
        const double middle = (low + high) / 2.0;
        (distance(latitude, ground[1] + middle) < metres ? low : high) = middle;
    }
    double longitude = ground[1] + low;
    for (int i = 0; i < 100000; ++i) {
        if (distance(latitude, longitude) == metres) {
            return {longitude, latitude, 80.0};
        }
        longitude = std::nextafter(longitude, infinity);
    }
    ADD_FAILURE() << "no vertex at exactly " << metres << " m";
    return {longitude, latitude, 80.0};
}

// The distance function cannot give exactly 200.0 m (its last multiplication,
// by 12756274, steps over that value), so the limit is shown with the two
// distances next to it.
TEST(TargetSnapping, VerticesAreMovedOnlyWhenCloserThan200Metres) {
    struct Row {
        double metres;
        bool exact;
        bool moved;
    };
    const double infinity = std::numeric_limits<double>::infinity();
    for (const Row& row : {Row{199.9, false, true}, Row{std::nextafter(200.0, 0.0), true, true},
                           Row{std::nextafter(200.0, infinity), true, false}, Row{200.1, false, false}}) {
        SnapScene scene;
        const cv::Rect box(400, 300, 10, 10);
        scene.targets = {box};
        const Vertex3 vertex = vertexAtDistance(scene.groundOf(box), row.metres, row.exact);
        if (row.exact) {
            ASSERT_EQ(qvar::greatCircleDistance(scene.groundOf(box), Eigen::Vector2d(vertex.y, vertex.x)),
                      row.metres);
        }
        scene.addLine({vertex}, {{10, 10}});
        OutputCapture quiet;
        scene.snap();
        EXPECT_EQ(scene.linePixels[0][0] == topMiddle(box), row.moved)
            << std::setprecision(17) << row.metres << " m";
    }
}

// Which vertex of a 15-pixel polyline is searched: a window around the first
// pixel near the frame, or the whole line when that is its first pixel or
// there is none.
struct WindowCase {
    const char* name;
    int firstInside;  // -1: no pixel inside the margin
    bool onlyFirstInside;
    int nearest;      // the vertex closest to the target on the ground
    int moved;        // the position that moves
};

class TargetSnappingWindow : public ::testing::TestWithParam<WindowCase> {};

TEST_P(TargetSnappingWindow, SearchesTheVerticesAroundTheFirstPixelNearTheFrame) {
    const WindowCase& c = GetParam();
    constexpr int kVertices = 15;
    SnapScene scene;
    const cv::Rect box(400, 300, 10, 10);
    scene.targets = {box};
    const Eigen::Vector2d ground = scene.groundOf(box);
    std::vector<Vertex3> vertices;
    std::vector<cv::Point> pixels;
    for (int k = 0; k < kVertices; ++k) {
        // Every vertex but the nearest at the same distance: on equal
        // distances the later one wins.
        vertices.push_back(SnapScene::offset(ground, k == c.nearest ? 20.0 : 150.0, 0.0));
        const bool inside = c.firstInside >= 0 && k >= c.firstInside && (!c.onlyFirstInside || k == c.firstInside);
        pixels.push_back(inside ? cv::Point(100 + k, 100) : cv::Point(-11 - k, 100));
    }
    scene.addLine(vertices, pixels);
    OutputCapture quiet;
    scene.snap();
    for (int k = 0; k < kVertices; ++k) {
        EXPECT_EQ(scene.linePixels[0][k] == topMiddle(box), k == c.moved) << "position " << k;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Windows, TargetSnappingWindow,
    ::testing::Values(WindowCase{"NearestBeforeTheWindow", 9, false, 5, 12},
                      WindowCase{"NearestAtTheWindowsStart", 9, false, 6, 6},
                      WindowCase{"NearestAtTheWindowsEnd", 9, false, 11, 11},
                      WindowCase{"NearestJustAfterTheWindow", 9, false, 13, 12},
                      WindowCase{"FirstPixelInsideSearchesAll", 0, true, 14, 14},
                      WindowCase{"NothingInsideSearchesAll", -1, false, 14, 14},
                      WindowCase{"WindowClippedAtTheStart", 2, false, 0, 0},
                      WindowCase{"WindowClippedAtTheEnd", 13, false, 10, 10},
                      WindowCase{"WindowEndsAtTheLinesEnd", 13, false, 9, 14}),
    [](const ::testing::TestParamInfo<WindowCase>& info) { return std::string(info.param.name); });

TEST(TargetSnapping, CrossingPointsAndMissingSourcesAreNotCandidates) {
    SnapScene scene;
    const cv::Rect box(400, 300, 10, 10);
    scene.targets = {box};
    const Eigen::Vector2d ground = scene.groundOf(box);
    scene.addLine({SnapScene::offset(ground, 10.0, 0.0), SnapScene::offset(ground, 100.0, 0.0)},
                  {{50, 50}, {60, 60}, {70, 70}, {80, 80}});
    // Output 0 is a crossing whose segment ends at the nearest vertex, output 1
    // that vertex, output 2 names a vertex the line does not have, output 3
    // has no recorded source.
    scene.sources[0] = {{0, false}, {1, true}, {7, true}};
    OutputCapture quiet;
    scene.snap();
    EXPECT_EQ(scene.linePixels[0],
              (std::vector<cv::Point>{{50, 50}, topMiddle(box), {70, 70}, {80, 80}}));
}

struct SecondTargetCase {
    const char* name;
    int secondTargetX;   // box x of the second target, top edge at y 300
    bool pulledOntoPoint;
};

class TargetSnappingTwoTargets : public ::testing::TestWithParam<SecondTargetCase> {};

TEST_P(TargetSnappingTwoTargets, SecondTargetPullsItsVertexOntoTheSnappedPoint) {
    const SecondTargetCase& c = GetParam();
    SnapScene scene;
    const cv::Rect first(400, 300, 10, 10);
    const cv::Rect second(c.secondTargetX, 300, 10, 10);
    scene.targets = {first, second};
    scene.addLine({SnapScene::offset(scene.groundOf(first), 5.0, 0.0)}, {{20, 20}});
    scene.addLine({SnapScene::offset(scene.groundOf(second), 5.0, 0.0)}, {{30, 30}});
    scene.points = {{420, 330}};
    OutputCapture quiet;
    scene.snap();

    EXPECT_EQ(scene.points[0], topMiddle(first)) << "the first target moves the point";
    const cv::Point expected = c.pulledOntoPoint ? topMiddle(first) : topMiddle(second);
    EXPECT_EQ(scene.linePixels[0][0], expected);
    EXPECT_EQ(scene.linePixels[1][0], expected);
}

INSTANTIATE_TEST_SUITE_P(
    Targets, TargetSnappingTwoTargets,
    ::testing::Values(SecondTargetCase{"FarFromThePoint", 500, true},
                      SecondTargetCase{"JustBeyond25Pixels", 426, true},
                      SecondTargetCase{"Exactly25Pixels", 425, false},
                      SecondTargetCase{"CloseToThePoint", 410, false}),
    [](const ::testing::TestParamInfo<SecondTargetCase>& info) { return std::string(info.param.name); });

TEST(TargetSnapping, WithoutPointFeaturesEveryTargetMovesItsVertex) {
    SnapScene scene;
    const cv::Rect first(400, 300, 10, 10);
    const cv::Rect second(600, 300, 10, 10);
    scene.targets = {first, second};
    scene.addLine({SnapScene::offset(scene.groundOf(first), 5.0, 0.0)}, {{20, 20}});
    OutputCapture quiet;
    scene.snap();
    EXPECT_EQ(scene.linePixels[0][0], topMiddle(second));
    EXPECT_TRUE(scene.points.empty());
}

TEST(TargetSnapping, PointsBeyond250PixelsStayButAreStillClaimed) {
    SnapScene scene;
    const cv::Rect first(400, 300, 10, 10);
    const cv::Rect second(900, 300, 10, 10);
    scene.targets = {first, second};
    scene.addLine({SnapScene::offset(scene.groundOf(first), 5.0, 0.0)}, {{20, 20}});
    scene.points = {{405 + 250, 300}, {2100, 300}};
    OutputCapture quiet;
    scene.snap();
    EXPECT_EQ(scene.points[0], cv::Point(655, 300)) << "250 pixels away is too far";
    // The second target finds the same point already claimed by the first and
    // pulls the vertex onto it, since they are more than 25 pixels apart.
    EXPECT_EQ(scene.linePixels[0][0], cv::Point(655, 300));
}

// The ground point comes from the box's centre, but the nearest point feature
// is the one nearest the middle of its top edge.
TEST(TargetSnapping, NearestPointIsMeasuredFromTheTopEdge) {
    SnapScene scene;
    const cv::Rect box(400, 300, 10, 100);  // top edge middle (405, 300), centre (405, 350)
    scene.targets = {box};
    scene.addLine({SnapScene::offset(scene.groundOf(box), 5.0, 0.0)}, {{20, 20}});
    // 10 pixels above the top edge (60 from the centre), and 45 below it (5
    // from the centre).
    scene.points = {{405, 290}, {405, 345}};
    OutputCapture quiet;
    scene.snap();
    EXPECT_EQ(scene.linePixels[0][0], topMiddle(box));
    EXPECT_EQ(scene.points, (PixelPoints{topMiddle(box), {405, 345}}));
}

TEST(TargetSnapping, TargetMissingTheGroundIsOnlyReported) {
    SnapScene scene;
    qvar::GeoInfo horizon{};
    horizon[qvar::kLatitude] = 47.0;
    horizon[qvar::kLongitude] = 8.0;
    horizon[qvar::kAltitude] = 230.0;
    horizon[qvar::kFieldOfView] = 1.0472;
    scene.camera.update(horizon);  // looking north at the horizon
    const cv::Rect sky(900, 0, 10, 10);
    scene.targets = {sky};
    scene.addLine({{8.0, 47.0, 80.0}}, {{20, 20}});
    scene.points = {{905, 0}};
    OutputCapture capture;
    scene.snap();
    EXPECT_EQ(scene.linePixels[0][0], cv::Point(20, 20));
    EXPECT_EQ(scene.points[0], cv::Point(905, 0));
    const auto lines = capture.texts();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_NE(lines[1].find("nan"), std::string::npos) << lines[1];
}

// Through the engine: each line is snapped through the sources of its own
// projection. The second line starts above the camera, so its projection
// begins with a crossing point and its sources differ from the first line's.
TEST(TargetSnapping, EngineSnapsEachLineThroughItsOwnSources) {
    using artest::feature;
    const std::string dataset = artest::writeFile(
        "snap.geojson",
        artest::featureCollection({
            feature("LineString", "[[8.0, 47.0], [8.0004, 47.0], [8.0008, 47.0]]"),
            feature("LineString", "[[8.0, 47.003, 500.0], [8.0003, 47.003], [8.0006, 47.003]]"),
        }));
    OutputCapture capture;
    auto engine = qvar::create2dArEngine(dataset, artest::settingsFile());
    engine->start(true);
    const qvar::TelemetryRecord telemetry = artest::record({});
    PixelPoints points;
    PixelPolylines plain, zonesA, zonesB;
    ASSERT_TRUE(engine->frameProcess(true, nullptr, 0, 1920, 1080, telemetry, points, plain, zonesA, zonesB));
    ASSERT_EQ(plain.size(), 2u);
    ASSERT_EQ(plain[0].size(), 3u);
    ASSERT_EQ(plain[1].size(), 3u) << "crossing point and the two vertices below the camera";

    // A box centred on the first vertex, directly below the camera.
    const cv::Point below = plain[0][0];
    engine->setTargetSnapping(true);
    ASSERT_TRUE(engine->setTargets({cv::Rect(below.x - 5, below.y - 5, 10, 10)}));
    PixelPolylines snapped;
    capture.clear();
    ASSERT_TRUE(engine->frameProcess(true, nullptr, 0, 1920, 1080, telemetry, points, snapped, zonesA, zonesB));
    ASSERT_EQ(snapped.size(), 2u);
    EXPECT_EQ(snapped[0][0], cv::Point(below.x, below.y - 5)) << "the vertex under the target moves";
    EXPECT_EQ(snapped[0][1], plain[0][1]);
    EXPECT_EQ(snapped[0][2], plain[0][2]);
    EXPECT_EQ(snapped[1], plain[1]) << "the far line is more than 200 m away";

    const auto texts = capture.texts();
    ASSERT_GE(texts.size(), 2u);
    EXPECT_EQ(std::count_if(texts.begin(), texts.end(),
                            [](const std::string& line) { return line.rfind("gp:", 0) == 0; }),
              1);

    engine->setTargetSnapping(false);
    PixelPolylines off;
    ASSERT_TRUE(engine->frameProcess(true, nullptr, 0, 1920, 1080, telemetry, points, off, zonesA, zonesB));
    EXPECT_EQ(off, plain) << "with snapping off the projection is left alone";
}

TEST(TargetSnapping, WorkerDeliversTheSnappedOverlay) {
    using artest::feature;
    const std::string dataset = artest::writeFile(
        "snap.geojson",
        artest::featureCollection({
            feature("Point", "[8.0001, 47.0001]"),
            feature("LineString", "[[8.0, 47.0], [8.0004, 47.0], [8.0008, 47.0]]"),
        }));
    OutputCapture capture;
    const qvar::TelemetryRecord telemetry = artest::record({});
    const qvar::TargetBoxes targets = {cv::Rect(950, 530, 20, 20), cv::Rect(1200, 530, 20, 20)};
    PixelPoints expectedPoints;
    PixelPolylines expectedLines, zonesA, zonesB;
    {
        auto engine = qvar::create2dArEngine(dataset, artest::settingsFile());
        engine->setTargetSnapping(true);
        engine->setTargets(targets);
        engine->start(true);
        ASSERT_TRUE(engine->frameProcess(true, nullptr, 0, 1920, 1080, telemetry, expectedPoints,
                                         expectedLines, zonesA, zonesB));
    }
    EXPECT_EQ(expectedPoints[0], cv::Point(960, 530)) << "the point moved onto the first target";

    auto engine = qvar::create2dArEngine(dataset, artest::settingsFile());
    std::mutex mutex;
    std::vector<PixelPolylines> delivered;
    engine->setResultCallback([&](void*&, cv::Mat&, PixelPoints&, PixelPolylines& lines, PixelPolylines&,
                                  PixelPolylines&) {
        std::lock_guard<std::mutex> lock(mutex);
        delivered.push_back(lines);
    });
    engine->setTargetSnapping(true);
    engine->setTargets(targets);
    engine->start(false);
    for (int i = 0; i < 3; ++i) {
        PixelPoints points;
        PixelPolylines lines;
        ASSERT_TRUE(engine->frameProcess(false, nullptr, 0, 1920, 1080, telemetry, points, lines, zonesA, zonesB));
        EXPECT_EQ(points, expectedPoints);
        EXPECT_EQ(lines, expectedLines);
    }
    engine->stop();
    ASSERT_EQ(delivered.size(), 3u);
    EXPECT_EQ(delivered[2], expectedLines);
}

// The ground point line reads as Eigen writes the point on the stream, for
// every kind of coordinate and for streams a host may have set up otherwise.
struct GroundPointCase {
    const char* name;
    Eigen::Vector3d ground;
};

class GroundPointText : public ::testing::TestWithParam<GroundPointCase> {};

TEST_P(GroundPointText, ReadsAsEigensLayoutOnTheStream) {
    qvar::spatial::Points3 ground(3, 1);
    ground.col(0) = GetParam().ground;
    std::vector<std::ostringstream> formats(5);
    formats[0] << std::fixed << std::setprecision(16);
    formats[1] << std::fixed << std::setprecision(16) << std::showpos;
    formats[2] << std::fixed << std::setprecision(16) << std::setfill('*');
    formats[3] << std::setprecision(16);
    formats[4] << std::fixed << std::setprecision(4) << std::uppercase;
    for (std::size_t k = 0; k < formats.size(); ++k) {
        std::ostringstream eigen;
        eigen.copyfmt(formats[k]);
        eigen << "gp:" << ground;
        EXPECT_EQ(qvar::groundPointText(ground, formats[k]), eigen.str()) << "format " << k;
    }
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInfinity = std::numeric_limits<double>::infinity();

INSTANTIATE_TEST_SUITE_P(
    Coordinates, GroundPointText,
    ::testing::Values(GroundPointCase{"everyday", {47.2685123456789, 11.3935987654321, 80.0}},
                      GroundPointCase{"negative", {-33.8688197, -151.2092955, -12.5}},
                      GroundPointCase{"widths_differ", {0.0, -179.9999999999999, 12345678.0}},
                      GroundPointCase{"tiny_and_huge", {1e-300, -1e-17, 1.7976931348623157e308}},
                      GroundPointCase{"negative_zero", {-0.0, 0.0, 5e-17}},
                      GroundPointCase{"not_a_number", {kNaN, -kNaN, 80.0}},
                      GroundPointCase{"infinite", {kInfinity, -kInfinity, kNaN}}),
    [](const ::testing::TestParamInfo<GroundPointCase>& info) { return std::string(info.param.name); });

}  // namespace
