// Writes the map viewer's data for a long synthetic flight, for measuring
// how the page copes with it (bench/viewer-load.sh):
//
//   qvar_make_viewer_flight --out DIR [--frames N] [--settings FILE]
//
// The flight circles the sample town at 30 frames per second, 400 m out and
// 300 m up, a lap every 60 s. Footprints and frame centres are the library's
// (FootprintCalculator on the settings' camera); the grid of ground points
// is filled from the footprint's corners, which gives the page the same
// amount of data as a real run. No video is written: the page follows the
// seek calls the measurement makes.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "overlay/input/TelemetryEncoding.h"
#include "overlay/output/MapViewer.h"
#include "qv_ar_engine/GroundFootprint.h"
#include "qv_ar_engine/Records.h"

namespace {

constexpr double kFramesPerSecond = 30.0;
constexpr double kTownLongitude = 11.3935;
constexpr double kTownLatitude = 47.2685;
constexpr double kOrbitRadius = 400.0;
constexpr double kLapSeconds = 60.0;
constexpr double kMetresPerDegree = 111320.0;
constexpr double kPi = 3.14159265358979323846;

}  // namespace

int main(int argc, char** argv) {
    std::string out;
    std::string settings = std::string(QVAR_SOURCE_DIR) + "/data/sample/camera.xml";
    std::size_t frames = 216000;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        if (name == "--out") out = argv[i + 1];
        else if (name == "--frames") frames = std::strtoul(argv[i + 1], nullptr, 10);
        else if (name == "--settings") settings = argv[i + 1];
    }
    if (out.empty() || frames == 0) {
        std::cerr << "usage: qvar_make_viewer_flight --out DIR [--frames N] [--settings FILE]\n";
        return 2;
    }
    std::filesystem::create_directories(out);
    qvar::FootprintCalculator calculator(settings);
    overlay::MapViewer viewer(out, 1920, 1080, kFramesPerSecond);
    const double metresPerDegreeEast = kMetresPerDegree * std::cos(kTownLatitude * kPi / 180.0);
    for (std::size_t frame = 0; frame < frames; ++frame) {
        const double time = frame / kFramesPerSecond;
        const double angle = 2.0 * kPi * time / kLapSeconds;
        const double north = kOrbitRadius * std::cos(angle), east = kOrbitRadius * std::sin(angle);
        const double heading = std::fmod(angle * 180.0 / kPi + 180.0 + 360.0, 360.0);  // towards the town
        overlay::ViewerFrame data;
        data.status = frame % 900 < 30 ? overlay::ViewerFrame::Status::kRefused : overlay::ViewerFrame::Status::kDrawn;
        if (data.status == overlay::ViewerFrame::Status::kRefused) data.reason = "roll beyond the limit";
        data.timeSeconds = time;
        data.camera = {kTownLongitude + east / metresPerDegreeEast, kTownLatitude + north / kMetresPerDegree, 380.0};
        overlay::TelemetryValues values{};
        values[overlay::kYawField] = heading > 180.0 ? heading - 360.0 : heading;
        values[overlay::kLatitudeField] = data.camera.y;
        values[overlay::kLongitudeField] = data.camera.x;
        values[overlay::kAltitudeField] = data.camera.z;
        values[overlay::kFieldOfViewField] = 74.0;
        values[overlay::kGimbalPitchField] = -37.0;
        values[overlay::kGroundHeightField] = 30.0;
        const qvar::TelemetryRecord record = overlay::encodeTelemetry(values);
        data.footprint = calculator.footprint(1920, 1080, record);
        const auto& outline = data.footprint.outline;
        for (const auto& [column, row] : overlay::viewerGridPixels(1920, 1080)) {
            qvar::GroundPoint point{};
            point.outcome = qvar::RayOutcome::kNeverDescends;
            if (outline.size() >= 4) {
                const double s = column / 1919.0, t = row / 1079.0;
                const std::size_t n = outline.size() - 1;
                const qvar::Vertex3 &a = outline[0].position, &b = outline[n / 4].position,
                                    &c = outline[n / 2].position, &d = outline[3 * n / 4].position;
                point.position = {(1 - t) * ((1 - s) * a.x + s * b.x) + t * ((1 - s) * d.x + s * c.x),
                                  (1 - t) * ((1 - s) * a.y + s * b.y) + t * ((1 - s) * d.y + s * c.y), 80.0};
                point.outcome = qvar::RayOutcome::kGround;
            }
            data.grid.push_back(point);
        }
        viewer.add(data);
    }
    viewer.finish({});
    std::printf("%zu frames, %.0f bytes of data per frame\n", frames,
                static_cast<double>(viewer.dataBytes()) / static_cast<double>(frames));
    return 0;
}
