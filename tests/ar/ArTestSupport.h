#pragma once

// Shared helpers of the 2D AR engine tests: telemetry records built byte by
// byte, input files in the test's temporary folder, and a capture of standard
// output that keeps each line together with the thread that wrote it.

#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <streambuf>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "qv_ar_engine/Records.h"
#include "support/TelemetryBytes.h"

namespace artest {

/// Telemetry in the record's own integer units (1e-4 rad, 1e-7 degrees,
/// centimetres, metres). The defaults describe a level aircraft at latitude
/// 47, longitude 8, altitude 230 m over ground at 0 m, its camera looking
/// straight down with a horizontal field of view of 1.0472 rad (60 degrees).
struct RawTelemetry {
    int16_t yaw = 0;
    int16_t pitch = 0;
    int16_t roll = 0;
    int32_t latitude = 470000000;
    int32_t longitude = 80000000;
    int32_t altitude = 23000;
    uint16_t fieldOfView = 10472;
    int16_t gimbalYaw = 0;
    int16_t gimbalPitch = -15708;
    int16_t gimbalRoll = 0;
    int16_t groundHeight = 0;
};

/// A record made from its 46 bytes.
inline qvar::TelemetryRecord recordFromBytes(const unsigned char* bytes) {
    qvar::TelemetryRecord record;
    std::memcpy(&record, bytes, sizeof record);
    return record;
}

/// The 46 little-endian bytes of the telemetry, as a host would send them.
inline qvar::TelemetryRecord record(const RawTelemetry& raw) { return testsupport::encodeTelemetry(raw); }

/// A folder of its own for the running test, below the build's temporary folder.
inline std::filesystem::path testFolder() {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    for (char& c : name) {
        if (c == '/') {
            c = '_';
        }
    }
    const std::filesystem::path folder =
        std::filesystem::path(QVAR_TEST_TMP_DIR) / "ar" / (name + "." + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    return folder;
}

/// Writes `text` into `name` in the test's folder and returns its path.
inline std::string writeFile(const std::string& name, const std::string& text) {
    const std::filesystem::path path = testFolder() / name;
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
}

/// Settings of a 1920 x 1080 camera with a 36 x 20.25 mm sensor and a 60 degree
/// horizontal angle of view.
constexpr int kImageWidth = 1920;
constexpr int kImageHeight = 1080;
constexpr double kSensorWidth = 0.036;     // metres
constexpr double kSensorHeight = 0.02025;  // metres

inline std::string settingsFile() {
    return writeFile("camera.xml",
                     "<?xml version=\"1.0\"?>\n"
                     "<Configuration si=\"0\">\n"
                     "  <Options>\n"
                     "    <Camera aov=\"60\">\n"
                     "      <pixelSize Width=\"1920\" Height=\"1080\"/>\n"
                     "      <frameSize Width=\"36\" Height=\"20.25\"/>\n"
                     "    </Camera>\n"
                     "  </Options>\n"
                     "</Configuration>\n");
}

/// A GeoJSON feature collection of the given features (each a JSON object text).
inline std::string featureCollection(const std::vector<std::string>& features) {
    std::string text = "{\"type\":\"FeatureCollection\",\"features\":[";
    for (std::size_t i = 0; i < features.size(); ++i) {
        text += (i ? "," : "") + features[i];
    }
    return text + "]}";
}

inline std::string feature(const std::string& geometryType, const std::string& coordinates) {
    return "{\"type\":\"Feature\",\"properties\":{},\"geometry\":{\"type\":\"" + geometryType +
           "\",\"coordinates\":" + coordinates + "}}";
}

/// Captures standard output while it lives, keeping each line with the thread
/// that wrote it. Safe for lines written by several threads at once.
class OutputCapture : private std::streambuf {
public:
    struct Line {
        std::thread::id thread;
        std::string text;
    };

    OutputCapture() : previous_(std::cout.rdbuf(this)), previousFlags_(std::cout.flags()),
                      previousPrecision_(std::cout.precision()) {}
    ~OutputCapture() override {
        std::cout.flush();
        std::cout.rdbuf(previous_);
        std::cout.flags(previousFlags_);
        std::cout.precision(previousPrecision_);
    }

    OutputCapture(const OutputCapture&) = delete;
    OutputCapture& operator=(const OutputCapture&) = delete;

    /// Every complete line so far, in the order written.
    std::vector<Line> lines() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }
    /// The texts of the complete lines written by `thread`, in order.
    std::vector<std::string> linesOf(std::thread::id thread) const {
        std::vector<std::string> texts;
        for (const Line& line : lines()) {
            if (line.thread == thread) {
                texts.push_back(line.text);
            }
        }
        return texts;
    }
    /// The texts of every complete line, in order.
    std::vector<std::string> texts() const {
        std::vector<std::string> all;
        for (const Line& line : lines()) {
            all.push_back(line.text);
        }
        return all;
    }
    /// Forgets what was captured so far.
    void clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.clear();
        partial_.clear();
    }

private:
    int_type overflow(int_type c) override {
        if (c != traits_type::eof()) {
            const char ch = traits_type::to_char_type(c);
            xsputn(&ch, 1);
        }
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        std::lock_guard<std::mutex> lock(mutex_);
        std::string& partial = partial_[std::this_thread::get_id()];
        for (std::streamsize i = 0; i < n; ++i) {
            if (s[i] == '\n') {
                lines_.push_back({std::this_thread::get_id(), partial});
                partial.clear();
            } else {
                partial.push_back(s[i]);
            }
        }
        return n;
    }

    std::streambuf* previous_;
    std::ios::fmtflags previousFlags_;
    std::streamsize previousPrecision_;
    mutable std::mutex mutex_;  // guards lines_ and partial_
    std::vector<Line> lines_;
    std::map<std::thread::id, std::string> partial_;
};

}  // namespace artest
