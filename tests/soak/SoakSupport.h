#pragma once

// Shared pieces of the soak and fault tests: the short and long form, resident
// memory, the sample dataset and camera, telemetry records built byte by byte
// as a host sends them, marker lists around the camera, and a silent standard
// output (the engines write progress lines for every frame).

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <streambuf>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qv_ar_engine/MarkerEngine.h"
#include "qv_ar_engine/Records.h"
#include "support/CameraSettingsFile.h"
#include "support/TelemetryBytes.h"

namespace soak {

/// The long form runs when QVAR_SOAK=long; otherwise each test runs for
/// seconds, short enough for every CI build.
inline bool longForm() {
    const char* value = std::getenv("QVAR_SOAK");
    return value != nullptr && std::string(value) == "long";
}

/// Whether this build runs under a sanitizer whose allocator keeps freed
/// memory (address) or shadows it (thread): resident memory then says
/// nothing about leaks; LeakSanitizer checks those builds at exit instead.
constexpr bool kSanitizedAllocator =
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    true;
#else
    false;
#endif
#else
    false;
#endif

/// Resident memory of this process, bytes.
inline std::size_t residentBytes() {
    std::ifstream statm("/proc/self/statm");
    std::size_t total = 0;
    std::size_t resident = 0;
    statm >> total >> resident;
    return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

inline double mebibytes(std::size_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

/// Seconds since `start`.
inline double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

/// Discards everything written to std::cout while it lives.
class SilentOutput : private std::streambuf {
public:
    SilentOutput() : previous_(std::cout.rdbuf(this)) {}
    ~SilentOutput() override { std::cout.rdbuf(previous_); }
    SilentOutput(const SilentOutput&) = delete;
    SilentOutput& operator=(const SilentOutput&) = delete;

private:
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
    int_type overflow(int_type c) override { return traits_type::not_eof(c); }
    std::streambuf* previous_;
};

/// The sample town dataset and its camera (1920 x 1080).
inline std::string sampleDataset() { return std::string(QVAR_SOURCE_DIR) + "/data/sample/sample.geojson"; }
inline std::string sampleCamera() { return std::string(QVAR_SOURCE_DIR) + "/data/sample/camera.xml"; }
constexpr int kSampleWidth = 1920;
constexpr int kSampleHeight = 1080;
/// The centre of the sample town (degrees).
constexpr double kSampleLatitude = 47.2685;
constexpr double kSampleLongitude = 11.3935;

/// Writes the settings of a camera with an odd frame of 1921 x 1081 pixels
/// (so that it has a centre pixel, (960, 540)) on a 36 x 20.25 mm sensor with
/// a 60 degree angle of view, and returns the file's path.
inline std::string oddFrameCamera() {
    const std::filesystem::path folder = std::filesystem::path(QVAR_TEST_TMP_DIR) / "soak";
    std::filesystem::create_directories(folder);
    const std::filesystem::path path = folder / ("odd-frame-camera." + std::to_string(::getpid()) + ".xml");
    std::ofstream(path) << testsupport::cameraSettingsText("", testsupport::kOddFrameCamera) << "\n";
    return path.string();
}
constexpr int kOddWidth = 1921;
constexpr int kOddHeight = 1081;

/// Telemetry in the record's own integer units (1e-4 rad, 1e-7 degrees,
/// centimetres, metres). The defaults: a level aircraft 300 m above the
/// centre of the sample town, ground at 0 m, camera straight down.
struct RawTelemetry {
    int16_t yaw = 0;
    int16_t pitch = 0;
    int16_t roll = 0;
    int32_t latitude = 472685000;
    int32_t longitude = 113935000;
    int32_t altitude = 30000;
    uint16_t fieldOfView = 12863;
    int16_t gimbalYaw = 0;
    int16_t gimbalPitch = -15708;
    int16_t gimbalRoll = 0;
    int16_t groundHeight = 0;
};

/// The 46 bytes a host sends for `raw`, as a record.
inline qvar::TelemetryRecord record(const RawTelemetry& raw = RawTelemetry()) {
    return testsupport::encodeTelemetry(raw);
}

/// The markers of one frame.
struct MarkerLists {
    qvmarker::MarkerPoints points;
    qvmarker::MarkerPolylines linesA;
    qvmarker::MarkerPolylines linesB;
};

/// Markers on the ground (height 0) around (latitude, longitude): the point
/// straight below first, then `pointCount - 1` more on a spiral, and
/// polylines of `vertexCount` vertices crossing the view, enough of each for
/// a computation split into four parts.
inline MarkerLists markersAround(double latitude, double longitude, int pointCount = 40,
                                 int linesACount = 8, int linesBCount = 4, int vertexCount = 10) {
    constexpr double kStep = 1e-4;  // degrees, about 10 m
    MarkerLists lists;
    lists.points.push_back({longitude, latitude, 0.0});
    for (int i = 1; i < pointCount; ++i) {
        const double radius = kStep * 0.2 * i;
        lists.points.push_back({longitude + radius * ((i % 4) - 1.5), latitude + radius * ((i % 3) - 1.0), 0.0});
    }
    auto polylines = [&](int count, double tilt) {
        qvmarker::MarkerPolylines result(static_cast<std::size_t>(count));
        for (int l = 0; l < count; ++l) {
            for (int k = 0; k < vertexCount; ++k) {
                const double along = kStep * (k - vertexCount / 2);
                result[static_cast<std::size_t>(l)].push_back(
                    {longitude + along, latitude + kStep * (l - count / 2) + tilt * along, 0.0});
            }
        }
        return result;
    };
    lists.linesA = polylines(linesACount, 0.3);
    lists.linesB = polylines(linesBCount, -0.5);
    return lists;
}

/// The three pixel collections of one marker computation.
struct MarkerPixels {
    qvmarker::PixelPoints points;
    qvmarker::PixelPolylines linesA;
    qvmarker::PixelPolylines linesB;

    bool operator==(const MarkerPixels& other) const {
        return points == other.points && linesA == other.linesA && linesB == other.linesB;
    }
};

/// The worker's result for one input (started, fed, stopped), which does
/// not use the pool; a failed expectation when none comes within 5 s.
inline MarkerPixels workerResult(qvmarker::MarkerEngine& engine, const qvar::TelemetryRecord& telemetry,
                                const MarkerLists& markers) {
    std::mutex mutex;  // guards result and done
    std::condition_variable delivered;
    MarkerPixels result;
    bool done = false;
    engine.setResultCallback([&](void*&, qvmarker::PixelPoints& points, qvmarker::PixelPolylines& linesA,
                                 qvmarker::PixelPolylines& linesB) {
        std::lock_guard<std::mutex> lock(mutex);
        result = MarkerPixels{points, linesA, linesB};
        done = true;
        delivered.notify_all();
    });
    engine.start();
    engine.inputData(nullptr, kOddWidth, kOddHeight, telemetry, markers.points, markers.linesA,
                     markers.linesB);
    {
        std::unique_lock<std::mutex> lock(mutex);
        EXPECT_TRUE(delivered.wait_for(lock, std::chrono::seconds(5), [&] { return done; }));
    }
    engine.stop();
    engine.setResultCallback(nullptr);
    return result;
}

}  // namespace soak
