// Telemetry records of arbitrary bytes, arbitrary frame sizes and target boxes
// through the synchronous paths of both engines: the 2D AR engine's
// frameProcess with snapping, locateTargets and zone rebuilds, and the marker
// engine's computeMarkers and locatePixel.
//
// The input is a sequence of operations, each one byte followed by its
// arguments (little-endian):
//   0 frameProcess(true):   record (46 bytes), width, height (int32 each)
//   1 setTargets:           count (1 byte, taken mod 5), boxes (4 x int32 each)
//   2 locateTargets:        count, boxes, record, width, height
//   3 setZoneWidths:        width A, width B (int16 each)
//   4 computeMarkers:       record, width, height
//   5 locatePixel:          record, width, height, pixel x, pixel y (int32)
//   6 setTargetSnapping:    on (1 byte, lowest bit)
//   7 frameProcess(false):  record, width, height
//
// Properties: no crash, leak, hang or undefined behaviour; every call returns
// what its contract promises and its collections have the promised sizes.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "qv_ar_engine/ArEngine.h"
#include "qv_ar_engine/MarkerEngine.h"

namespace {

using fuzzsupport::ByteReader;

constexpr int kMaxOperations = 48;
constexpr std::size_t kMaxBoxes = 5;

const std::string kSettingsPath = "/vsimem/fuzz/telemetry/camera.xml";
const std::string kDatasetPath = "/vsimem/fuzz/telemetry/dataset.geojson";

struct Frame {
    qvar::TelemetryRecord record;
    int width;
    int height;
};

Frame readFrame(ByteReader& in) {
    Frame frame;
    frame.record = fuzzsupport::recordFromBytes(in.bytes(sizeof(qvar::TelemetryRecord)));
    frame.width = in.value<int32_t>();
    frame.height = in.value<int32_t>();
    return frame;
}

qvar::TargetBoxes readBoxes(ByteReader& in) {
    qvar::TargetBoxes boxes(in.value<uint8_t>() % kMaxBoxes);
    for (cv::Rect& box : boxes) {
        box.x = in.value<int32_t>();
        box.y = in.value<int32_t>();
        box.width = in.value<int32_t>();
        box.height = in.value<int32_t>();
    }
    return boxes;
}

// Twelve point markers and three polylines around the sample dataset, enough
// for a computation split into four parts.
struct MarkerLists {
    qvmarker::MarkerPoints points;
    qvmarker::MarkerPolylines linesA;
    qvmarker::MarkerPolylines linesB;
};

MarkerLists sampleMarkers() {
    MarkerLists lists;
    for (int i = 0; i < 12; ++i) {
        lists.points.push_back({8.0 + 0.0002 * (i - 6), 47.0 + 0.0001 * (i % 4), 10.0 * (i % 3)});
    }
    lists.linesA = {{{7.998, 47.0, 0.0}, {8.0, 47.0, 0.0}, {8.002, 47.001, 5.0}},
                    {{8.0, 46.99, 0.0}, {8.0, 47.01, 0.0}}};
    lists.linesB = {{{7.999, 46.999, 0.0}, {8.001, 46.999, 0.0}, {8.001, 47.001, 0.0},
                     {7.999, 47.001, 0.0}, {7.999, 46.999, 0.0}}};
    return lists;
}

// Collections as the host hands them in, recognisable when left untouched.
struct Overlay {
    qvar::PixelPoints points{cv::Point(-7, -7)};
    qvar::PixelPolylines lines{{cv::Point(-7, -7)}};
    qvar::PixelPolylines zonesA{{cv::Point(-7, -7)}};
    qvar::PixelPolylines zonesB{{cv::Point(-7, -7)}};

