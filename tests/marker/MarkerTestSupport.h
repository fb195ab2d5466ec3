#pragma once

// Shared helpers of the marker engine tests: a camera settings file in the
// test's temporary folder, telemetry records built byte by byte as a host
// sends them, marker positions given as metres around the camera, and a
// capture of what the library writes to std::cout.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include <unistd.h>

#include <Eigen/Core>
#include <Eigen/LU>
#include <gtest/gtest.h>

#include "qv_ar_engine/MarkerEngine.h"
#include "qv_ar_engine/Records.h"
#include "motion/GeoCamera.h"
#include "spatial/Geodesy.h"
#include "spatial/ImageCalibration.h"
#include "support/TelemetryBytes.h"

namespace markertest {

/// Frame and sensor of the test camera: an odd frame, so that it has a centre
/// pixel, on a 36 x 20.25 mm sensor (square pixels of 18.74 micrometres).
constexpr int kFrameWidth = 1921;
constexpr int kFrameHeight = 1081;
constexpr double kSensorWidth = 0.036;     // metres
constexpr double kSensorHeight = 0.02025;  // metres

/// Writes the settings file of the test camera and returns its path. The name
/// carries the process id: CTest runs the cases of one test program as
/// separate processes at the same time, and a process must never read a file
/// that another one is rewriting.
inline std::string writeSettingsFile(const std::string& name) {
    const std::filesystem::path folder(QVAR_TEST_TMP_DIR);
    std::filesystem::create_directories(folder);
    const std::filesystem::path path = folder / (name + "." + std::to_string(::getpid()) + ".xml");
    std::ofstream out(path);
    out << "<?xml version=\"1.0\"?>\n"
           "<Configuration si=\"0\">\n"
           "  <Options>\n"
           "    <Camera aov=\"60\">\n"
           "      <pixelSize Width=\"1921\" Height=\"1081\"/>\n"
           "      <frameSize Width=\"36\" Height=\"20.25\"/>\n"
           "    </Camera>\n"
           "  </Options>\n"
           "</Configuration>\n";
    return path.string();
}

/// Telemetry in the record's own integer units (1e-4 rad, 1e-7 degrees,
/// centimetres, metres). The defaults: a level aircraft at latitude 47,
/// longitude 8, 150 m above ground at 0 m, its camera looking straight down
/// with a horizontal field of view of 1.0472 rad.
struct RawTelemetry {
    int16_t yaw = 0;
    int16_t pitch = 0;
    int16_t roll = 0;
    int32_t latitude = 470000000;
    int32_t longitude = 80000000;
    int32_t altitude = 15000;
    uint16_t fieldOfView = 10472;
    int16_t gimbalYaw = 0;
    int16_t gimbalPitch = -15708;
    int16_t gimbalRoll = 0;
    int16_t groundHeight = 0;
};

/// The record a host sends: 46 little-endian bytes (reserved bytes filled with
/// junk, which must not matter), copied into the record type.
inline qvar::TelemetryRecord record(const RawTelemetry& t = RawTelemetry()) {
    return testsupport::encodeTelemetry(t, 0xA5);
}

/// The engineering-unit telemetry of a straight-down camera (exactly -pi/2
/// gimbal pitch) at (latitude, longitude), `altitude` metres over ground at
/// `groundHeight`, horizontal field of view 1.0472 rad.
inline qvar::GeoInfo straightDown(double latitude = 47.0, double longitude = 8.0,
                                  double altitude = 150.0, double groundHeight = 0.0) {
    qvar::GeoInfo geo{};
    geo[qvar::kLatitude] = latitude;
    geo[qvar::kLongitude] = longitude;
    geo[qvar::kAltitude] = altitude;
    geo[qvar::kGimbalPitch] = -1.5707963267948966;
    geo[qvar::kFieldOfView] = 1.0472;
    geo[qvar::kGroundHeight] = groundHeight;
    return geo;
}

/// The marker vertex `north` and `east` metres from the camera of `geo`, at
/// `height` metres.
inline qvmarker::Vertex3 offsetVertex(const qvar::GeoInfo& geo, double north, double east,
                                      double height) {
    const Eigen::Vector3d origin(geo[qvar::kLatitude], geo[qvar::kLongitude], geo[qvar::kAltitude]);
    qvar::spatial::Points3 offset(3, 1);
    offset << north, east, geo[qvar::kAltitude] - height;
    const qvar::spatial::Points3 g =
        qvar::spatial::nedToGeodetic(origin, qvar::spatial::Ellipsoid(), offset);
    return qvmarker::Vertex3{g(1, 0), g(0, 0), g(2, 0)};
}

/// (north, east) metres of a vertex from the camera of `geo`.
inline Eigen::Vector2d localOffset(const qvar::GeoInfo& geo, const qvmarker::Vertex3& vertex) {
    const Eigen::Vector3d origin(geo[qvar::kLatitude], geo[qvar::kLongitude], geo[qvar::kAltitude]);
    qvar::spatial::Points3 point(3, 1);
    point << vertex.y, vertex.x, vertex.z;
    const qvar::spatial::Points3 ned =
        qvar::spatial::geodeticToNed(origin, qvar::spatial::Ellipsoid(), point);
    return Eigen::Vector2d(ned(0, 0), ned(1, 0));
}

// Focal length (metres) of the test camera with the field of view of
// markertest::straightDown.
inline double focalLength() { return kSensorWidth * 0.5 / std::tan(1.0472 * 0.5); }

// The unrounded pixel (u, v) that the test camera's calibration assigns to
// the image-plane point (x, y) (metres), solved with an LU decomposition.
inline Eigen::Vector2d expectedPixel(double x, double y) {
    qvar::motion::GeoCamera camera;
    camera.setSensorWidth(kSensorWidth);
    camera.setSensorHeight(kSensorHeight);
    camera.setAngleOfView(60.0);
    const Eigen::Matrix3d H =
        qvar::spatial::imageCalibration(camera.referencePoints(), kFrameWidth, kFrameHeight);
    const Eigen::Vector3d homogeneous = H.partialPivLu().solve(Eigen::Vector3d(x, y, 1.0));
    return Eigen::Vector2d(homogeneous(1), homogeneous(2));
}

// The pixel of a point `north` and `east` metres from a straight-down camera
// `depth` metres above it: a pinhole camera whose image top is north and
// whose image-plane y axis points west.
inline Eigen::Vector2d expectedStraightDownPixel(double north, double east, double depth) {
    const double f = focalLength();
    return expectedPixel(f * north / depth, -f * east / depth);
}

// A pixel coordinate keeps the integer part of c + 0.5, truncated toward
// zero (so -568.1 becomes -567).
inline void expectNear(const cv::Point& pixel, const Eigen::Vector2d& expected) {
    EXPECT_EQ(pixel.x, std::trunc(expected(0) + 0.5)) << expected.transpose();
    EXPECT_EQ(pixel.y, std::trunc(expected(1) + 0.5)) << expected.transpose();
}

/// Collects everything written to std::cout while it lives, line by line and
/// from any thread; restores std::cout's buffer afterwards. Create and destroy
/// it while no library thread writes.
class CoutCapture : public std::streambuf {
public:
    CoutCapture() : previous_(std::cout.rdbuf(this)) {}
    ~CoutCapture() override { std::cout.rdbuf(previous_); }
    CoutCapture(const CoutCapture&) = delete;
    CoutCapture& operator=(const CoutCapture&) = delete;

