/*
 * Checks MarkerCalculator in both directions: geodetic markers projected to pixels, and a pixel
 * traced back to a geodetic position. Most tests place vertices at metre offsets from a
 * straight-down camera, run computeAll, and compare the stored point and polyline pixels with a
 * separately computed pinhole projection. The computeRange tests use the results of computeAll as
 * their reference, so computeAll has to run first there. The remaining tests feed pixels to
 * pixelToGeodetic and measure how far from the camera the located position lies, or construct a
 * calculator without a settings file.
 */
#include "marker/MarkerCalculator.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "marker/MarkerTestSupport.h"

namespace qvmarker {
namespace {

using markertest::kFrameHeight;
using markertest::kFrameWidth;

// Both coordinates of a point pixel take this value when its vertex has a non-finite coordinate.
constexpr int kInvalid = std::numeric_limits<int>::min();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

using markertest::expectedStraightDownPixel;
using markertest::expectNear;

// GoogleTest builds a new fixture for each TEST_F, so no pixels carry over from one test to the
// next. Within a test the calculator keeps its last computeAll results, which several tests rely
// on.
class MarkerCalculatorTest : public ::testing::Test {
protected:
    MarkerCalculatorTest() : calculator(markertest::writeSettingsFile("marker-calculator")) {}

    qvar::GeoInfo geo = markertest::straightDown();
    MarkerCalculator calculator;
};

TEST_F(MarkerCalculatorTest, PointMarkersLandWhereAPinholeCameraPutsThem) {
    struct Case {
        double north;
        double east;
    };
    // The order matters: the direction checks at the end take entry 0 as the image centre, entry 1
    // as due north and entry 2 as due east.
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
    // Image rows count downwards, so a marker to the north has a smaller y than the centre. These
    // checks do not use expectedStraightDownPixel, so an axis flipped both there and in the
    // calculator would still show up.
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
    // The last argument is the vertical distance from the camera to the marker: 150 - 50 = 100.
    // The pixel offset follows the ratio 30 / 100 = 0.3, the same as 45 / 150 for a ground point.
    expectNear(calculator.pointPixels()[0], expectedStraightDownPixel(30, 0, 100.0));
}

TEST_F(MarkerCalculatorTest, PolylinesAreClippedAtTheNearPlaneOnePolylinePerInput) {
    // The camera is 150 m above the ground and looks down, so vertices at 300 m and 400 m are
    // behind it.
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

    // Polylines with nothing to show keep an empty entry, so output index i still belongs to input
    // polyline i.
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
    // The line runs from 150 m behind the camera to 150 m in front of it, so the part behind is
    // cut off and a new end point takes its place. That point's pixel depends on where the near
    // plane lies, so it is merely required to differ from the visible vertex.
    ASSERT_EQ(calculator.linePixelsB()[0].size(), 2u);
    expectNear(calculator.linePixelsB()[0][1], expectedStraightDownPixel(-30, 40, 150.0));
    EXPECT_NE(calculator.linePixelsB()[0][0], calculator.linePixelsB()[0][1]);
}

TEST_F(MarkerCalculatorTest, NonFiniteCoordinatesGiveInvalidPixelsWithoutDisturbingOthers) {
    const Vertex3 good = markertest::offsetVertex(geo, 20, 30, 0.0);
    struct Case {
        const char* name;
        Vertex3 vertex;
        // Selects the cases whose polyline result is checked. For infinite coordinates the test
        // fixes the point pixel and the number of polylines, but not the polyline's contents.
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
        const MarkerPoints points = {c.vertex, good};
        const MarkerPolylines lines = {{good, c.vertex, good}};
        ASSERT_TRUE(calculator.computeAll(geo, kFrameWidth, kFrameHeight, points, lines, {}));
        ASSERT_EQ(calculator.pointPixels().size(), 2u);
        // Unlike a polyline, the point list does not shrink: the bad marker keeps its slot with an
        // invalid pixel, so the good one stays at index 1.
        EXPECT_EQ(calculator.pointPixels()[0], cv::Point(kInvalid, kInvalid));
        expectNear(calculator.pointPixels()[1], expectedStraightDownPixel(20, 30, 150.0));
        ASSERT_EQ(calculator.linePixelsA().size(), 1u);
        if (!c.notANumber) {
            continue;
        }
        // The vertex without a plane position is dropped from the polyline.
        ASSERT_EQ(calculator.linePixelsA()[0].size(), 2u);
        // Both remaining vertices are the good one, so they must match its point pixel exactly,
        // without a tolerance.
        EXPECT_EQ(calculator.linePixelsA()[0][0], calculator.pointPixels()[1]);
        EXPECT_EQ(calculator.linePixelsA()[0][1], calculator.pointPixels()[1]);
    }
}

TEST_F(MarkerCalculatorTest, EmptyListsEmptyTheResultsOfThePreviousCall) {
    const Vertex3 v = markertest::offsetVertex(geo, 5, 5, 0.0);
    ASSERT_TRUE(calculator.computeAll(geo, kFrameWidth, kFrameHeight, {v}, {{v, v}}, {{v}}));
    ASSERT_EQ(calculator.pointPixels().size(), 1u);
    // The second call must replace the results rather than append to them or leave them when there
    // is nothing to compute.
    ASSERT_TRUE(calculator.computeAll(geo, kFrameWidth, kFrameHeight, {}, {}, {}));
    EXPECT_TRUE(calculator.pointPixels().empty());
    EXPECT_TRUE(calculator.linePixelsA().empty());
    EXPECT_TRUE(calculator.linePixelsB().empty());
}

TEST_F(MarkerCalculatorTest, ComputeRangeWritesOnlyInsideItsRanges) {
    MarkerPoints points;
    MarkerPolylines linesA;
    MarkerPolylines linesB;
    // The offsets grow with i, so a result written to the wrong index differs from the expected
    // one.
    for (int i = 0; i < 4; ++i) {
        points.push_back(markertest::offsetVertex(geo, 10.0 * i, -5.0 * i, 0.0));
        linesA.push_back({markertest::offsetVertex(geo, i, 0, 0), markertest::offsetVertex(geo, 0, i, 0)});
        linesB.push_back({markertest::offsetVertex(geo, -i, 0, 0)});
    }
    ASSERT_TRUE(calculator.computeAll(geo, kFrameWidth, kFrameHeight, points, linesA, linesB));

    const cv::Point sentinel(7, 7);
    // Three pixels long, while the A lines have two vertices and the B lines one. A slot that was
    // written therefore differs from an untouched one in length, whatever its pixels are.
    const std::vector<cv::Point> sentinelLine = {sentinel, sentinel, sentinel};
    struct Case {
        MarkerRanges ranges;
        // Passed through as the last argument; the expected pixels are the same whichever value is
        // used.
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
        // The outputs are sized before the call because computeRange fills existing slots; the
        // size checks below confirm that it does not resize them.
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
            // The reversed range {3, 1} needs no special case: no i satisfies both 3 <= i and i <
            // 1.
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
    // A copy, so that it cannot change along with the calculator's own results.
    const PixelPoints before = calculator.pointPixels();
    // Two markers go in here against one in computeAll. Both project to the same pixel, so a leak
    // into the stored results would show in their size.
    PixelPoints out(2);
    PixelPolylines none;
    ASSERT_TRUE(calculator.computeRange(geo, kFrameWidth, kFrameHeight, {v, v}, {}, {}, out, none,
                                        none, {0, 2, 0, 0, 0, 0}, 0));
    EXPECT_EQ(calculator.pointPixels(), before);
}

TEST_F(MarkerCalculatorTest, CentrePixelOfAnOddFrameLocatesNextToTheCamera) {
    // A ground height other than zero shows that the located height is absolute: 12 + 50 = 62, not
    // 50.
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
        // The height has to match the locating plane. The line of sight to a ground marker 60 m
        // north would cross that plane at 60 * 100 / 150 = 40 m and not come back to the marker.
        const Vertex3 marker = markertest::offsetVertex(geo, c.north, c.east, 50.0);
        ASSERT_TRUE(calculator.computeAll(geo, kFrameWidth, kFrameHeight, {marker}, {}, {}));
        ASSERT_EQ(calculator.pointPixels().size(), 1u);
        const Vertex3 located =
            calculator.pixelToGeodetic(geo, kFrameWidth, kFrameHeight, calculator.pointPixels()[0]);
        const Eigen::Vector2d offset = markertest::localOffset(geo, located);
        EXPECT_NEAR(offset(0), c.north, 0.1);
        EXPECT_NEAR(offset(1), c.east, 0.1);
        EXPECT_DOUBLE_EQ(located.z, 50.0);
    }
}

TEST_F(MarkerCalculatorTest, PixelAboveTheHorizonLocatesToNotANumber) {
    qvar::GeoInfo level = geo;
    level[qvar::kGimbalPitch] = 0.0;  // looking north along the horizon
    // A ray through a row near the top points above the horizon and never meets the plane below
    // the camera, so all three coordinates are NaN.
    const Vertex3 sky = calculator.pixelToGeodetic(level, kFrameWidth, kFrameHeight,
                                                   cv::Point(kFrameWidth / 2, 10));
    EXPECT_TRUE(std::isnan(sky.x));
    EXPECT_TRUE(std::isnan(sky.y));
    EXPECT_TRUE(std::isnan(sky.z));
    const Vertex3 ground = calculator.pixelToGeodetic(level, kFrameWidth, kFrameHeight,
                                                      cv::Point(kFrameWidth / 2, kFrameHeight - 1));
    ASSERT_TRUE(std::isfinite(ground.y));
    // The plane lies 150 - 50 = 100 m below the camera, so more than 100 m north means that the
    // bottom row looks down at less than 45 degrees.
    EXPECT_GT(markertest::localOffset(level, ground)(0), 100.0);  // far out to the north
}

// A plain TEST, because the fixture would already have constructed a calculator with a valid
// settings file.
TEST(MarkerCalculator, MissingSettingsFileThrowsInvalidArgument) {
    try {
        MarkerCalculator calculator(std::string(QVAR_TEST_TMP_DIR) + "/no-such-settings.xml");
        FAIL() << "constructed without a settings file";
    } catch (const std::invalid_argument& error) {
        // Searching backwards from position 0 can match only at the very start, so a result of 0
        // means that the message begins with "ERROR ".
        EXPECT_EQ(std::string(error.what()).rfind("ERROR ", 0), 0u) << error.what();
    }
}

}  // namespace
}  // namespace qvmarker
