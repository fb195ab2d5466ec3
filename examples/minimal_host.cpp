// A minimal host of the 2D AR engine: loads a vector dataset and a camera
// settings file, feeds three frames with their telemetry, and prints the
// pixels the engine returns.
//
//   minimal_host DATASET SETTINGS [WIDTH HEIGHT]

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "qv_ar_engine/ArEngine.h"
#include "qv_ar_engine/Records.h"

namespace {

// A telemetry record of a camera at the given position, level, looking
// straight down. The record's fields are scaled integers: angles in 1e-4
// radians, latitude and longitude in 1e-7 degrees, altitude in centimetres,
// ground height in metres; the engine reads them as little-endian bytes.
qvar::TelemetryRecord lookingDown(double latitude, double longitude, double altitude, double groundHeight) {
    unsigned char bytes[sizeof(qvar::TelemetryRecord)] = {};
    const auto put = [&bytes](std::size_t offset, std::size_t width, int64_t value) {
        for (std::size_t i = 0; i < width; ++i) bytes[offset + i] = static_cast<unsigned char>(value >> (8 * i));
    };
    put(6, 4, static_cast<int64_t>(latitude * 1e7));       // latitude
    put(10, 4, static_cast<int64_t>(longitude * 1e7));     // longitude
    put(14, 4, static_cast<int64_t>(altitude * 100.0));    // altitude
    put(18, 2, 12863);                                     // horizontal field of view: 1.2863 rad, 73.7 degrees
    put(32, 2, -15708);                                    // gimbal pitch: -pi/2, straight down
    put(44, 2, static_cast<int64_t>(groundHeight));        // ground height
    qvar::TelemetryRecord record;
    std::memcpy(&record, bytes, sizeof record);
    return record;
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
        engine->start(true);
        for (int frame = 0; frame < 3; ++frame) {
            // 300 m above the sample town's centre, 20 m further north each frame.
            const qvar::TelemetryRecord telemetry = lookingDown(47.2685 + 0.00018 * frame, 11.3935, 380.0, 30.0);
            qvar::PixelPoints points;
            qvar::PixelPolylines lines, zonesA, zonesB;
            const bool accepted = engine->frameProcess(true, nullptr, 0, width, height, telemetry, points, lines,
                                                       zonesA, zonesB);
            std::cerr << "frame " << frame + 1 << ": " << (accepted ? "accepted" : "refused") << ", "
                      << points.size() << " points, " << lines.size() << " lines\n";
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
