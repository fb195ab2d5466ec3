#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <climits>
#include <cctype>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <set>
#include <vector>

#include "ToolTestSupport.h"
#include "overlay/engine/ArOverlaySource.h"
#include "overlay/engine/MarkerOverlaySource.h"
#include "overlay/draw/OverlayDrawing.h"
#include "overlay/input/TelemetryCsv.h"
#include "overlay/input/TelemetryEncoding.h"
#include "qv_ar_engine/ArEngineCompanion.h"
#include "qv_ar_engine/Records.h"

namespace overlay {
namespace {

using tooltest::samplePath;

constexpr double kRadiansToDegrees = 57.29577951308232;
constexpr double kTownLatitude = 47.2685;
constexpr double kTownLongitude = 11.3935;

std::vector<TelemetryFrame> sampleFlight() { return readTelemetryCsv(samplePath("flight.csv")); }

cv::Mat sampleFrame() { return cv::Mat(1080, 1920, CV_8UC3, cv::Scalar::all(0)); }

// Ground distance in metres between two nearby positions (degrees).
double metresBetween(double latitudeA, double longitudeA, double latitudeB, double longitudeB) {
    const double north = (latitudeB - latitudeA) * 111200.0;
    const double east = (longitudeB - longitudeA) * 111200.0 * std::cos(latitudeA / kRadiansToDegrees);
    return std::hypot(north, east);
}

TEST(ArOverlaySource, RefusesExactlyTheFramesWhoseSmoothedPoseIsBanked) {
    const auto flight = sampleFlight();
    // The engine smooths roll and gimbal yaw over the frames it takes; a
    // filter set of our own, fed the same records, gives the same values.
    const qvar::TelemetryFilters filters = qvar::makeTelemetryFilters();
    std::set<std::size_t> banked;
    for (std::size_t i = 0; i < flight.size(); ++i) {
        const qvar::GeoInfo geo = qvar::toGeoInfo(flight[i].record, filters);
        if (std::fabs(geo[qvar::kGimbalYaw] * kRadiansToDegrees) < 6.0 &&
            std::fabs(geo[qvar::kRoll] * kRadiansToDegrees) > 9.0) {
            banked.insert(i);
        }
    }

    ArOverlaySource source(samplePath("sample.geojson"), samplePath("camera.xml"), 12, 30, {});
    cv::Mat image = sampleFrame();
    std::set<std::size_t> refused;
    for (std::size_t i = 0; i < flight.size(); ++i) {
        const FrameOverlay overlay = source.compute(image, flight[i].record);
        if (overlay.refused) {
            refused.insert(i);
            EXPECT_TRUE(overlay.points.empty() && overlay.lines.empty() && overlay.zonesA.empty() &&
                        overlay.zonesB.empty());
            EXPECT_NE(overlay.refusal.find("smoothed roll"), std::string::npos) << overlay.refusal;
        } else {
            EXPECT_TRUE(overlay.refusal.empty()) << overlay.refusal;
            EXPECT_FALSE(overlay.lines.empty()) << "frame " << i;
            EXPECT_FALSE(overlay.zonesA.empty()) << "frame " << i;
        }
    }
    EXPECT_EQ(refused, banked);
    // The sample's gust: a few frames, all inside it.
    EXPECT_GE(refused.size(), 3u);
    EXPECT_LE(refused.size(), 12u);
    EXPECT_GE(*refused.begin(), 90u);
    EXPECT_LE(*refused.rbegin(), 105u);
}

TEST(ArOverlaySource, RefusalReasonCarriesTheEnginesOwnPoseAngles) {
    // A second engine fed the same frames reports the same pose check; the
    // source's reason must quote that report's roll and gimbal yaw.
    const auto flight = sampleFlight();
    ArOverlaySource source(samplePath("sample.geojson"), samplePath("camera.xml"), 0, 0, {});
    auto engine = qvar::create2dArEngine(samplePath("sample.geojson"), samplePath("camera.xml"));
    qvar::ArEngineCompanion* companion = qvar::arEngineCompanion(engine.get());
    ASSERT_NE(companion, nullptr);
    engine->start(true);
    cv::Mat image = sampleFrame();
    std::size_t checked = 0;
    for (std::size_t i = 0; i < flight.size(); ++i) {
        qvar::PixelPoints points;
        qvar::PixelPolylines lines, zonesA, zonesB;
        ASSERT_TRUE(engine->frameProcess(true, image.data, 0, image.cols, image.rows, flight[i].record, points,
                                         lines, zonesA, zonesB));
        const qvar::FrameReport report = companion->lastFrame();
        const FrameOverlay overlay = source.compute(image, flight[i].record);
        EXPECT_EQ(overlay.refused, report.status != qvar::FrameStatus::kAccepted) << "frame " << i;
        if (report.status != qvar::FrameStatus::kBanked) continue;
        char roll[32], yaw[32];
        std::snprintf(roll, sizeof roll, "roll %.2f degrees", report.roll);
        std::snprintf(yaw, sizeof yaw, "yaw %.2f degrees", report.gimbalYaw);
        EXPECT_NE(overlay.refusal.find(roll), std::string::npos) << overlay.refusal << " / " << roll;
        EXPECT_NE(overlay.refusal.find(yaw), std::string::npos) << overlay.refusal << " / " << yaw;
        ++checked;
    }
    engine->stop();
    EXPECT_GE(checked, 3u);
}

TEST(ArOverlaySource, CameraLookingAtTheHorizonIsRefusedForItsOffNadirAngle) {
    // The sample's first frame with the gimbal and the aircraft level: the
    // optical axis lies flat, 90 degrees from straight down.
    TelemetryValues values = decodeTelemetry(sampleFlight().front().record);
    values[kPitchField] = 0.0;
    values[kRollField] = 0.0;
    values[kGimbalPitchField] = 0.0;
    const qvar::TelemetryRecord record = encodeTelemetry(values);

    auto engine = qvar::create2dArEngine(samplePath("sample.geojson"), samplePath("camera.xml"));
    engine->start(true);
    cv::Mat image = sampleFrame();
    qvar::PixelPoints points;
    qvar::PixelPolylines lines, zonesA, zonesB;
    ASSERT_TRUE(engine->frameProcess(true, image.data, 0, image.cols, image.rows, record, points, lines, zonesA,
                                     zonesB));
    const qvar::FrameReport report = qvar::arEngineCompanion(engine.get())->lastFrame();
    engine->stop();
    ASSERT_EQ(report.status, qvar::FrameStatus::kOffNadir);

    ArOverlaySource source(samplePath("sample.geojson"), samplePath("camera.xml"), 0, 0, {});
    const FrameOverlay overlay = source.compute(image, record);
    ASSERT_TRUE(overlay.refused);
    char angle[64];
    std::snprintf(angle, sizeof angle, "off-nadir angle %.2f degrees, not below 80", report.offNadirAngle);
    EXPECT_NE(overlay.refusal.find(angle), std::string::npos) << overlay.refusal << " / " << angle;
    EXPECT_TRUE(overlay.points.empty() && overlay.lines.empty() && overlay.zonesA.empty() && overlay.zonesB.empty());
}

// Whether (latitude, longitude) lies inside the quadrilateral of ground
// positions (in order round it, either way).
bool surrounds(const std::array<qvar::Vertex3, 4>& corners, double latitude, double longitude) {
    int positive = 0;
    int negative = 0;
    for (std::size_t k = 0; k < corners.size(); ++k) {
        const qvar::Vertex3& a = corners[k];
        const qvar::Vertex3& b = corners[(k + 1) % corners.size()];
        const double cross = (b.x - a.x) * (latitude - a.y) - (b.y - a.y) * (longitude - a.x);
        (cross > 0.0 ? positive : negative) += 1;
    }
    return positive == 4 || negative == 4;
}

TEST(ArOverlaySource, FrameCornersSurroundTheTownAllRoundTheOrbit) {
    // The aircraft points at the town from every side; a heading wrongly
    // averaged across +-180 degrees would turn the camera away from it.
    const auto flight = sampleFlight();
    ArOverlaySource source(samplePath("sample.geojson"), samplePath("camera.xml"), 0, 0, {});
    cv::Mat image = sampleFrame();
    double northmost = -90.0, southmost = 90.0, eastmost = -180.0, westmost = 180.0;
    for (std::size_t i = 0; i < flight.size(); ++i) {
        const FrameOverlay overlay = source.compute(image, flight[i].record);
        // The image centre is the footprint's, set by the pipeline.
        EXPECT_TRUE(std::isnan(overlay.centre.x)) << "frame " << i;
        double latitude = 0.0, longitude = 0.0;
        for (const qvar::Vertex3& corner : overlay.corners) {
            ASSERT_FALSE(std::isnan(corner.x)) << "frame " << i;
            EXPECT_NEAR(corner.z, 80.0, 1e-6);
            latitude += corner.y / 4.0;
            longitude += corner.x / 4.0;
        }
        EXPECT_TRUE(surrounds(overlay.corners, kTownLatitude, kTownLongitude)) << "frame " << i;
        northmost = std::max(northmost, latitude);
        southmost = std::min(southmost, latitude);
        eastmost = std::max(eastmost, longitude);
        westmost = std::min(westmost, longitude);
    }
    // ... and the view moves with the orbit rather than standing still.
    EXPECT_GT(metresBetween(southmost, kTownLongitude, northmost, kTownLongitude), 50.0);
    EXPECT_GT(metresBetween(kTownLatitude, westmost, kTownLatitude, eastmost), 50.0);
}

TEST(ArOverlaySource, TargetSnappingMovesGeometryOntoABoxOverARoad) {
    const auto flight = sampleFlight();
    // A first run finds a road vertex in view; a box whose top edge is centred
    // there pulls the nearest road vertex (within 200 m on the ground) onto it.
    cv::Point vertex;
    {
        ArOverlaySource plain(samplePath("sample.geojson"), samplePath("camera.xml"), 0, 0, {});
        cv::Mat image = sampleFrame();
        const FrameOverlay overlay = plain.compute(image, flight[0].record);
        const auto& road = overlay.lines.at(0);
        vertex = road.at(road.size() / 2);
        ASSERT_TRUE(cv::Rect(100, 100, 1720, 880).contains(vertex)) << vertex;
    }
    const cv::Rect box(vertex.x - 20, vertex.y + 6, 40, 30);
    ArOverlaySource snapping(samplePath("sample.geojson"), samplePath("camera.xml"), 12, 30, {box});
    cv::Mat image = sampleFrame();
    const FrameOverlay overlay = snapping.compute(image, flight[0].record);
    ASSERT_EQ(overlay.targets.size(), 1u);
    EXPECT_EQ(overlay.targets[0].snapPoint, cv::Point(vertex.x, vertex.y + 6));
    EXPECT_TRUE(overlay.targets[0].snapped);
    EXPECT_FALSE(std::isnan(overlay.targets[0].position.x));
    EXPECT_EQ(overlay.targets[0].zone, 1);  // a box on a road touches its zone A
}

// Which targets count as snapped for an overlay: a point or a line vertex
// exactly on the snap point, anywhere in the lists; a pixel beside it, a
// vertex of the marker lines B or a zone ring does not count.
struct SnappedCase {
    const char* name;
    std::vector<cv::Point> snapPoints;
    qvar::PixelPoints points;
    qvar::PixelPolylines lines;
    qvar::PixelPolylines other;  // marker lines B and zone rings
    std::vector<bool> snapped;
};

class SnappedTargets : public ::testing::TestWithParam<SnappedCase> {};

TEST_P(SnappedTargets, AreThoseWithAPointOrLineVertexOnTheirSnapPoint) {
    const SnappedCase& c = GetParam();
    FrameOverlay overlay;
    overlay.points = c.points;
    overlay.lines = c.lines;
    overlay.linesB = c.other;
    overlay.zonesA = c.other;
    for (const cv::Point& p : c.snapPoints) {
        TargetMark mark;
        mark.snapPoint = p;
        mark.snapped = true;  // overwritten either way
        overlay.targets.push_back(mark);
    }
    markSnappedTargets(overlay);
    ASSERT_EQ(overlay.targets.size(), c.snapped.size());
    for (std::size_t i = 0; i < c.snapped.size(); ++i) {
        EXPECT_EQ(overlay.targets[i].snapped, c.snapped[i]) << c.name << ", target " << i;
    }
}

const cv::Point kInvalidPixel(INT_MIN, INT_MIN);

INSTANTIATE_TEST_SUITE_P(
    Cases, SnappedTargets,
    ::testing::Values(
        SnappedCase{"nothing drawn", {{10, 20}}, {}, {}, {}, {false}},
        SnappedCase{"a point on it", {{10, 20}, {30, 40}}, {{30, 40}}, {}, {}, {false, true}},
        SnappedCase{"a vertex of the last line", {{10, 20}, {30, 40}}, {}, {{{0, 0}, {5, 5}}, {{7, 7}, {10, 20}}}, {},
                    {true, false}},
        SnappedCase{"pixels beside it", {{10, 20}}, {{11, 20}, {10, 21}}, {{{9, 20}, {10, 19}}}, {}, {false}},
        SnappedCase{"two targets on one pixel", {{10, 20}, {10, 20}, {50, 5}}, {}, {{{10, 20}}}, {},
                    {true, true, false}},
        SnappedCase{"only zones and lines B on it", {{10, 20}}, {}, {}, {{{10, 20}, {30, 40}}}, {false}},
        SnappedCase{"invalid and far pixels among them", {{10, 20}, {-4, 900}}, {kInvalidPixel},
                    {{kInvalidPixel, {-4, 900}, {2147483647, -2147483647}}}, {}, {false, true}}),
    [](const ::testing::TestParamInfo<SnappedCase>& info) {
        std::string name = info.param.name;
        for (char& ch : name) {
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        }
        return name;
    });

// Polylines as a sorted list, to compare collections made in different orders.
std::vector<std::vector<cv::Point>> sorted(std::vector<std::vector<cv::Point>> lines) {
    const auto less = [](const cv::Point& a, const cv::Point& b) { return a.x != b.x ? a.x < b.x : a.y < b.y; };
    std::sort(lines.begin(), lines.end(), [&](const auto& a, const auto& b) {
        return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), less);
    });
    return lines;
}