    std::string text() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return text_;
    }

    std::vector<std::string> lines() const {
        std::vector<std::string> result;
        std::istringstream in(text());
        for (std::string line; std::getline(in, line);) {
            result.push_back(line);
        }
        return result;
    }

protected:
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        std::lock_guard<std::mutex> lock(mutex_);
        text_.append(s, static_cast<std::size_t>(n));
        return n;
    }
    int_type overflow(int_type c) override {
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            std::lock_guard<std::mutex> lock(mutex_);
            text_.push_back(traits_type::to_char_type(c));
        }
        return traits_type::not_eof(c);
    }
    int sync() override { return 0; }

private:
    std::streambuf* previous_;
    mutable std::mutex mutex_;  // guards text_
    std::string text_;
};

/// Discards everything written to std::cout while it lives.
class CoutSilencer : public std::streambuf {
public:
    CoutSilencer() : previous_(std::cout.rdbuf(this)) {}
    ~CoutSilencer() override { std::cout.rdbuf(previous_); }
    CoutSilencer(const CoutSilencer&) = delete;
    CoutSilencer& operator=(const CoutSilencer&) = delete;

protected:
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
    int_type overflow(int_type c) override { return traits_type::not_eof(c); }
    int sync() override { return 0; }

private:
    std::streambuf* previous_;
};

}  // namespace markertest
