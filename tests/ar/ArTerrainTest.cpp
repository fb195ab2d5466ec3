// Both engines on an elevation model named by the camera settings file: the
// dataset lies on the model, and pixel-to-ground meets it.

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ar/ArCalculator.h"
#include "input/ArContext.h"
#include "qv_ar_engine/MarkerEngine.h"
#include "qv_ar_engine/VectorDataset.h"
#include "qv_ar_engine/ArEngineCompanion.h"
#include "spatial/Geodesy.h"
#include "spatial/TerrainTestSupport.h"
#include "support/CameraSettingsFile.h"
#include "support/QuietOutput.h"
#include "support/TelemetryBytes.h"

namespace {

constexpr double kLatitude = 47.2685;
constexpr double kLongitude = 11.3935;

using testsupport::cameraSettingsText;
using testsupport::QuietOutput;
using testsupport::writeMemoryFile;

std::string uniqueName(const std::string& stem) {
    static int counter = 0;
    return "/vsimem/ar_terrain_test/" + stem + "_" + std::to_string(++counter);
}

// A settings file naming `model` (empty: none).
// `ellipsoid` asks for the curved Earth, which a model always brings.
std::string settingsFile(const std::string& model, bool ellipsoid = false) {
    const std::string path = uniqueName("camera") + ".xml";
    const std::string element = (model.empty() ? "" : "<ElevationModel file=\"" + model + "\"/>") +
                                std::string(ellipsoid ? "<Earth model=\"ellipsoid\"/>" : "");
    writeMemoryFile(path, cameraSettingsText(element));
    return path;
}

std::string datasetFile(const std::vector<std::string>& features) {
    std::string text = R"({"type":"FeatureCollection","features":[)";
    for (std::size_t i = 0; i < features.size(); ++i) {
        text += (i == 0 ? "" : ",") + std::string(R"({"type":"Feature","properties":{},"geometry":)") +
                features[i] + "}";
    }
    const std::string path = uniqueName("dataset") + ".geojson";
    writeMemoryFile(path, text + "]}");
    return path;
}

// A model in WGS 84 degrees around the town: 0.0002 degree cells (22 by 15 m),
// 600 by 600, heights given as a function of (north, east) metres from the
// town centre.
std::unique_ptr<terraintest::ModelFile> modelFile(const std::function<double(double, double)>& height) {
    const double cell = 0.0002;
    const int cells = 600;
    const double west = kLongitude - 0.5 * cells * cell;
    const double north = kLatitude + 0.5 * cells * cell;
    const auto origin = qvar::spatial::nedOrigin(Eigen::Vector3d(kLatitude, kLongitude, 0.0), {});
    return std::make_unique<terraintest::ModelFile>(
        "valley", "EPSG:4326", std::vector<double>{west, cell, 0.0, north, 0.0, -cell}, cells, cells,
        [=](int column, int row) {
            const Eigen::Vector3d offset = qvar::spatial::geodeticToNed(
                origin, north - (row + 0.5) * cell, west + (column + 0.5) * cell, 0.0);
            return height(offset.x(), offset.y());
        });
}

std::unique_ptr<qvar::ArCalculator> calculator(const std::string& settings, const std::string& dataset) {
    QuietOutput quiet;
    std::map<std::string, std::string> parameters{{"settings_file", settings}, {"vector_url", dataset}};
    return std::make_unique<qvar::ArCalculator>(parameters);
}

// Level, 1,000 m above sea level, 800 m south of the town, the camera looking
// north 40 degrees below the horizon.
qvar::GeoInfo frameGeo(double groundHeight) {
    return qvar::GeoInfo{0.0, 0.0, 0.0, kLatitude - 0.0072, kLongitude, 1000.0, 0.0, -0.6981317007977318,
                         0.0, 1.0471975511965976, groundHeight};
}

double metresBetween(const qvar::Vertex3& a, const qvar::Vertex3& b) {
    const auto origin = qvar::spatial::nedOrigin(Eigen::Vector3d(a.y, a.x, a.z), {});
    return qvar::spatial::geodeticToNed(origin, b.y, b.x, b.z).norm();
}

// ---------------------------------------------------------------- the dataset on the model

TEST(DatasetOnTerrain, VerticesWithoutHeightLieOnTheModelAndLinesFollowIt) {
    // A ridge: 500 m, rising 0.2 m per metre east of the centre.
    const auto model = modelFile([](double, double east) { return 500.0 + 0.2 * std::max(east, 0.0); });
    const std::string settings = settingsFile(model->path());
    const std::string dataset = datasetFile({
        R"({"type":"Point","coordinates":[11.3935,47.2685]})",
        R"({"type":"Point","coordinates":[11.3935,47.2685,321.5]})",
        R"({"type":"LineString","coordinates":[[11.3895,47.2685],[11.3985,47.2685]]})",
        R"({"type":"Point","coordinates":[12.5,47.2685]})",  // outside the model
    });
    const auto ar = calculator(settings, dataset);
    const qvar::ArContext& context = ar->context();
    ASSERT_EQ(context.points().size(), 3u);
    // On the model (bilinear across the ridge line), no offset.
    EXPECT_NEAR(context.points()[0].z, 500.0, 1.0);
    EXPECT_EQ(context.points()[1].z, 321.5);          // its own height kept
    EXPECT_EQ(context.points()[2].z, 80.0);           // beyond the model: the offset rule
    ASSERT_EQ(context.lines().size(), 1u);
    const auto& line = context.lines()[0];
    // 680 m densified to the model's cells (15 m across the longitude): many vertices.
    ASSERT_GT(line.size(), 40u);
    const auto origin = qvar::spatial::nedOrigin(Eigen::Vector3d(kLatitude, kLongitude, 0.0), {});
    for (std::size_t k = 0; k < line.size(); ++k) {
        const Eigen::Vector3d offset = qvar::spatial::geodeticToNed(origin, line[k].y, line[k].x, 0.0);
        EXPECT_NEAR(line[k].z, 500.0 + 0.2 * std::max(offset.y(), 0.0), 1.0) << k;
        if (k > 0) {
            EXPECT_LE(metresBetween(line[k - 1], line[k]), 23.0);
        }
    }
    // The line geometries (and so the zones) are the densified ones.
    EXPECT_EQ(context.lineGeometries()[0]->toSimpleCurve()->getNumPoints(), static_cast<int>(line.size()));

    // The exported reader lays the dataset on the model the same way.
    const qvar::DatasetVertices vertices = qvar::readDatasetVertices(dataset, 80.0, settings);
    ASSERT_EQ(vertices.lineStrings.size(), 1u);
    ASSERT_EQ(vertices.lineStrings[0].size(), line.size());
    for (std::size_t k = 0; k < line.size(); ++k) {
        EXPECT_EQ(vertices.lineStrings[0][k].z, line[k].z);
    }
    EXPECT_EQ(vertices.points[0].z, context.points()[0].z);
}

TEST(DatasetOnTerrain, WithoutAModelEveryHeightIsTheOffsetRuleAsBefore) {
    const std::string dataset = datasetFile({R"({"type":"LineString","coordinates":[[11.3895,47.2685],[11.3985,47.2685]]})"});
    const auto ar = calculator(settingsFile(""), dataset);
    EXPECT_EQ(ar->terrain(), nullptr);
    ASSERT_EQ(ar->context().lines().size(), 1u);
    ASSERT_EQ(ar->context().lines()[0].size(), 2u);  // not densified
    EXPECT_EQ(ar->context().lines()[0][0].z, 80.0);
}

// ---------------------------------------------------------------- pixel to ground

// Drawn on a plateau at 700 m seen from 1,000 m, a point's pixel leads back to
// the point: the overlay's scale is the terrain's, not that of ground at 80 m.
TEST(PixelToGroundOnTerrain, ProjectedDatasetPointIsLocatedBackOnTheModel) {
    const auto model = modelFile([](double, double) { return 700.0; });
    const std::string dataset = datasetFile({R"({"type":"Point","coordinates":[11.3940,47.2660]})",
                                             R"({"type":"Point","coordinates":[11.3920,47.2670]})"});
    const auto onModel = calculator(settingsFile(model->path()), dataset);
    const auto onPlane = calculator(settingsFile(""), dataset);
    const qvar::GeoInfo geo = frameGeo(0.0);
    for (auto* ar : {onModel.get(), onPlane.get()}) {
        ar->updateProjectionCamera(geo);
        ar->updateQueryCamera(geo);
        ar->computeOverlay(1920, 1080);
        ASSERT_EQ(ar->pointPixels().size(), 2u);
    }
    for (std::size_t i = 0; i < 2; ++i) {
        const cv::Point pixel = onModel->pointPixels()[i];
        const qvar::TargetLocation located = onModel->locateBox(cv::Rect(pixel.x, pixel.y, 0, 0), 1920, 1080);
        const qvar::Vertex3 point{onModel->context().points()[i].x, onModel->context().points()[i].y, 700.0};
        // Within two pixels' ground size (about 1.5 m at this range).
        EXPECT_LT(metresBetween(located.position, point), 3.0) << i;
        EXPECT_NEAR(located.position.z, 700.0, 1e-3);
        // The plane model puts the same dataset somewhere else in the image.
        EXPECT_GT(std::abs(onPlane->pointPixels()[i].y - pixel.y), 50) << i;
    }
}

TEST(PixelToGroundOnTerrain, FlatModelAtThePlanesHeightLocatesAsThePlane) {
    const auto model = modelFile([](double, double) { return 350.0; });
    const std::string dataset = datasetFile({});
    const auto onModel = calculator(settingsFile(model->path()), dataset);
    // The plane on the same Earth as the model's.
    const auto onPlane = calculator(settingsFile("", true), dataset);
    const qvar::GeoInfo geo = frameGeo(300.0);  // the plane at 350 m
    onModel->updateQueryCamera(geo);
    onPlane->updateQueryCamera(geo);
    for (const cv::Rect& box : {cv::Rect(0, 0, 40, 30), cv::Rect(960, 540, 0, 0), cv::Rect(1500, 1000, 100, 60)}) {
        const qvar::TargetLocation a = onModel->locateBox(box, 1920, 1080);
        const qvar::TargetLocation b = onPlane->locateBox(box, 1920, 1080);
        EXPECT_NEAR(a.position.x, b.position.x, 1e-9);
        EXPECT_NEAR(a.position.y, b.position.y, 1e-9);
        EXPECT_NEAR(a.position.z, 350.0, 1e-6);
    }
}

TEST(PixelToGroundOnTerrain, MarkerEngineLocatesPixelsOnTheModel) {
    const auto model = modelFile([](double, double) { return 350.0; });
    const auto onModel = qvmarker::createMarkerEngine(settingsFile(model->path()));
    const auto onPlane = qvmarker::createMarkerEngine(settingsFile("", true));
    struct Raw {
        int16_t yaw = 0, pitch = 0, roll = 0;
        int32_t latitude = 472613000, longitude = 113935000, altitude = 100000;
        uint16_t fieldOfView = 10472;
        int16_t gimbalYaw = 0, gimbalPitch = -6981, gimbalRoll = 0;
        int16_t groundHeight = 300;
    };
    const qvar::TelemetryRecord record = testsupport::encodeTelemetry(Raw{});
    Raw raised;
    raised.groundHeight = 0;  // the plane at 50 m: far from the model's 350 m
    const qvar::TelemetryRecord misleading = testsupport::encodeTelemetry(raised);
    for (const cv::Point& pixel : {cv::Point(0, 0), cv::Point(959, 539), cv::Point(1919, 1079)}) {
        qvar::Vertex3 a{};
        qvar::Vertex3 b{};
        qvar::Vertex3 c{};
        onModel->locatePixel(nullptr, 1920, 1080, record, pixel, a);
        onPlane->locatePixel(nullptr, 1920, 1080, record, pixel, b);
        // With a model the telemetry's ground height is not used.
        onModel->locatePixel(nullptr, 1920, 1080, misleading, pixel, c);
        EXPECT_NEAR(a.x, b.x, 1e-9);
        EXPECT_NEAR(a.y, b.y, 1e-9);
        EXPECT_NEAR(a.z, 350.0, 1e-6);
        EXPECT_NEAR(c.x, a.x, 1e-9);
        EXPECT_NEAR(c.y, a.y, 1e-9);
    }
}

// ---------------------------------------------------------------- a camera below the ground

// A camera under the model still gets its overlay from frameProcess (the
// call's results do not change), and the frame's report says why it cannot
// be right; the same pose over a lower model is accepted.
TEST(CameraBelowTheModel, FrameIsComputedAndReportedAsBelowTheGround) {
    struct Raw {
        int16_t yaw = 0, pitch = 0, roll = 0;
        int32_t latitude = 472613000, longitude = 113935000, altitude = 100000;  // 1,000 m
        uint16_t fieldOfView = 10472;
        int16_t gimbalYaw = 0, gimbalPitch = -6981, gimbalRoll = 0;
        int16_t groundHeight = 300;
    };
    const qvar::TelemetryRecord record = testsupport::encodeTelemetry(Raw{});
    const std::string dataset = datasetFile({R"({"type":"Point","coordinates":[11.3935,47.2685]})"});
    struct Case {
        double modelHeight;
        qvar::FrameStatus status;
    };
    for (const Case& c : {Case{1200.0, qvar::FrameStatus::kCameraBelowGround}, Case{350.0, qvar::FrameStatus::kAccepted}}) {
        const auto model = modelFile([&](double, double) { return c.modelHeight; });
        QuietOutput quiet;
        const auto engine = qvar::create2dArEngine(dataset, settingsFile(model->path()));
        ASSERT_TRUE(engine->start(true));
        qvar::PixelPoints points;
        qvar::PixelPolylines lines, zonesA, zonesB;
        EXPECT_TRUE(engine->frameProcess(true, nullptr, 0, 1920, 1080, record, points, lines, zonesA, zonesB));
        EXPECT_EQ(points.size(), 1u) << c.modelHeight;
        EXPECT_EQ(qvar::arEngineCompanion(engine.get())->lastFrame().status, c.status) << c.modelHeight;
        engine->stop();

        // The in-view call computes and reports such a frame alike.
        const auto inView = qvar::create2dArEngine(dataset, settingsFile(model->path()));
        ASSERT_TRUE(inView->start(true));
        qvar::ArEngineCompanion* companion = qvar::arEngineCompanion(inView.get());
        qvar::VisibleOverlay overlay;
        EXPECT_TRUE(companion->computeVisible(1920, 1080, record, overlay));
        EXPECT_EQ(companion->lastFrame().status, c.status) << c.modelHeight;
        // Only a point that shows in the frame must come, with its pixel.
        const bool shows = points[0].x >= 0 && points[0].x < 1920 && points[0].y >= 0 && points[0].y < 1080;
        if (shows || !overlay.pointIndices.empty()) {
            ASSERT_EQ(overlay.pointIndices, std::vector<std::size_t>{0}) << c.modelHeight;
            EXPECT_EQ(overlay.points, points) << c.modelHeight;
        }
        inView->stop();
    }
}

}  // namespace