// Standard output while `run` runs.
template <typename Run>
std::string standardOutputOf(Run run) {
    std::ostringstream captured;
    std::streambuf* previous = std::cout.rdbuf(captured.rdbuf());
    try {
        run();
    } catch (...) {
        std::cout.rdbuf(previous);
        throw;
    }
    std::cout.rdbuf(previous);
    return captured.str();
}

// The features in view draw the frame exactly as the whole dataset does, and
// the run writes the lines it wrote when every frame went through
// frameProcess. The zones are wide enough that a road out of view has its
// zone ring in view.
TEST(ArOverlaySource, FeaturesInViewDrawTheFrameAsTheWholeDatasetDoes) {
    const auto flight = sampleFlight();
    ArOverlaySource inView(samplePath("sample.geojson"), samplePath("camera.xml"), 12, 300, {});
    ArOverlaySource whole(samplePath("sample.geojson"), samplePath("camera.xml"), 12, 300, {}, true);
    std::size_t drawn = 0;
    std::size_t shown = 0;
    std::size_t fewer = 0;
    for (std::size_t i = 0; i < flight.size(); i += 7) {
        cv::Mat a = sampleFrame();
        cv::Mat b = sampleFrame();
        FrameOverlay visible;
        FrameOverlay every;
        const std::string visibleLines = standardOutputOf([&] { visible = inView.compute(a, flight[i].record); });
        const std::string everyLines = standardOutputOf([&] { every = whole.compute(b, flight[i].record); });
        EXPECT_EQ(visibleLines, everyLines) << "frame " << i;
        ASSERT_EQ(visible.refused, every.refused) << "frame " << i;
        EXPECT_EQ(visible.refusal, every.refusal);
        if (visible.refused) continue;
        // Every feature the frame shows is among those in view, with the
        // same pixels.
        for (const auto& line : visible.lines) {
            EXPECT_NE(std::find(every.lines.begin(), every.lines.end(), line), every.lines.end()) << "frame " << i;
        }
        shown += visible.lines.empty() ? 0 : 1;
        fewer += visible.lines.size() < every.lines.size() ? 1 : 0;
        drawOverlay(a, visible);
        drawOverlay(b, every);
        EXPECT_EQ(cv::norm(a, b, cv::NORM_INF), 0.0) << "frame " << i;
        for (std::size_t k = 0; k < visible.corners.size(); ++k) {
            EXPECT_EQ(visible.corners[k].x, every.corners[k].x) << "frame " << i << ", corner " << k;
            EXPECT_EQ(visible.corners[k].y, every.corners[k].y) << "frame " << i << ", corner " << k;
        }
        ++drawn;
    }
    EXPECT_GE(drawn, 15u);
    EXPECT_GE(shown, drawn / 2);
    // The test means something only if the view leaves features out.
    EXPECT_GE(fewer, drawn / 2);
}

TEST(MarkerOverlaySource, DrawsTheSameGeometryAsThe2dEngineWithTheSameLift) {
    const auto flight = sampleFlight();
    ArOverlaySource ar(samplePath("sample.geojson"), samplePath("camera.xml"), 0, 0, {});
    MarkerOverlaySource markers(samplePath("sample.geojson"), samplePath("camera.xml"), 80.0);
    cv::Mat image = sampleFrame();
    for (std::size_t i = 0; i < 20; ++i) {
        const FrameOverlay fromAr = ar.compute(image, flight[i].record);
        const FrameOverlay fromMarkers = markers.compute(image, flight[i].record);
        ASSERT_FALSE(fromAr.refused);
        auto markerLines = fromMarkers.lines;
        markerLines.insert(markerLines.end(), fromMarkers.linesB.begin(), fromMarkers.linesB.end());
        EXPECT_EQ(sorted(markerLines), sorted(fromAr.lines)) << "frame " << i;
        EXPECT_EQ(fromMarkers.points, fromAr.points) << "frame " << i;
    }
}

}  // namespace
}  // namespace overlay
