// A minimal host of the 2D AR engine: loads a vector dataset and a camera
// settings file, feeds four frames with their telemetry (the last one with
// the aircraft banked, which the engine takes but gives no overlay), and
// prints the pixels the engine returns and what became of each frame.
//
//   minimal_host DATASET SETTINGS [WIDTH HEIGHT]

#include <cstdlib>
#include <exception>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "qv_ar_engine/ArEngine.h"
#include "qv_ar_engine/ArEngineCompanion.h"
#include "qv_ar_engine/Records.h"

namespace {

// The telemetry record of a camera at the given position, looking straight
// down, with the platform rolled by `roll` degrees. encodeTelemetryRecord
// scales and rounds each value into the record's integers.
qvar::TelemetryRecord lookingDown(double latitude, double longitude, double altitude, double groundHeight,
                                  double roll = 0.0) {
    qvar::TelemetryValues values;
    values.latitude = latitude;
    values.longitude = longitude;
    values.altitude = altitude;
    values.groundHeight = groundHeight;
    values.platformRoll = roll;
    values.fieldOfView = 73.7;   // horizontal, degrees
    values.gimbalPitch = -90.0;  // straight down
    const std::optional<qvar::TelemetryRecord> record = qvar::encodeTelemetryRecord(values);
    if (!record) {
        throw std::invalid_argument("telemetry the record cannot hold\n");
    }
    return *record;
}

void print(const char* name, const std::vector<cv::Point>& pixels) {
    std::cout << "  " << name << ":";
    for (const cv::Point& p : pixels) std::cout << " (" << p.x << ", " << p.y << ")";
    std::cout << "\n";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 5) {
        std::cerr << "usage: minimal_host DATASET SETTINGS [WIDTH HEIGHT]\n";
        return 2;
    }
    const int width = argc == 5 ? std::atoi(argv[3]) : 1920;
    const int height = argc == 5 ? std::atoi(argv[4]) : 1080;
    try {
        std::shared_ptr<qvar::ArEngine> engine = qvar::create2dArEngine(argv[1], argv[2]);
        qvar::ArEngineCompanion* companion = qvar::arEngineCompanion(engine.get());
        engine->start(true);
        for (int frame = 0; frame < 4; ++frame) {
            // 300 m above the sample town's centre, 20 m further north each
            // frame; the fourth frame rolled by 17 degrees.
            const qvar::TelemetryRecord telemetry =
                lookingDown(47.2685 + 0.00018 * frame, 11.3935, 380.0, 30.0, frame == 3 ? 17.0 : 0.0);
            qvar::PixelPoints points;
            qvar::PixelPolylines lines, zonesA, zonesB;
            const bool taken = engine->frameProcess(true, nullptr, 0, width, height, telemetry, points, lines,
                                                    zonesA, zonesB);
            // frameProcess is true for every frame it takes, with or without
            // an overlay; the companion tells which.
            const qvar::FrameReport report = companion->lastFrame();
            std::cerr << "frame " << frame + 1 << ": ";
            if (report.status == qvar::FrameStatus::kAccepted) {
                std::cerr << "accepted";
            } else if (taken) {
                std::cerr << "no overlay (" << qvar::frameStatusName(report.status) << ", roll " << report.roll
                          << " degrees, off-nadir " << report.offNadirAngle << " degrees)";
            } else {
                std::cerr << "refused (" << qvar::frameStatusName(report.status) << ")";
            }
            std::cerr << ", " << points.size() << " points, " << lines.size() << " lines\n";
            std::cout << "frame " << frame + 1 << "\n";
            print("points", points);
            for (std::size_t i = 0; i < lines.size(); ++i) print(("line " + std::to_string(i)).c_str(), lines[i]);
        }
        engine->stop();
    } catch (const std::exception& error) {
        std::cerr << "minimal_host: " << error.what();
        return 1;
    }
    return 0;
}
