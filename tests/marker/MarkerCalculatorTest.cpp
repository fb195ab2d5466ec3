/*
 * Projects geodetic markers to image pixels and locates pixels back on the ground, and compares
 * both with a second route to the same answer: a pinhole prediction, the camera's own projection,
 * or the calculator's other entry point. computeAll keeps its pixels in the calculator, where
 * pointPixels, linePixelsA and linePixelsB read them until the next computeAll replaces them,
 * while computeRange writes into vectors of the caller. The fixture tests use a camera looking
 * straight down over flat ground; the ellipsoid tests near the end look far ahead, where the
 * curvature of the Earth changes the answer.
 */
#include "marker/MarkerCalculator.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "marker/MarkerTestSupport.h"
#include "spatial/Geodesy.h"
#include "spatial/ImageCalibration.h"
#include "support/CameraSettingsFile.h"

namespace qvmarker {
namespace {

using markertest::kFrameHeight;
using markertest::kFrameWidth;

// Both coordinates of the pixel given to a point marker that has a non-finite coordinate. The
// marker keeps its place in the output, so index i of the pixels still belongs to marker i.
constexpr int kInvalid = std::numeric_limits<int>::min();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

using markertest::expectedStraightDownPixel;
using markertest::expectNear;
using qvar::spatial::Points3;

// GoogleTest builds a new fixture for each test, so no test sees pixels that another one left in
// the calculator.
class MarkerCalculatorTest : public ::testing::Test {
protected:
    MarkerCalculatorTest() : calculator(markertest::writeSettingsFile("marker-calculator")) {}

