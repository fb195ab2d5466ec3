// Marker lists of arbitrary lengths and coordinates (not-a-number, infinities
// and extreme values included) through the marker engine's computeMarkers on
// the pool, and the same input once more through inputData and the worker.
//
// Input layout (little-endian):
//   telemetry: 1 byte; even: a straight-down camera at latitude 47, longitude
//              8 whose altitude in centimetres follows (int32); odd: the 46
//              record bytes follow
//   frame:     width, height (int32 each)
//   points:    count (1 byte), then that many vertices
//   lines A:   count (1 byte, mod 16), each: vertex count (1 byte, mod 64),
//              then the vertices
//   lines B:   the same
// A vertex is x (longitude), y (latitude), z (height), each one coordinate:
// 1 tag byte, mod 8: 0 not-a-number, 1 +infinity, 2 -infinity, 3 a raw double
// (8 bytes follow), 4 near the camera (int16 follows: steps of 1e-5 degrees
// from 8 or 47, metres for heights), 5 +0, 6 -0, 7 +-1e308 (1 byte: sign).
//
// Properties: no crash, leak, hang or undefined behaviour; computeMarkers
// returns one pixel per point marker and one polyline per polyline marker;
// the worker's polylines are the same pixels, and its points are those of
// computeMarkers less the points that got no pixel.
#include <chrono>
#include <cmath>
#include <cstdint>
#include <future>
#include <limits>
#include <memory>
#include <string>

#include "FuzzSupport.h"
#include "qv_ar_engine/MarkerEngine.h"

namespace {

using fuzzsupport::ByteReader;

const std::string kSettingsPath = "/vsimem/fuzz/markers/camera.xml";

constexpr double kBaseLongitude = 8.0;
constexpr double kBaseLatitude = 47.0;
constexpr double kDegreeStep = 1e-5;

double readCoordinate(ByteReader& in, double base, double step) {
    switch (in.value<uint8_t>() % 8) {
        case 0:
            return std::numeric_limits<double>::quiet_NaN();
        case 1:
            return std::numeric_limits<double>::infinity();
        case 2:
            return -std::numeric_limits<double>::infinity();
        case 3:
            return in.value<double>();
        case 4:
            return base + step * in.value<int16_t>();
        case 5:
            return 0.0;
        case 6:
            return -0.0;
        default:
            return (in.value<uint8_t>() & 1u) ? -1e308 : 1e308;
    }
}

qvmarker::Vertex3 readVertex(ByteReader& in) {
    qvmarker::Vertex3 vertex;
    vertex.x = readCoordinate(in, kBaseLongitude, kDegreeStep);
    vertex.y = readCoordinate(in, kBaseLatitude, kDegreeStep);
    vertex.z = readCoordinate(in, 0.0, 1.0);
    return vertex;
}

qvmarker::MarkerPolylines readPolylines(ByteReader& in) {
    qvmarker::MarkerPolylines polylines(in.value<uint8_t>() % 16);
    for (auto& polyline : polylines) {
        polyline.resize(in.value<uint8_t>() % 64);
        for (qvmarker::Vertex3& vertex : polyline) {
            vertex = readVertex(in);
        }
    }
    return polylines;
}

// Whether `subset` is `all` with some elements left out, order kept.
bool isSubsequence(const qvmarker::PixelPoints& subset, const qvmarker::PixelPoints& all) {
    std::size_t k = 0;
    for (const cv::Point& pixel : all) {
        if (k < subset.size() && subset[k] == pixel) {
            ++k;
        }
    }
    return k == subset.size();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::silenceOutput();
    static const fuzzsupport::MemoryFile settings(kSettingsPath, fuzzsupport::cameraSettingsText());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ByteReader in(data, size);
    const qvar::TelemetryRecord record =
        (in.value<uint8_t>() & 1u) ? fuzzsupport::recordFromBytes(in.bytes(sizeof(qvar::TelemetryRecord)))
                                   : fuzzsupport::recordFromBytes(
                                         fuzzsupport::nadirRecordBytes(in.value<int32_t>()));
    const int width = in.value<int32_t>();
    const int height = in.value<int32_t>();
    qvmarker::MarkerPoints points(in.value<uint8_t>());
    for (qvmarker::Vertex3& point : points) {
        point = readVertex(in);
    }
    const qvmarker::MarkerPolylines linesA = readPolylines(in);
    const qvmarker::MarkerPolylines linesB = readPolylines(in);

    // A new engine per input: its filters pass the first records through
    // unchanged, so both paths below see the same telemetry.
    const std::shared_ptr<qvmarker::MarkerEngine> engine = qvmarker::createMarkerEngine(kSettingsPath);

    qvmarker::PixelPoints syncPoints(3);
    qvmarker::PixelPolylines syncLinesA(5);
    qvmarker::PixelPolylines syncLinesB(1);
    FUZZ_CHECK(engine->computeMarkers(nullptr, width, height, record, points, linesA, linesB,
                                      syncPoints, syncLinesA, syncLinesB));
    FUZZ_CHECK(syncPoints.size() == points.size());
    FUZZ_CHECK(syncLinesA.size() == linesA.size());
    FUZZ_CHECK(syncLinesB.size() == linesB.size());

    std::promise<void> delivered;
    qvmarker::PixelPoints asyncPoints;
    qvmarker::PixelPolylines asyncLinesA;
    qvmarker::PixelPolylines asyncLinesB;
    engine->setResultCallback([&](void*&, qvmarker::PixelPoints& p, qvmarker::PixelPolylines& a,
                                  qvmarker::PixelPolylines& b) {
        asyncPoints = p;
        asyncLinesA = a;
        asyncLinesB = b;
        delivered.set_value();
    });
    FUZZ_CHECK(engine->start());
    FUZZ_CHECK(engine->inputData(nullptr, width, height, record, points, linesA, linesB));
    std::future<void> done = delivered.get_future();
    FUZZ_CHECK(done.wait_for(std::chrono::seconds(20)) == std::future_status::ready);
    FUZZ_CHECK(engine->stop());

    FUZZ_CHECK(asyncLinesA == syncLinesA);
    FUZZ_CHECK(asyncLinesB == syncLinesB);
    FUZZ_CHECK(asyncPoints.size() <= syncPoints.size());
    FUZZ_CHECK(isSubsequence(asyncPoints, syncPoints));
    return 0;
}