    bool untouched() const {
        const Overlay fresh;
        return points == fresh.points && lines == fresh.lines && zonesA == fresh.zonesA &&
               zonesB == fresh.zonesB;
    }
};

void frameProcess(qvar::ArEngine& engine, const Frame& frame) {
    Overlay overlay;
    void* data = &overlay;
    const bool accepted = engine.frameProcess(true, data, 0, frame.width, frame.height, frame.record,
                                              overlay.points, overlay.lines, overlay.zonesA,
                                              overlay.zonesB);
    FUZZ_CHECK(accepted);
    // Either the pose was refused and the host's collections stay as they
    // were, or they hold one polyline per line string and ring of the dataset
    // and at most one pixel per point feature.
    FUZZ_CHECK(overlay.untouched() || (overlay.lines.size() == fuzzsupport::kSampleLineCount &&
                                       overlay.points.size() <= fuzzsupport::kSamplePointCount));
}

void locateTargets(qvar::ArEngine& engine, const qvar::TargetBoxes& boxes, const Frame& frame) {
    const std::vector<qvar::TargetLocation> located =
        engine.locateTargets(boxes, frame.width, frame.height, frame.record);
    FUZZ_CHECK(located.size() == boxes.size());
    for (const qvar::TargetLocation& location : located) {
        FUZZ_CHECK(location.zone >= 0 && location.zone <= 2);
    }
}

void computeMarkers(qvmarker::MarkerEngine& engine, const MarkerLists& lists, const Frame& frame) {
    qvmarker::PixelPoints points(7);
    qvmarker::PixelPolylines linesA(9);
    qvmarker::PixelPolylines linesB;
    FUZZ_CHECK(engine.computeMarkers(nullptr, frame.width, frame.height, frame.record, lists.points,
                                     lists.linesA, lists.linesB, points, linesA, linesB));
    FUZZ_CHECK(points.size() == lists.points.size());
    FUZZ_CHECK(linesA.size() == lists.linesA.size());
    FUZZ_CHECK(linesB.size() == lists.linesB.size());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::silenceOutput();
    static const fuzzsupport::MemoryFile settings(kSettingsPath, fuzzsupport::cameraSettingsText());
    static const fuzzsupport::MemoryFile dataset(kDatasetPath, fuzzsupport::sampleDatasetText());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const MarkerLists markers = sampleMarkers();
    ByteReader in(data, size);

    // New engines for every input, so that each input replays on its own
    // (the telemetry filters keep the last ten records).
    const std::shared_ptr<qvar::ArEngine> arEngine =
        qvar::create2dArEngine(kDatasetPath, kSettingsPath);
    const std::shared_ptr<qvmarker::MarkerEngine> markerEngine =
        qvmarker::createMarkerEngine(kSettingsPath);
    FUZZ_CHECK(arEngine->start(true));
    arEngine->setTargetSnapping(true);

    for (int operation = 0; operation < kMaxOperations && !in.empty(); ++operation) {
        switch (in.value<uint8_t>() % 8) {
            case 0:
                frameProcess(*arEngine, readFrame(in));
                break;
            case 1: {
                const qvar::TargetBoxes boxes = readBoxes(in);
                arEngine->setTargets(boxes);
                break;
            }
            case 2: {
                const qvar::TargetBoxes boxes = readBoxes(in);
                locateTargets(*arEngine, boxes, readFrame(in));
                break;
            }
            case 3: {
                const int widthA = in.value<int16_t>();
                const int widthB = in.value<int16_t>();
                FUZZ_CHECK(arEngine->setZoneWidths(widthA, widthB));
                break;
            }
            case 4:
                computeMarkers(*markerEngine, markers, readFrame(in));
                break;
            case 5: {
                const Frame frame = readFrame(in);
                cv::Point pixel;
                pixel.x = in.value<int32_t>();
                pixel.y = in.value<int32_t>();
                qvmarker::Vertex3 position{};
                FUZZ_CHECK(markerEngine->locatePixel(nullptr, frame.width, frame.height, frame.record,
                                                     pixel, position));
                break;
            }
            case 6:
                arEngine->setTargetSnapping((in.value<uint8_t>() & 1u) != 0);
                break;
            case 7: {
                // Without a worker an asynchronous frame is refused at once.
                const Frame frame = readFrame(in);
                Overlay overlay;
                void* frameData = nullptr;
                FUZZ_CHECK(!arEngine->frameProcess(false, frameData, 0, frame.width, frame.height,
                                                   frame.record, overlay.points, overlay.lines,
                                                   overlay.zonesA, overlay.zonesB));
                FUZZ_CHECK(overlay.untouched());
                break;
            }
        }
    }
    FUZZ_CHECK(arEngine->stop());
    return 0;
}