    // The camera hangs 150 m above the ground. That is the distance passed to
    // expectedStraightDownPixel for ground markers; for a marker 50 m up it is 150 - 50 = 100.
    qvar::GeoInfo geo = markertest::straightDown();
    MarkerCalculator calculator;
};

TEST_F(MarkerCalculatorTest, PointMarkersLandWhereAPinholeCameraPutsThem) {
    struct Case {
        double north;
        double east;
    };
    // The centre, one offset along each axis alone, and two mixed ones with opposite signs, so
    // that a swapped axis or a wrong sign moves at least one pixel.
    const std::vector<Case> cases = {{0, 0}, {100, 0}, {0, 100}, {-40, 25}, {60, -80}};
    MarkerPoints points;
    for (const Case& c : cases) {
        points.push_back(markertest::offsetVertex(geo, c.north, c.east, 0.0));
    }
    ASSERT_TRUE(calculator.computeAll(geo, kFrameWidth, kFrameHeight, points, {}, {}));
    ASSERT_EQ(calculator.pointPixels().size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        expectNear(calculator.pointPixels()[i],
                   expectedStraightDownPixel(cases[i].north, cases[i].east, 150.0));
    }
    // North is up and east to the right in the straight-down image.
    const cv::Point centre = calculator.pointPixels()[0];
    // Image rows count downwards, so north means a smaller y. These checks do without
    // expectedStraightDownPixel and would still catch an axis mistake that it shared with the
    // calculator.
    EXPECT_LT(calculator.pointPixels()[1].y, centre.y - 100);
    EXPECT_NEAR(calculator.pointPixels()[1].x, centre.x, 1);
    EXPECT_GT(calculator.pointPixels()[2].x, centre.x + 100);
    EXPECT_NEAR(calculator.pointPixels()[2].y, centre.y, 1);
}

TEST_F(MarkerCalculatorTest, MarkersAboveTheGroundProjectAlongTheirLineOfSight) {
    // 50 m above ground, 30 m north: the same pixel as a ground point 45 m
    // north (150 / 100 times as far out).
    const MarkerPoints points = {markertest::offsetVertex(geo, 30, 0, 50.0)};
    ASSERT_TRUE(calculator.computeAll(geo, kFrameWidth, kFrameHeight, points, {}, {}));
    ASSERT_EQ(calculator.pointPixels().size(), 1u);
    expectNear(calculator.pointPixels()[0], expectedStraightDownPixel(30, 0, 100.0));
}

TEST_F(MarkerCalculatorTest, PolylinesAreClippedAtTheNearPlaneOnePolylinePerInput) {
    // At 300 m and 400 m these vertices are above the camera at 150 m, and so behind it, since it
    // looks down.
    const Vertex3 behind1 = markertest::offsetVertex(geo, 10, 10, 300.0);
    const Vertex3 behind2 = markertest::offsetVertex(geo, -10, 20, 400.0);
    const Vertex3 ground1 = markertest::offsetVertex(geo, 20, 0, 0.0);
    const Vertex3 ground2 = markertest::offsetVertex(geo, -30, 40, 0.0);
    const MarkerPolylines linesA = {
        {behind1, behind2, behind1},  // entirely behind the near plane
        {},                           // empty
        {ground1},                    // a single vertex
        {ground1, ground2},           // in view
    };
    const MarkerPolylines linesB = {{behind1, ground2}};  // crosses the near plane
    ASSERT_TRUE(calculator.computeAll(geo, kFrameWidth, kFrameHeight, {}, linesA, linesB));

    // A polyline with nothing in view leaves an empty entry and is not removed, so that output i
    // still belongs to input i.
    ASSERT_EQ(calculator.linePixelsA().size(), linesA.size());
    EXPECT_TRUE(calculator.linePixelsA()[0].empty());
    EXPECT_TRUE(calculator.linePixelsA()[1].empty());
    ASSERT_EQ(calculator.linePixelsA()[2].size(), 1u);
    expectNear(calculator.linePixelsA()[2][0], expectedStraightDownPixel(20, 0, 150.0));
    ASSERT_EQ(calculator.linePixelsA()[3].size(), 2u);
    expectNear(calculator.linePixelsA()[3][0], expectedStraightDownPixel(20, 0, 150.0));
    expectNear(calculator.linePixelsA()[3][1], expectedStraightDownPixel(-30, 40, 150.0));

    // The crossing point comes first, then the vertex in view.
    ASSERT_EQ(calculator.linePixelsB().size(), 1u);
    ASSERT_EQ(calculator.linePixelsB()[0].size(), 2u);
    expectNear(calculator.linePixelsB()[0][1], expectedStraightDownPixel(-30, 40, 150.0));
    // Where the cut falls depends on the distance of the near plane, so the test only asks that it
    // is another pixel than the vertex.
    EXPECT_NE(calculator.linePixelsB()[0][0], calculator.linePixelsB()[0][1]);
}

TEST_F(MarkerCalculatorTest, NonFiniteCoordinatesGiveInvalidPixelsWithoutDisturbingOthers) {
    const Vertex3 good = markertest::offsetVertex(geo, 20, 30, 0.0);
    struct Case {
        const char* name;
        // In the order longitude, latitude, height.
        Vertex3 vertex;
        bool notANumber;  // whether the vertex has no plane position at all
    };
    const std::vector<Case> cases = {
        {"NaN longitude", {kNaN, good.y, 0.0}, true},
        {"NaN latitude", {good.x, kNaN, 0.0}, true},
        {"NaN height", {good.x, good.y, kNaN}, true},
        {"infinite longitude", {kInf, good.y, 0.0}, false},
        {"infinite latitude", {good.x, -kInf, 0.0}, false},
        {"infinite height", {good.x, good.y, kInf}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The bad marker comes first, so the good one after it shows that nothing carries over.
        const MarkerPoints points = {c.vertex, good};
        // The bad vertex sits between two good ones, so dropping it has to join the pieces on both
        // sides: good, bad, good becomes good, good.
        const MarkerPolylines lines = {{good, c.vertex, good}};
        ASSERT_TRUE(calculator.computeAll(geo, kFrameWidth, kFrameHeight, points, lines, {}));
        ASSERT_EQ(calculator.pointPixels().size(), 2u);
        EXPECT_EQ(calculator.pointPixels()[0], cv::Point(kInvalid, kInvalid));
        expectNear(calculator.pointPixels()[1], expectedStraightDownPixel(20, 30, 150.0));
        ASSERT_EQ(calculator.linePixelsA().size(), 1u);
        // For infinite coordinates the content of the polyline is left open; only the number of
        // polylines and the point pixels are checked.
        if (!c.notANumber) {
            continue;
        }
        // The vertex without a plane position is dropped from the polyline.
        ASSERT_EQ(calculator.linePixelsA()[0].size(), 2u);
        EXPECT_EQ(calculator.linePixelsA()[0][0], calculator.pointPixels()[1]);
        EXPECT_EQ(calculator.linePixelsA()[0][1], calculator.pointPixels()[1]);
    }
}

TEST_F(MarkerCalculatorTest, EmptyListsEmptyTheResultsOfThePreviousCall) {
    const Vertex3 v = markertest::offsetVertex(geo, 5, 5, 0.0);
    // Fills all three results, so that the empty call below has something to clear in each.
    ASSERT_TRUE(calculator.computeAll(geo, kFrameWidth, kFrameHeight, {v}, {{v, v}}, {{v}}));
    ASSERT_EQ(calculator.pointPixels().size(), 1u);
    ASSERT_TRUE(calculator.computeAll(geo, kFrameWidth, kFrameHeight, {}, {}, {}));
    EXPECT_TRUE(calculator.pointPixels().empty());
    EXPECT_TRUE(calculator.linePixelsA().empty());
    EXPECT_TRUE(calculator.linePixelsB().empty());
}

TEST_F(MarkerCalculatorTest, ComputeRangeWritesOnlyInsideItsRanges) {
    MarkerPoints points;
    MarkerPolylines linesA;
    MarkerPolylines linesB;
    for (int i = 0; i < 4; ++i) {
        points.push_back(markertest::offsetVertex(geo, 10.0 * i, -5.0 * i, 0.0));
        linesA.push_back({markertest::offsetVertex(geo, i, 0, 0), markertest::offsetVertex(geo, 0, i, 0)});
        linesB.push_back({markertest::offsetVertex(geo, -i, 0, 0)});
    }
    // The whole computation is the reference: computeRange must give the same pixels for the
    // indices it covers.
    ASSERT_TRUE(calculator.computeAll(geo, kFrameWidth, kFrameHeight, points, linesA, linesB));

    const cv::Point sentinel(7, 7);
    // Three points long, while the lines above have at most two vertices, so no computed line can
    // be mistaken for an untouched one.
    const std::vector<cv::Point> sentinelLine = {sentinel, sentinel, sentinel};
    struct Case {
        MarkerRanges ranges;
        // The index of the part that does the work, below MarkerCalculator::kMaxParts. Each part
        // has a camera of its own, and the pixels must not depend on which one is used.
        std::size_t part;
    };
    const std::vector<Case> cases = {
        {{1, 3, 0, 0, 2, 4}, 0},
        {{0, 0, 3, 4, 0, 1}, 1},
        {{3, 1, 0, 4, 4, 4}, 2},  // end before start selects nothing
        {{0, 4, 0, 4, 0, 4}, 3},
        {{0, 0, 0, 0, 0, 0}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.ranges.points.start << " " << c.ranges.points.end << " "
                                        << c.ranges.linesA.start << " " << c.ranges.linesA.end << " "
                                        << c.ranges.linesB.start << " " << c.ranges.linesB.end);
        // The caller sizes the outputs to the full input before the call. computeRange fills
        // elements in place and neither appends nor resizes, as the size checks after it confirm.
        PixelPoints outPoints(4, sentinel);
        PixelPolylines outA(4, sentinelLine);
        PixelPolylines outB(4, sentinelLine);
        ASSERT_TRUE(calculator.computeRange(geo, kFrameWidth, kFrameHeight, points, linesA, linesB,
                                            outPoints, outA, outB, c.ranges, c.part));
        ASSERT_EQ(outPoints.size(), 4u);
        ASSERT_EQ(outA.size(), 4u);
        ASSERT_EQ(outB.size(), 4u);
        for (int i = 0; i < 4; ++i) {
            const std::size_t k = static_cast<std::size_t>(i);
            // The reversed range {3, 1} needs no special case: no i is both at least 3 and below
            // 1, so every element must still hold the sentinel.
            const bool inPoints = c.ranges.points.start <= i && i < c.ranges.points.end;
            const bool inA = c.ranges.linesA.start <= i && i < c.ranges.linesA.end;
            const bool inB = c.ranges.linesB.start <= i && i < c.ranges.linesB.end;
            EXPECT_EQ(outPoints[k], inPoints ? calculator.pointPixels()[k] : sentinel) << i;
            EXPECT_EQ(outA[k], inA ? calculator.linePixelsA()[k] : sentinelLine) << i;
            EXPECT_EQ(outB[k], inB ? calculator.linePixelsB()[k] : sentinelLine) << i;
        }
    }
}

TEST_F(MarkerCalculatorTest, ComputeRangeLeavesTheResultsOfComputeAllAlone) {
    const Vertex3 v = markertest::offsetVertex(geo, 5, 5, 0.0);
    ASSERT_TRUE(calculator.computeAll(geo, kFrameWidth, kFrameHeight, {v}, {}, {}));
    // A copy and not a reference; a reference would follow any change and the comparison at the
    // end would prove nothing.
    const PixelPoints before = calculator.pointPixels();
    PixelPoints out(2);
    // One empty vector can stand for both line outputs because both line ranges are empty and
    // nothing is written to them.
    PixelPolylines none;
    ASSERT_TRUE(calculator.computeRange(geo, kFrameWidth, kFrameHeight, {v, v}, {}, {}, out, none,
                                        none, {0, 2, 0, 0, 0, 0}, 0));
    EXPECT_EQ(calculator.pointPixels(), before);
}

TEST_F(MarkerCalculatorTest, CentrePixelOfAnOddFrameLocatesNextToTheCamera) {
    // Not zero, so that the height check below can tell a plane 50 m above the ground, at 12 + 50
    // = 62 m, from one at a fixed height of 50 m.
    const double groundHeight = 12.0;
    const qvar::GeoInfo high = markertest::straightDown(47.0, 8.0, 162.0, groundHeight);
    const Vertex3 located = calculator.pixelToGeodetic(
        high, kFrameWidth, kFrameHeight, cv::Point((kFrameWidth - 1) / 2, (kFrameHeight - 1) / 2));
    // Longitude first, latitude second.
    const Eigen::Vector2d offset = markertest::localOffset(high, located);
    // The centre pixel lies about half a pixel off the optical axis; a pixel
    // covers 6 cm of ground here.
    EXPECT_LT(offset.norm(), 0.1) << offset.transpose();
    EXPECT_NEAR(located.x, 8.0, 1e-6);
    EXPECT_NEAR(located.y, 47.0, 1e-6);
    EXPECT_DOUBLE_EQ(located.z, groundHeight + 50.0);
}

TEST_F(MarkerCalculatorTest, PixelOfAMarkerOnTheLocatingPlaneLocatesBackToTheMarker) {
    // pixelToGeodetic meets the plane 50 m above the ground; a marker on that
    // plane comes back to itself, to the ground size of a pixel.
    struct Case {
        double north;
        double east;
    };
    for (const Case& c : std::vector<Case>{{60, 40}, {-30, 10}, {0, -55}}) {
        SCOPED_TRACE(testing::Message() << c.north << ", " << c.east);
        const Vertex3 marker = markertest::offsetVertex(geo, c.north, c.east, 50.0);
        ASSERT_TRUE(calculator.computeAll(geo, kFrameWidth, kFrameHeight, {marker}, {}, {}));
        ASSERT_EQ(calculator.pointPixels().size(), 1u);
        const Vertex3 located =
            calculator.pixelToGeodetic(geo, kFrameWidth, kFrameHeight, calculator.pointPixels()[0]);
        const Eigen::Vector2d offset = markertest::localOffset(geo, located);
        // The marker was rounded to a whole pixel on the way, so it cannot come back exactly. The
        // plane is 100 m below the camera, where a pixel covers about 6 cm, and 0.1 m leaves room
        // for that.
        EXPECT_NEAR(offset(0), c.north, 0.1);
        EXPECT_NEAR(offset(1), c.east, 0.1);
        EXPECT_DOUBLE_EQ(located.z, 50.0);
    }
}

TEST_F(MarkerCalculatorTest, PixelAboveTheHorizonLocatesToNotANumber) {
    qvar::GeoInfo level = geo;
    level[qvar::kGimbalPitch] = 0.0;  // looking north along the horizon
    const Vertex3 sky = calculator.pixelToGeodetic(level, kFrameWidth, kFrameHeight,
                                                   cv::Point(kFrameWidth / 2, 10));
    // A ray that never comes down to the plane has no answer, and all three coordinates say so,
    // the height included, although the height of the plane is known.
    EXPECT_TRUE(std::isnan(sky.x));
    EXPECT_TRUE(std::isnan(sky.y));
    EXPECT_TRUE(std::isnan(sky.z));
    // The bottom row of the same image looks below the horizon, so the level camera itself is no
    // obstacle: only the direction of the ray decides.
    const Vertex3 ground = calculator.pixelToGeodetic(level, kFrameWidth, kFrameHeight,
                                                      cv::Point(kFrameWidth / 2, kFrameHeight - 1));
    ASSERT_TRUE(std::isfinite(ground.y));
    EXPECT_GT(markertest::localOffset(level, ground)(0), 100.0);  // far out to the north
}

TEST(MarkerCalculator, MissingSettingsFileThrowsInvalidArgument) {
    // Written out instead of EXPECT_THROW in order to look at the message as well.
    try {
        MarkerCalculator calculator(std::string(QVAR_TEST_TMP_DIR) + "/no-such-settings.xml");
        FAIL() << "constructed without a settings file";
    } catch (const std::invalid_argument& error) {
        // rfind with position 0 can match only at the very start, so this asks whether the message
        // begins with the prefix.
        EXPECT_EQ(std::string(error.what()).rfind("ERROR ", 0), 0u) << error.what();
    }
}

// ---------------------------------------------------------------------------
// On the ellipsoid (the settings file's Earth element).

std::string ellipsoidSettingsFile() {
    const std::filesystem::path folder(QVAR_TEST_TMP_DIR);
    std::filesystem::create_directories(folder);
    // The process id keeps test processes that run side by side from overwriting each other's
    // file.
    const std::filesystem::path path = folder / ("marker-ellipsoid." + std::to_string(::getpid()) + ".xml");
    // The stream is closed by its destructor on return, so the file is complete before the caller
    // opens it.
    std::ofstream out(path);
    out << testsupport::cameraSettingsText("<Earth model=\"ellipsoid\"/>", testsupport::kOddFrameCamera) << "\n";
    return path.string();
}

// Level, 2,000 m up over ground at 300 m, looking north 4 degrees down.
qvar::GeoInfo longRangeGeo(double depressionDeg = 4.0) {
    qvar::GeoInfo geo = markertest::straightDown();
    // Both heights are absolute: 2300 - 300 gives the 2,000 m above ground.
    geo[qvar::kAltitude] = 2300.0;
    geo[qvar::kGroundHeight] = 300.0;
    // The pitch is in radians and negative below the horizontal, so the default of 4 degrees
    // becomes about -0.07.
    geo[qvar::kGimbalPitch] = -depressionDeg * qvar::spatial::kDegToRad;
    return geo;
}

std::vector<cv::Point> cameraPixels(const qvar::motion::GeoCamera& camera, const Points3& imagePlane) {
    // The reference points come from the camera and the size from the frame; both must be those of
    // the computation under test, or the pixels differ.
    const Eigen::Matrix3d inverse = qvar::spatial::inverseCalibration(
        qvar::spatial::imageCalibration(camera.referencePoints(), kFrameWidth, kFrameHeight));
    std::vector<cv::Point> pixels;
    for (Eigen::Index k = 0; k < imagePlane.cols(); ++k) {
        const Eigen::Vector2d p = qvar::spatial::imagePlaneToPixelCoordinates(inverse, imagePlane(0, k), imagePlane(1, k));
        // Uses the library's own rounding, so that the results can be compared for equality with
        // the calculator's pixels, without a tolerance.
        pixels.emplace_back(qvar::spatial::roundPixelCoordinate(p(0)), qvar::spatial::roundPixelCoordinate(p(1)));
    }
    return pixels;
}

Points3 columnsOf(const std::vector<Vertex3>& vertices) {
    Points3 columns(3, static_cast<Eigen::Index>(vertices.size()));
    for (std::size_t k = 0; k < vertices.size(); ++k) {
        // A vertex holds longitude in x and latitude in y, while the camera expects latitude in
        // the first row and longitude in the second, hence the swap.
        columns.col(static_cast<Eigen::Index>(k)) << vertices[k].y, vertices[k].x, vertices[k].z;
    }
    return columns;
}

// Markers from 1 to 40 km ahead get the camera's own Earth-centred pixels,
// in one computation and split into parts alike.
TEST(MarkerCalculatorOnTheEllipsoid, MarkersGetTheCamerasEarthCentredPixels) {
    MarkerCalculator calculator(ellipsoidSettingsFile());
    ASSERT_EQ(calculator.earthModel(), qvar::spatial::EarthModel::kEllipsoid);
    // computeRange works with the camera of its part, so one part left on another Earth model
    // would give different pixels only when the work is split.
    for (std::size_t part = 0; part < MarkerCalculator::kMaxParts; ++part) {
        EXPECT_EQ(calculator.partCamera(part).earthModel(), qvar::spatial::EarthModel::kEllipsoid);
    }
    const qvar::GeoInfo geo = longRangeGeo();
    MarkerPoints points;
    MarkerPolylines linesA;
    MarkerPolylines linesB;
    for (int k = 0; k < 8; ++k) {
        points.push_back(markertest::offsetVertex(geo, 1000.0 + 5000.0 * k, 300.0 * (k - 4), 0.0));
        // Replaces the height with an absolute one, from 350 m for the first marker to 490 m for
        // the last.
        points.back().z = 350.0 + 20.0 * k;
        // With the camera 1,950 m higher and looking 4 degrees down, the depth of the first vertex
        // is about -500 * cos 4 + 1950 * sin 4 = -363 m, which is behind the camera; the second
        // vertex is in view.
        linesA.push_back({markertest::offsetVertex(geo, -500.0, 100.0 * k, 0.0),
                          markertest::offsetVertex(geo, 25000.0, 100.0 * k, 0.0)});
        linesA.back()[0].z = linesA.back()[1].z = 350.0;
    }
    linesB.push_back({markertest::offsetVertex(geo, 12000.0, -2000.0, 0.0),
                      markertest::offsetVertex(geo, 12000.0, 2000.0, 0.0),
                      markertest::offsetVertex(geo, 15000.0, 0.0, 0.0)});
    ASSERT_TRUE(calculator.computeAll(geo, kFrameWidth, kFrameHeight, points, linesA, linesB));

    // Taken after computeAll, so that it has the pose of that frame. Being a deep copy, it can be
    // used without touching the calculator's own camera.
    qvar::motion::GeoCamera camera = calculator.frameCamera().deepCopy();
    for (std::size_t k = 0; k < points.size(); ++k) {
        // The unclipped projection returns a column for the single point passed in, so taking
        // element 0 is valid. The lines below need the clipping one, which can replace or drop
        // vertices.
        EXPECT_EQ(calculator.pointPixels()[k], cameraPixels(camera, camera.groundToImageUnclipped(columnsOf({points[k]})))[0])
            << "point " << k;
    }
    for (std::size_t k = 0; k < linesA.size(); ++k) {
        const std::vector<cv::Point> expected = cameraPixels(camera, camera.groundToImage(columnsOf(linesA[k])));
        EXPECT_EQ(calculator.linePixelsA()[k], expected) << "line " << k;
        // Each line starts behind the camera: the near plane cuts it.
        EXPECT_EQ(expected.size(), 2u);
    }
    EXPECT_EQ(calculator.linePixelsB()[0], cameraPixels(camera, camera.groundToImage(columnsOf(linesB[0]))));

    PixelPoints outPoints(points.size());
    PixelPolylines outA(linesA.size());
    PixelPolylines outB(linesB.size());
    ASSERT_TRUE(calculator.computeRange(geo, kFrameWidth, kFrameHeight, points, linesA, linesB, outPoints, outA,
                                        outB, MarkerRanges{{2, 7}, {1, 8}, {0, 1}}, 2));
    for (std::size_t k = 2; k < 7; ++k) {
        EXPECT_EQ(outPoints[k], calculator.pointPixels()[k]) << k;
    }
    for (std::size_t k = 1; k < 8; ++k) {
        EXPECT_EQ(outA[k], calculator.linePixelsA()[k]) << k;
    }
    EXPECT_EQ(outB[0], calculator.linePixelsB()[0]);
}

// Pixel to ground on the ellipsoid: a marker on the surface 50 m above the
// ground height locates back to itself; above the true horizon (1.4 degrees
// below the horizontal here) a pixel locates to not-a-number.
TEST(MarkerCalculatorOnTheEllipsoid, PixelsLocateOnTheCurvedSurfaceUpToTheTrueHorizon) {
    MarkerCalculator calculator(ellipsoidSettingsFile());
    const qvar::GeoInfo geo = longRangeGeo();
    // 20 km north, on the surface 350 m above the ellipsoid.
    Vertex3 marker = markertest::offsetVertex(geo, 20000.0, 500.0, 0.0);
    marker.z = 350.0;
    ASSERT_TRUE(calculator.computeAll(geo, kFrameWidth, kFrameHeight, {marker}, {}, {}));
    qvar::motion::GeoCamera camera = calculator.frameCamera().deepCopy();
    // The image position before rounding to whole pixels, which allows a much tighter check of the
    // way back than the drawn pixel would.
    const Points3 image = camera.groundToImageUnclipped(columnsOf({marker}));
    const Eigen::Matrix3d inverse = qvar::spatial::inverseCalibration(
        qvar::spatial::imageCalibration(camera.referencePoints(), kFrameWidth, kFrameHeight));
    const Eigen::Vector2d pixel = qvar::spatial::imagePlaneToPixelCoordinates(inverse, image(0, 0), image(1, 0));
    // The unrounded pixel's ray comes back to the marker; pixelToGeodetic
    // of the whole pixel it is drawn on is the camera's ground point there.
    const Eigen::Matrix3d calibration =
        qvar::spatial::imageCalibration(camera.referencePoints(), kFrameWidth, kFrameHeight);
    // Column 0 is the ray through the exact position, column 1 the ray through the whole pixel the
    // marker is drawn on. Both go to the ground in one call.
    Points3 rays(3, 2);
    rays.col(0) = qvar::spatial::pixelToCameraRay(calibration, camera.focalLength(), pixel.x(), pixel.y());
    const cv::Point drawn = calculator.pointPixels()[0];
    rays.col(1) = qvar::spatial::pixelToCameraRay(calibration, camera.focalLength(), drawn.x, drawn.y);
    const Points3 ground = camera.imageToGround(rays);
    // With the origin at the marker, the north-east-down vector of the located point is its error
    // in metres, so the bound below is 1 cm.
    const auto origin = qvar::spatial::nedOrigin(Eigen::Vector3d(marker.y, marker.x, marker.z), {});
    EXPECT_LT(qvar::spatial::geodeticToNed(origin, ground(0, 0), ground(1, 0), ground(2, 0)).norm(), 0.01);
    const Vertex3 located = calculator.pixelToGeodetic(geo, kFrameWidth, kFrameHeight, drawn);
    // Equality holds because pixelToGeodetic must do the same computation as the camera for this
    // pixel. Rows 0, 1 and 2 of the ground point are latitude, longitude and height.
    EXPECT_EQ(located.y, ground(0, 1));
    EXPECT_EQ(located.x, ground(1, 1));
    EXPECT_EQ(located.z, ground(2, 1));
    EXPECT_NEAR(located.z, 350.0, 1e-5);

    // One degree down is still above the true horizon at 1.4 degrees, so the ray passes over the
    // curved surface.
    const qvar::GeoInfo nearHorizon = longRangeGeo(1.0);
    const Vertex3 beyond = calculator.pixelToGeodetic(nearHorizon, kFrameWidth, kFrameHeight,
                                                      cv::Point(kFrameWidth / 2, kFrameHeight / 2));
    EXPECT_TRUE(std::isnan(beyond.x) && std::isnan(beyond.y) && std::isnan(beyond.z));
    // On flat ground the same ray does come down: the plane at 350 m lies 1,950 m below the camera
    // and is met after about 1950 / tan 1 = 112 km.
    MarkerCalculator flat(markertest::writeSettingsFile("marker-flat-horizon"));
    const Vertex3 flatBeyond = flat.pixelToGeodetic(nearHorizon, kFrameWidth, kFrameHeight,
                                                    cv::Point(kFrameWidth / 2, kFrameHeight / 2));
    EXPECT_TRUE(std::isfinite(flatBeyond.y));
}

}  // namespace
}  // namespace qvmarker
