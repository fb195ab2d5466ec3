// The marker engine's factories: from a settings file and from settings in
// memory, the same engine.
#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "marker/MarkerTestSupport.h"
#include "qv_ar_engine/CameraSettings.h"
#include "qv_ar_engine/MarkerEngine.h"

namespace {

using qvmarker::PixelPoints;
using qvmarker::PixelPolylines;

// The first test expects an engine built from this value to match one built from the file that
// writeSettingsFile writes, so both must describe the same camera; a change to one has to be made
// in the other.
qvar::CameraSettings testCamera() {
    qvar::CameraSettings settings;
    settings.image = qvar::CameraSettings::Image{markertest::kFrameWidth, markertest::kFrameHeight};
    settings.sensor = qvar::CameraSettings::Sensor{36.0, 20.25, 60.0};
    return settings;
}

struct Result {
    PixelPoints points;
    PixelPolylines linesA, linesB;
    qvmarker::Vertex3 located;
};

// The engine's telemetry filters keep a history from call to call, so two results compare only
// when both engines have had the same calls. Each caller therefore passes a newly created engine.
Result run(qvmarker::MarkerEngine& engine) {
    const qvar::GeoInfo geo = markertest::straightDown();
    const qvmarker::MarkerPoints points = {markertest::offsetVertex(geo, 10.0, -20.0, 0.0),
                                           markertest::offsetVertex(geo, -35.0, 5.0, 12.0)};
    const qvmarker::MarkerPolylines lines = {
        {markertest::offsetVertex(geo, 0.0, 0.0, 0.0), markertest::offsetVertex(geo, 40.0, 30.0, 0.0)}};
    markertest::RawTelemetry turned;
    turned.yaw = 2000;
    turned.gimbalPitch = -13000;
    Result result;
    // EXPECT_TRUE and not ASSERT_TRUE, because the fatal assertions of GoogleTest compile only in
    // functions that return void. After a failure the run goes on and returns what it has.
    EXPECT_TRUE(engine.computeMarkers(nullptr, 1280, 720, markertest::record(turned), points, lines, lines,
                                      result.points, result.linesA, result.linesB));
    EXPECT_TRUE(engine.locatePixel(nullptr, 1280, 720, markertest::record(turned), cv::Point(100, 600),
                                   result.located));
    return result;
}

TEST(CreateMarkerEngine, SettingsInMemoryMakeTheEngineOfTheFile) {
    markertest::CoutCapture quiet;
    auto fromFile = qvmarker::createMarkerEngine(markertest::writeSettingsFile("create-marker-engine"));
    auto fromValue = qvmarker::createMarkerEngine(testCamera());
    const Result expected = run(*fromFile);
    const Result actual = run(*fromValue);
    // Two empty results would also be equal, so the count is checked before the comparisons.
    ASSERT_EQ(expected.points.size(), 2u);
    EXPECT_EQ(actual.points, expected.points);
    EXPECT_EQ(actual.linesA, expected.linesA);
    EXPECT_EQ(actual.linesB, expected.linesB);
    // Not-a-number never equals itself, so a pixel that located nowhere would make the comparisons
    // below fail without saying why.
    ASSERT_TRUE(std::isfinite(expected.located.x));
    EXPECT_EQ(actual.located.x, expected.located.x);
    EXPECT_EQ(actual.located.y, expected.located.y);
    EXPECT_EQ(actual.located.z, expected.located.z);

    qvar::CameraSettings other = testCamera();
    // Only the sensor height differs from the first camera, 30.0 instead of 20.25, so different
    // pixels show that the value passed in reaches the projection.
    other.sensor->height = 30.0;
    auto taller = qvmarker::createMarkerEngine(other);
    EXPECT_NE(run(*taller).points, expected.points) << "the value's sensor is the one used";
}

TEST(CreateMarkerEngine, UnreadableElevationModelInMemoryThrows) {
    qvar::CameraSettings settings = testCamera();
    // /vsimem/ is GDAL's in-memory file system. Nothing is stored under this path, so the open
    // fails whatever is on the disk, and the factory itself has to report it.
    settings.elevationModel = qvar::CameraSettings::ElevationModel{"/vsimem/no/such/model.tif",
                                                                   qvar::HeightDatum::kEllipsoid};
    EXPECT_THROW(qvmarker::createMarkerEngine(settings), std::invalid_argument);
}

}  // namespace
