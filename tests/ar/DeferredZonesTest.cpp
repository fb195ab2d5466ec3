// Zone widths given to the 2D AR engine build the whole dataset's zones only
// when a frame needs them; until then the zone codes of located boxes come
// from the buffers of the lines near each box, and agree with the built
// zones' codes.

#include <cmath>
#include <iomanip>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ar/ArCalculator.h"
#include "ar/ArTestSupport.h"
#include "qv_ar_engine/ArEngine.h"

namespace {

using artest::OutputCapture;

constexpr double kCameraLatitude = 47.0;
constexpr double kCameraLongitude = 8.0;

// Short lines of 2 to 5 vertices and a few polygons, scattered over the
// ground the default camera sees (about 270 x 150 m) and beyond it.
std::string scatteredDataset(const std::string& name) {
    std::mt19937 random(20270102);
    std::uniform_real_distribution<double> offset(-0.0025, 0.0025);
    std::uniform_real_distribution<double> step(-0.0003, 0.0003);
    std::uniform_int_distribution<int> count(2, 5);
    std::vector<std::string> features;
    for (int k = 0; k < 70; ++k) {
        double longitude = kCameraLongitude + offset(random);
        double latitude = kCameraLatitude + offset(random) * 0.6;
        std::ostringstream coordinates;
        coordinates << std::setprecision(15) << "[";
        const int vertices = count(random);
        for (int v = 0; v < vertices; ++v) {
            coordinates << (v ? "," : "") << "[" << longitude << "," << latitude << "]";
            longitude += step(random);
            latitude += step(random);
        }
        coordinates << "]";
        features.push_back(artest::feature("LineString", coordinates.str()));
    }
    for (int k = 0; k < 4; ++k) {
        const double longitude = kCameraLongitude + offset(random);
        const double latitude = kCameraLatitude + offset(random) * 0.6;
        std::ostringstream ring;
        ring << std::setprecision(15) << "[[[" << longitude << "," << latitude << "],[" << longitude + 0.0002
             << "," << latitude << "],[" << longitude + 0.0002 << "," << latitude + 0.0001 << "],[" << longitude
             << "," << latitude << "]]]";
        features.push_back(artest::feature("Polygon", ring.str()));
    }
    return artest::writeFile(name, artest::featureCollection(features));
}

std::shared_ptr<qvar::ArEngine> createEngine(const std::string& dataset) {
    OutputCapture quiet;
    return qvar::create2dArEngine(dataset, artest::settingsFile());
}

// Zero-size boxes on a grid over the frame and a few boxes of some size.
qvar::TargetBoxes boxGrid() {
    qvar::TargetBoxes boxes;
    for (int y = 20; y < artest::kImageHeight; y += 45) {
        for (int x = 20; x < artest::kImageWidth; x += 45) {
            boxes.emplace_back(x, y, 0, 0);
        }
    }
    for (int k = 0; k < 12; ++k) {
        boxes.emplace_back(100 + 140 * k, 80 + 70 * k, 30 + 10 * k, 20 + 5 * k);
    }
    return boxes;
}

std::vector<int> zonesOf(const std::vector<qvar::TargetLocation>& located) {
    std::vector<int> zones;
    for (const qvar::TargetLocation& location : located) {
        zones.push_back(location.zone);
    }
    return zones;
}

struct WidthsRow {
    const char* name;
    // setZoneWidths calls, in order.
    std::vector<std::pair<int, int>> calls;
};

void PrintTo(const WidthsRow& row, std::ostream* out) { *out << row.name; }

class DeferredZoneCodes : public ::testing::TestWithParam<WidthsRow> {};

// The codes before the first frame (nothing built) are those after it (every
// zone built) for the same calls.
TEST_P(DeferredZoneCodes, BeforeTheFirstFrameAreThoseOfTheBuiltZones) {
    const WidthsRow& row = GetParam();
    const std::string dataset = scatteredDataset("scattered.geojson");
    auto engine = createEngine(dataset);
    for (const auto& [a, b] : row.calls) {
        ASSERT_TRUE(engine->setZoneWidths(a, b));
    }
    const qvar::TargetBoxes boxes = boxGrid();
    const qvar::TelemetryRecord telemetry = artest::record({});
    OutputCapture quiet;
    const std::vector<int> before = zonesOf(engine->locateTargets(boxes, 1920, 1080, telemetry));

    engine->start(true);
    qvar::PixelPoints points;
    qvar::PixelPolylines lines, zonesA, zonesB;
    ASSERT_TRUE(engine->frameProcess(true, nullptr, 0, 1920, 1080, telemetry, points, lines, zonesA, zonesB));
    ASSERT_EQ(lines.size(), 74u);
    const std::vector<int> after = zonesOf(engine->locateTargets(boxes, 1920, 1080, telemetry));
    EXPECT_EQ(before, after);

    std::map<int, int> counts;
    for (const int zone : after) {
        ++counts[zone];
    }
    EXPECT_GT(counts[0], 0);
    const auto& last = row.calls.back();
    EXPECT_EQ(counts[1] > 0, last.first > 0 && static_cast<long long>(last.first) + last.second > 0);
    EXPECT_EQ(counts[2] > 0, last.second > 0 && static_cast<long long>(last.first) + last.second > 0);
}

INSTANTIATE_TEST_SUITE_P(
    Widths, DeferredZoneCodes,
    ::testing::Values(WidthsRow{"BothZones", {{5, 12}}}, WidthsRow{"OnlyZoneB", {{0, 9}}},
                      WidthsRow{"OnlyZoneA", {{15, 0}}},
                      WidthsRow{"WidthsOfNoSumKeepTheZonesAndTestNone", {{5, 12}, {0, 0}}},
                      WidthsRow{"InwardZoneBIsEmpty", {{5, 12}, {8, -3}}},
                      WidthsRow{"TheLastPositiveSumCounts", {{40, 60}, {5, 12}, {-7, 3}}}),
    [](const ::testing::TestParamInfo<WidthsRow>& info) { return std::string(info.param.name); });

// The frames of an engine whose zones are built with its first frame, on
// the host's thread or on the worker, are those of zones built at once.
TEST(DeferredZones, FramesGetTheZonesBuiltAtOnce) {
    const std::string dataset = scatteredDataset("scattered.geojson");
    OutputCapture quiet;
    std::map<std::string, std::string> parameters{{"vector_url", dataset},
                                                  {"settings_file", artest::settingsFile()}};
    qvar::ArCalculator atOnce(parameters);
    atOnce.setZoneWidths(5, 12);
    ASSERT_FALSE(atOnce.zonesPending());
    ASSERT_FALSE(atOnce.context().zoneLinesA().empty());

    qvar::ArCalculator deferred(parameters);
    deferred.deferZoneWidths(5, 12);
    EXPECT_TRUE(deferred.zonesPending());
    EXPECT_TRUE(deferred.context().zoneLinesA().empty());
    EXPECT_TRUE(deferred.context().zoneGeometriesB().empty());

    const qvar::TelemetryRecord telemetry = artest::record({});
    const qvar::TelemetryFilters filters = qvar::makeTelemetryFilters();
    const qvar::GeoInfo geo = qvar::toGeoInfo(telemetry, filters);
    atOnce.updateProjectionCamera(geo);
    atOnce.computeOverlay(1920, 1080);
    deferred.updateProjectionCamera(geo);
    deferred.computeOverlay(1920, 1080);
    EXPECT_FALSE(deferred.zonesPending());
    EXPECT_EQ(deferred.zonePixelsA(), atOnce.zonePixelsA());
    EXPECT_EQ(deferred.zonePixelsB(), atOnce.zonePixelsB());
    EXPECT_EQ(deferred.context().zoneGeometriesA().size(), atOnce.context().zoneGeometriesA().size());

    // Widths without a positive sum leave the built zones; the next positive
    // sum waits for the next frame again.
    deferred.deferZoneWidths(0, 0);
    EXPECT_FALSE(deferred.zonesPending());
    deferred.deferZoneWidths(7, 0);
    EXPECT_TRUE(deferred.zonesPending());
    EXPECT_EQ(deferred.context().zoneLinesA().size(), atOnce.context().zoneLinesA().size());
    atOnce.setZoneWidths(7, 0);
    atOnce.computeOverlay(1920, 1080);
    deferred.computeOverlay(1920, 1080);
    EXPECT_EQ(deferred.zonePixelsA(), atOnce.zonePixelsA());
    EXPECT_TRUE(deferred.zonePixelsB().empty());

    // The whole engine, synchronous and asynchronous.
    for (const bool synchronous : {true, false}) {
        SCOPED_TRACE(synchronous);
        auto engine = qvar::create2dArEngine(dataset, artest::settingsFile());
        engine->setZoneWidths(5, 12);
        engine->setZoneWidths(7, 0);
        engine->start(synchronous);
        qvar::PixelPoints points;
        qvar::PixelPolylines lines, zonesA, zonesB;
        ASSERT_TRUE(
            engine->frameProcess(synchronous, nullptr, 0, 1920, 1080, telemetry, points, lines, zonesA, zonesB));
        EXPECT_EQ(zonesA, atOnce.zonePixelsA());
        EXPECT_TRUE(zonesB.empty());
        engine->stop();
    }
}

}  // namespace
