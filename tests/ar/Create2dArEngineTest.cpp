// The 2D AR engine's factories: from a settings file and from settings in
// memory, the same engine.
#include <memory>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "ar/ArTestSupport.h"
#include "qv_ar_engine/ArEngine.h"
#include "qv_ar_engine/CameraSettings.h"

namespace {

using artest::OutputCapture;
using qvar::PixelPoints;
using qvar::PixelPolylines;

// One feature of each geometry type, all within 0.0008 degrees of the default camera position
// (about 61 m east or west at latitude 47), so the default telemetry looks down on them. The
// polygon's ring repeats its first vertex to close itself.
std::string sceneDataset() {
    using artest::feature;
    return artest::writeFile(
        "scene.geojson",
        artest::featureCollection({feature("Point", "[8.0001, 47.0001]"),
                                   feature("LineString", "[[7.9992, 47.0002], [8.0, 47.0002], [8.0008, 47.0002]]"),
                                   feature("Polygon", "[[[8.0002, 46.9996], [8.0006, 46.9996], [8.0006, 46.9999], "
                                                      "[8.0002, 46.9996]]]")}));
}

// The four outputs of one frameProcess call. Equality adds no tolerance: two overlays match only
// if all four members compare equal.
struct Overlay {
    PixelPoints points;
    PixelPolylines lines, zonesA, zonesB;
    bool operator==(const Overlay& other) const {
        return points == other.points && lines == other.lines && zonesA == other.zonesA && zonesB == other.zonesB;
    }
};

// Two frames (the second rolled and turned) and the located centre box.
struct EngineRun {
    Overlay first, second;
    std::vector<qvar::TargetLocation> located;
};

// Drives one engine through a fixed sequence, so that two runs differ only by how their engines
// were made. Checks here are EXPECT_ because ASSERT_ returns without a value, which a function
// returning EngineRun can't do.
EngineRun runEngine(qvar::ArEngine& engine) {
    EngineRun run;
    engine.setZoneWidths(5, 10);
    engine.start(true);
    artest::RawTelemetry turned;
    // In units of 1e-4 rad: yaw 0.3 rad, roll 0.05 rad, and the gimbal at -1.4 rad, about 80
    // degrees down instead of 90.
    turned.yaw = 3000;
    turned.roll = 500;
    turned.gimbalPitch = -14000;
    EXPECT_TRUE(engine.frameProcess(true, nullptr, 0, 1280, 720, artest::record({}), run.first.points,
                                    run.first.lines, run.first.zonesA, run.first.zonesB));
    EXPECT_TRUE(engine.frameProcess(true, nullptr, 0, 1920, 1080, artest::record(turned), run.second.points,
                                    run.second.lines, run.second.zonesA, run.second.zonesB));
    // The 20 pixel box is centred on (960, 540), the middle of the 1920 x 1080 frame.
    run.located = engine.locateTargets({cv::Rect(950, 530, 20, 20)}, 1920, 1080, artest::record({}));
    engine.stop();
    return run;
}

// Must hold the same values as the text in settingsFile(). The sensor is given in millimetres
// here, while kSensorWidth and kSensorHeight are in metres.
qvar::CameraSettings testCamera() {
    qvar::CameraSettings settings;
    settings.image = qvar::CameraSettings::Image{artest::kImageWidth, artest::kImageHeight};
    settings.sensor = qvar::CameraSettings::Sensor{36.0, 20.25, 60.0};
    return settings;
}

void expectSameRun(const EngineRun& a, const EngineRun& b) {
    EXPECT_TRUE(a.first == b.first);
    EXPECT_TRUE(a.second == b.second);
    // Stops this helper before the loop could index past the end of the shorter list; the calling
    // test still goes on.
    ASSERT_EQ(a.located.size(), b.located.size());
    for (std::size_t i = 0; i < a.located.size(); ++i) {
        EXPECT_EQ(a.located[i].position.x, b.located[i].position.x);
        EXPECT_EQ(a.located[i].position.y, b.located[i].position.y);
        EXPECT_EQ(a.located[i].position.z, b.located[i].position.z);
        EXPECT_EQ(a.located[i].zone, b.located[i].zone);
    }
}

TEST(Create2dArEngine, SettingsInMemoryMakeTheEngineOfTheFile) {
    OutputCapture quiet;
    const std::string dataset = sceneDataset();
    auto fromFile = qvar::create2dArEngine(dataset, artest::settingsFile());
    auto fromValue = qvar::create2dArEngine(dataset, testCamera());
    const EngineRun expected = runEngine(*fromFile);
    // Two empty overlays would also compare equal, so the reference must have drawn something.
    ASSERT_FALSE(expected.second.lines.empty());
    expectSameRun(runEngine(*fromValue), expected);

    // The value is what the file reader makes of the file.
    auto fromReadFile = qvar::create2dArEngine(dataset, qvar::readCameraSettings(artest::settingsFile()));
    expectSameRun(runEngine(*fromReadFile), expected);
}

TEST(Create2dArEngine, SettingsInMemoryAreUsed) {
    OutputCapture quiet;
    const std::string dataset = sceneDataset();
    // The temporary pointer keeps the engine alive until runEngine returns; the results are held
    // by value.
    const EngineRun reference = runEngine(*qvar::create2dArEngine(dataset, testCamera()));
    qvar::CameraSettings wider = testCamera();
    wider.sensor->angleOfView = 90.0;
    wider.sensor->width = 18.0;
    const EngineRun other = runEngine(*qvar::create2dArEngine(dataset, wider));
    EXPECT_FALSE(other.first == reference.first) << "another sensor places the features elsewhere";
}

TEST(Create2dArEngine, UnreadableElevationModelInMemoryThrows) {
    OutputCapture quiet;
    qvar::CameraSettings settings = testCamera();
    settings.elevationModel = qvar::CameraSettings::ElevationModel{"/vsimem/no/such/model.tif",
                                                                   qvar::HeightDatum::kMeanSeaLevel};
    // The dataset is readable here, so the exception has to come from the elevation model; the
    // next check swaps the roles.
    EXPECT_THROW(qvar::create2dArEngine(sceneDataset(), settings), std::invalid_argument);
    EXPECT_THROW(qvar::create2dArEngine("/vsimem/no/such/dataset.geojson", testCamera()), std::invalid_argument);
}

}  // namespace
