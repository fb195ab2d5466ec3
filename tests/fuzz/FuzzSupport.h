#pragma once

// Shared pieces of the fuzz targets: a silent standard output, in-memory GDAL
// files, telemetry records made from raw bytes, the small dataset and camera
// the engine targets load, and a check that aborts (so that libFuzzer keeps
// the input) when a property of the library does not hold.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <streambuf>
#include <string>
#include <vector>

#include <cpl_error.h>
#include <cpl_vsi.h>

#include "../support/TelemetryBytes.h"
#include "qv_ar_engine/Records.h"

namespace fuzzsupport {

/// Aborts with a message when `condition` does not hold; libFuzzer reports the
/// abort as a crash and saves the input.
#define FUZZ_CHECK(condition)                                                             \
    do {                                                                                  \
        if (!(condition)) {                                                               \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                 \
        }                                                                                 \
    } while (0)

/// Swallows everything written to it. The engines write progress lines for
/// every frame; at fuzzing speed they would drown the fuzzer's own output.
class NullBuffer : public std::streambuf {
protected:
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
    int_type overflow(int_type c) override { return traits_type::not_eof(c); }
};

/// Sends std::cout to a NullBuffer for the rest of the process, and GDAL's
/// reports that no handler of the library captures (zone buffers, for
/// example) nowhere instead of to standard error.
inline void silenceOutput() {
    static NullBuffer buffer;
    std::cout.rdbuf(&buffer);
    CPLSetErrorHandler(CPLQuietErrorHandler);
}

/// An in-memory file under /vsimem/ holding a copy of some bytes, removed when
/// it goes out of scope.
class MemoryFile {
public:
    MemoryFile(std::string path, const void* bytes, std::size_t size) : path_(std::move(path)) {
        // GDAL takes ownership of a buffer it can free with VSIFree.
        auto* copy = static_cast<GByte*>(VSIMalloc(size == 0 ? 1 : size));
        if (size != 0) {
            std::memcpy(copy, bytes, size);
        }
        VSIFCloseL(VSIFileFromMemBuffer(path_.c_str(), copy, size, TRUE));
    }
    MemoryFile(std::string path, const std::string& text)
        : MemoryFile(std::move(path), text.data(), text.size()) {}
    ~MemoryFile() { VSIUnlink(path_.c_str()); }

    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

    const std::string& path() const { return path_; }

private:
    std::string path_;
};

/// The record whose 46 bytes are `bytes` (fewer bytes are padded with zeros).
inline qvar::TelemetryRecord recordFromBytes(const std::vector<uint8_t>& bytes) {
    uint8_t raw[sizeof(qvar::TelemetryRecord)] = {};
    std::memcpy(raw, bytes.data(), bytes.size() < sizeof raw ? bytes.size() : sizeof raw);
    return testsupport::recordFromBytes(raw);
}

/// The 46 bytes of a level aircraft at latitude 47, longitude 8, altitude
/// `altitudeCm` centimetres over ground at 0 m, its camera looking straight
/// down, horizontal field of view 1.0472 rad.
inline std::vector<uint8_t> nadirRecordBytes(int32_t altitudeCm = 30000) {
    testsupport::NadirTelemetry raw;
    raw.altitude = altitudeCm;
    const qvar::TelemetryRecord record = testsupport::encodeTelemetry(raw);
    std::vector<uint8_t> bytes(sizeof record);
    std::memcpy(bytes.data(), &record, sizeof record);
    return bytes;
}

/// Settings of a 1920 x 1080 camera with a 6.17 x 4.55 mm sensor and a 73.7
/// degree horizontal angle of view.
inline std::string cameraSettingsText() {
    return "<?xml version=\"1.0\"?>\n"
           "<Configuration si=\"0\">\n"
           "  <Options>\n"
           "    <Camera aov=\"73.7\">\n"
           "      <pixelSize Width=\"1920\" Height=\"1080\"/>\n"
           "      <frameSize Width=\"6.17\" Height=\"4.55\"/>\n"
           "    </Camera>\n"
           "  </Options>\n"
           "</Configuration>\n";
}

/// A small dataset around (latitude 47, longitude 8): three points, two roads
/// (one crossing below the camera), and a polygon with a hole.
inline std::string sampleDatasetText() {
    return R"({"type":"FeatureCollection","features":[
{"type":"Feature","properties":{},"geometry":{"type":"Point","coordinates":[8.0,47.0]}},
{"type":"Feature","properties":{},"geometry":{"type":"Point","coordinates":[8.0005,47.0003,12.0]}},
{"type":"Feature","properties":{},"geometry":{"type":"Point","coordinates":[7.999,46.9995]}},
{"type":"Feature","properties":{},"geometry":{"type":"LineString","coordinates":[[7.998,47.0],[7.999,47.0001],[8.0,47.0],[8.001,46.9999],[8.002,47.0]]}},
{"type":"Feature","properties":{},"geometry":{"type":"LineString","coordinates":[[8.0,46.998],[8.0002,46.999],[8.0,47.0],[7.9998,47.001],[8.0,47.002],[8.0,47.1]]}},
{"type":"Feature","properties":{},"geometry":{"type":"Polygon","coordinates":[[[7.9995,46.9995],[8.0005,46.9995],[8.0005,47.0005],[7.9995,47.0005],[7.9995,46.9995]],[[7.9998,46.9998],[8.0002,46.9998],[8.0002,47.0002],[7.9998,46.9998]]]}}
]})";
}

/// Number of point features and of line strings plus rings in sampleDatasetText().
constexpr std::size_t kSamplePointCount = 3;
constexpr std::size_t kSampleLineCount = 4;

/// Reads fixed-size little-endian values from the front of a fuzz input; past
/// its end every value reads as zero bytes.
class ByteReader {
public:
    ByteReader(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    bool empty() const { return position_ >= size_; }

    std::vector<uint8_t> bytes(std::size_t count) {
        std::vector<uint8_t> result(count, 0);
        for (std::size_t i = 0; i < count && position_ < size_; ++i) {
            result[i] = data_[position_++];
        }
        return result;
    }

    template <typename T>
    T value() {
        const std::vector<uint8_t> raw = bytes(sizeof(T));
        T result;
        std::memcpy(&result, raw.data(), sizeof(T));
        return result;
    }

private:
    const uint8_t* data_;
    std::size_t size_;
    std::size_t position_ = 0;
};

/// Two doubles are the same value (not-a-number equals not-a-number).
inline bool sameValue(double a, double b) {
    return (std::isnan(a) && std::isnan(b)) || a == b;
}

/// The text of a GDAL error turned into an exception: "ERROR ", the error
/// number in decimal, ": ", the message, and a newline.
inline bool isGdalErrorText(const std::string& text) {
    if (text.rfind("ERROR ", 0) != 0 || text.back() != '\n') {
        return false;
    }
    std::size_t i = 6;
    if (i < text.size() && text[i] == '-') {
        ++i;
    }
    const std::size_t digits = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        ++i;
    }
    return i > digits && text.compare(i, 2, ": ") == 0;
}

}  // namespace fuzzsupport
