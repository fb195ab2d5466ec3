// The 2D AR engine's calculator on the curved Earth: the settings file's
// Earth element puts both cameras on the ellipsoid, and every feature of the
// dataset (points, lines, zone outlines) gets the pixels of the camera's own
// Earth-centred projection, frame after frame and after zones are rebuilt.

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ar/ArCalculator.h"
#include "ar/VisibleProjection.h"
#include "spatial/Geodesy.h"
#include "spatial/ImageCalibration.h"
#include "support/CameraSettingsFile.h"
#include "support/QuietOutput.h"

namespace {

using qvar::spatial::EarthModel;
using qvar::spatial::Points3;
using testsupport::cameraSettingsText;
using testsupport::QuietOutput;
using testsupport::writeMemoryFile;

constexpr double kLatitude = 47.2685;
constexpr double kLongitude = 11.3935;
constexpr double kGroundHeight = 600.0;

std::string uniqueName(const std::string& stem) {
    static int counter = 0;
    return "/vsimem/ar_calculator_test/" + stem + "_" + std::to_string(++counter);
}

std::string settingsFile(const std::string& inner) {
    const std::string path = uniqueName("camera") + ".xml";
    writeMemoryFile(path, cameraSettingsText(inner));
    return path;
}

// Points from 2 to 40 km north of the camera, a line from behind the camera
// to 30 km ahead, and a line along the view 12 km out.
std::string datasetFile() {
    std::string features;
    auto add = [&features](const std::string& geometry) {
        features += (features.empty() ? "" : ",") +
                    std::string(R"({"type":"Feature","properties":{},"geometry":)") + geometry + "}";
    };
    for (int k = 0; k < 20; ++k) {
        const double north = 2000.0 + 2000.0 * k;
        std::ostringstream point;
        point.precision(12);
        point << R"({"type":"Point","coordinates":[)" << kLongitude + 0.002 * (k % 5 - 2) << ","
              << kLatitude + north / 111200.0 << "," << (k % 3) * 40.0 << "]}";
        add(point.str());
    }
    std::ostringstream line;
    line.precision(12);
    line << R"({"type":"LineString","coordinates":[)";
    for (int k = 0; k <= 64; ++k) {
        const double north = -2000.0 + 32000.0 * k / 64.0;
        line << (k == 0 ? "" : ",") << "[" << kLongitude + 0.0004 * std::sin(k) << ","
             << kLatitude + north / 111200.0 << "]";
    }
    line << "]}";
    add(line.str());
    add(R"({"type":"LineString","coordinates":[[11.36,47.376],[11.38,47.377],[11.40,47.376],[11.43,47.378]]})");
    const std::string path = uniqueName("dataset") + ".geojson";
    writeMemoryFile(path, R"({"type":"FeatureCollection","features":[)" + features + "]}");
    return path;
}

std::unique_ptr<qvar::ArCalculator> calculator(const std::string& settings, const std::string& dataset) {
    QuietOutput quiet;
    std::map<std::string, std::string> parameters{{"settings_file", settings}, {"vector_url", dataset}};
    return std::make_unique<qvar::ArCalculator>(parameters);
}

// Level, 1,500 m above the ground surface, looking north `depression`
// degrees below the horizontal with a 60 degree field of view.
qvar::GeoInfo frameGeo(double depression, double latitudeShift = 0.0) {
    return qvar::GeoInfo{0.0, 0.0, 0.0, kLatitude + latitudeShift, kLongitude, kGroundHeight + 1550.0, 0.0,
                         -depression * qvar::spatial::kDegToRad, 0.0, 1.0471975511965976, kGroundHeight};
}

Points3 columnsOf(const std::vector<qvar::Vertex3>& vertices) {
    Points3 columns(3, static_cast<Eigen::Index>(vertices.size()));
    for (std::size_t k = 0; k < vertices.size(); ++k) {
        columns.col(static_cast<Eigen::Index>(k)) << vertices[k].y, vertices[k].x, vertices[k].z;
    }
    return columns;
}

std::vector<cv::Point> pixelsOf(const Eigen::Matrix3d& calibration, const Points3& imagePlane) {
    const Eigen::Matrix3d inverse = qvar::spatial::inverseCalibration(calibration);
    std::vector<cv::Point> pixels;
    for (Eigen::Index k = 0; k < imagePlane.cols(); ++k) {
        const Eigen::Vector2d p = qvar::spatial::imagePlaneToPixelCoordinates(inverse, imagePlane(0, k), imagePlane(1, k));
        pixels.emplace_back(qvar::spatial::roundPixelCoordinate(p(0)), qvar::spatial::roundPixelCoordinate(p(1)));
    }
    return pixels;
}

// The calculator's pixels of every feature against the projection camera's
// own clipped (lines, zones) and unclipped (points) projection.
void expectCameraPixels(const qvar::ArCalculator& ar) {
    qvar::motion::GeoCamera camera = ar.projectionCamera().deepCopy();
    const qvar::ArContext& context = ar.context();
    ASSERT_EQ(ar.pointPixels().size(), context.points().size());
    for (std::size_t k = 0; k < context.points().size(); ++k) {
        EXPECT_EQ(ar.pointPixels()[k],
                  pixelsOf(ar.calibration(), camera.groundToImageUnclipped(columnsOf({context.points()[k]})))[0])
            << "point " << k;
    }
    auto expectPolylines = [&](const qvar::PixelPolylines& pixels, const std::vector<std::vector<qvar::Vertex3>>& lines,
                               const char* what) {
        ASSERT_EQ(pixels.size(), lines.size()) << what;
        for (std::size_t k = 0; k < lines.size(); ++k) {
            EXPECT_EQ(pixels[k], pixelsOf(ar.calibration(), camera.groundToImage(columnsOf(lines[k]))))
                << what << " " << k;
        }
    };
    expectPolylines(ar.linePixels(), context.lines(), "line");
    expectPolylines(ar.zonePixelsA(), context.zoneLinesA(), "zone A ring");
    expectPolylines(ar.zonePixelsB(), context.zoneLinesB(), "zone B ring");
}

TEST(ArCalculatorOnTheEllipsoid, EveryFeatureGetsTheCamerasEarthCentredPixels) {
    const std::string dataset = datasetFile();
    const auto curved = calculator(settingsFile("<Earth model=\"ellipsoid\"/>"), dataset);
    const auto flat = calculator(settingsFile(""), dataset);
    ASSERT_EQ(curved->earthModel(), EarthModel::kEllipsoid);
    EXPECT_EQ(curved->queryCamera().earthModel(), EarthModel::kEllipsoid);
    EXPECT_EQ(flat->earthModel(), EarthModel::kFlat);
    curved->setZoneWidths(150, 400);
    flat->setZoneWidths(150, 400);
    ASSERT_FALSE(curved->context().zoneLinesA().empty());

    for (const double depression : {6.0, 2.5}) {
        SCOPED_TRACE(depression);
        curved->updateProjectionCamera(frameGeo(depression));
        curved->computeOverlay(1920, 1080);
        flat->updateProjectionCamera(frameGeo(depression));
        flat->computeOverlay(1920, 1080);
        expectCameraPixels(*curved);
        // Beyond 10 km the flat frame draws the same points pixels away (the
        // curvature's drop: 31 m at 20 km, 3 pixels here; 125 m at 40 km).
        int moved = 0;
        int largest = 0;
        for (std::size_t k = 5; k < curved->pointPixels().size(); ++k) {
            const cv::Point d = curved->pointPixels()[k] - flat->pointPixels()[k];
            moved += std::abs(d.y) >= 2 ? 1 : 0;
            largest = std::max(largest, std::abs(d.y));
        }
        EXPECT_GT(moved, 5);
        EXPECT_GE(largest, 5);
    }

    // Rebuilt zones are projected on the ellipsoid as well, and a new pose
    // moves the pixels.
    curved->setZoneWidths(300, 0);
    curved->updateProjectionCamera(frameGeo(4.0, -0.01));
    curved->computeOverlay(1280, 720);
    expectCameraPixels(*curved);
}

// With snapping on, the lines are projected with their sources recorded
// (through the kernel's other path); without targets nothing moves them.
// The in-view projection on the curved Earth gives every feature it returns
// the pixels of the calculator's whole-dataset projection, zones included,
// and returns every feature that shows.
TEST(ArCalculatorOnTheEllipsoid, InViewProjectionGivesTheWholeProjectionsPixels) {
    const auto curved = calculator(settingsFile("<Earth model=\"ellipsoid\"/>"), datasetFile());
    curved->setZoneWidths(150, 400);
    qvar::VisibleProjection visible(curved->context());
    visible.setEarthCentred(curved->earthCentredPoints(), curved->earthCentredLines(),
                            curved->projectionCamera().georeference().ellipsoid());
    for (const double depression : {6.0, 2.5}) {
        SCOPED_TRACE(depression);
        curved->updateProjectionCamera(frameGeo(depression));
        curved->computeOverlay(1920, 1080);
        const qvar::spatial::PixelMapping mapping(qvar::spatial::inverseCalibration(curved->calibration()));
        qvar::VisibleOverlay overlay;
        visible.project(curved->projectionCamera().groundProjection(), mapping, 1920, 1080, 150, 400, overlay);
        ASSERT_EQ(overlay.points.size(), overlay.pointIndices.size());
        std::size_t shown = 0;
        for (std::size_t k = 0; k < curved->pointPixels().size(); ++k) {
            const cv::Point p = curved->pointPixels()[k];
            shown += p.x >= 0 && p.x < 1920 && p.y >= 0 && p.y < 1080 ? 1 : 0;
        }
        EXPECT_GT(shown, 0u);
        EXPECT_GE(overlay.points.size(), shown);
        for (std::size_t k = 0; k < overlay.pointIndices.size(); ++k) {
            EXPECT_EQ(overlay.points[k], curved->pointPixels()[overlay.pointIndices[k]]) << "point " << k;
        }
        ASSERT_FALSE(overlay.lines.empty());
        for (std::size_t k = 0; k < overlay.lineIndices.size(); ++k) {
            EXPECT_EQ(overlay.lines[k], curved->linePixels()[overlay.lineIndices[k]]) << "line " << k;
        }
        ASSERT_FALSE(overlay.zonesA.empty());
        EXPECT_EQ(overlay.zonesA.size(), curved->zonePixelsA().size());
        for (std::size_t k = 0; k < overlay.zonesA.size() && k < curved->zonePixelsA().size(); ++k) {
            EXPECT_EQ(overlay.zonesA[k], curved->zonePixelsA()[k]) << "zone A ring " << k;
        }
    }
}

TEST(ArCalculatorOnTheEllipsoid, RecordingSourcesKeepsTheCamerasPixels) {
    const auto curved = calculator(settingsFile("<Earth model=\"ellipsoid\"/>"), datasetFile());
    curved->setTargetSnapping(true);
    curved->updateProjectionCamera(frameGeo(5.0));
    curved->computeOverlay(1920, 1080);
    expectCameraPixels(*curved);
    // The first line starts behind the camera: its output begins at the
    // near plane's crossing, so it has fewer pixels than vertices plus one.
    ASSERT_FALSE(curved->linePixels().empty());
    EXPECT_LT(curved->linePixels()[0].size(), curved->context().lines()[0].size());
}

}  // namespace
