// The video's own detections (--targets klv): every frame's boxes drawn,
// located on the ground as the library locates typed boxes, tested against
// the zones; the security marking as a banner and in the results.

#include <gtest/gtest.h>

#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>

#include "KlvVideoSupport.h"
#include "ToolTestSupport.h"
#include "overlay/FramePipeline.h"
#include "overlay/OverlayOptions.h"
#include "overlay/engine/VideoCameraSettings.h"
#include "qv_ar_engine/ArEngine.h"
#include "qv_ar_engine/KlvItems.h"

namespace {

using json = nlohmann::json;

// The counts in the tool's report follow from this: 8 platform locations (one target per frame)
// and 32 corner points (four per frame). Those texts are written out in the tests and must change
// with it.
constexpr int kFrames = 8;
const cv::Size kVideoSize(320, 180);
// The detector worked on frames twice the video's size.
constexpr std::uint64_t kVmtiWidth = 640;
// Exactly twice the video's size in both directions, which videoBox relies on when it halves
// coordinates.
constexpr std::uint64_t kVmtiHeight = 360;
constexpr std::uint64_t kMovingId = 7;
constexpr std::uint64_t kStillId = 9;
// The text expected from the security set that framePacket fills in; the two must be changed
// together.
const char* const kMarking = "SECRET//REL TO USA GBR";

// A target box in VMTI pixels: top-left pixel (row, column), 1-based, and
// its size; both corner pixels belong to it.
struct VmtiBox {
    std::uint64_t row, column, height, width;
};

// Moves 30 VMTI pixels, 15 video pixels, to the right per frame: column 101 in frame 0, 311 in
// frame 7, where the box ends at column 350 of 640. Columns stay odd and the sizes even, so
// halving loses nothing.
VmtiBox movingBox(int frame) { return {201, 101 + 30 * static_cast<std::uint64_t>(frame), 30, 40}; }
const VmtiBox kStillBox{151, 401, 20, 20};

// The same box in the video's pixels (half of every VMTI coordinate).
cv::Rect videoBox(const VmtiBox& box) {
    // Subtracting 1 first turns the 1-based pixel into a 0-based one. Row 201, column 101, size 30
    // by 40 gives left 50, top 100, width 20, height 15.
    const int left = static_cast<int>(box.column - 1) / 2;
    const int top = static_cast<int>(box.row - 1) / 2;
    return cv::Rect(left, top, static_cast<int>(box.width) / 2, static_cast<int>(box.height) / 2);
}

qvar::klv::VmtiTarget vmtiTarget(std::uint64_t id, const VmtiBox& box, int confidence) {
    qvar::klv::VmtiTarget target;
    target.id = id;
    // Corners travel as a single pixel number, which depends on the frame width; it has to be the
    // width that the VMTI set states.
    target.boundaryTopLeft = qvar::klv::pixelNumberOf({box.row, box.column}, kVmtiWidth);
    // The last pixel belongs to the box, hence the - 1: rows 201 to 230 and columns 101 to 140 for
    // the moving box in frame 0.
    target.boundaryBottomRight =
        qvar::klv::pixelNumberOf({box.row + box.height - 1, box.column + box.width - 1}, kVmtiWidth);
    target.confidence = static_cast<std::uint8_t>(confidence);
    return target;
}

// The packet of frame i: the frame's telemetry, the detections and, when
// asked, a security set.
std::vector<std::uint8_t> framePacket(int frame, const qvar::klv::VmtiSet& vmti, bool security,
                                      const std::vector<qvar::TargetLocation>& corners) {
    // Encoded and decoded again to get the telemetry as a list of single items, to which the
    // others can be added before the final encoding.
    const std::vector<std::uint8_t> base = qvar::klv::encodeUasDatalinkSet(tooltest::testSet(frame));
    std::vector<qvar::klv::KlvItem> items = qvar::klv::decodeUasDatalinkItems(base.data(), base.size()).items.items;
    items.push_back(qvar::klv::uasVmtiItem(vmti));
    // The sensor's full corner points, latitude and longitude of each in turn.
    constexpr std::uint32_t kFirstFullCorner = 82;
    for (std::size_t k = 0; k < corners.size(); ++k) {
        // Two tags per corner: the first gets 82 for latitude and 83 for longitude, the fourth 88
        // and 89. Positions hold latitude in y and longitude in x.
        const auto tag = static_cast<std::uint32_t>(kFirstFullCorner + 2 * k);
        items.push_back(qvar::klv::uasNumberItem(tag, corners[k].position.y));
        items.push_back(qvar::klv::uasNumberItem(tag + 1, corners[k].position.x));
    }
    if (security) {
        qvar::klv::SecuritySet set;
        set.classification = 4;
        set.countryCodingMethod = 1;
        set.classifyingCountry = "//USA";
        set.releasingInstructions = "USA GBR";
        set.version = 12;
        items.push_back(qvar::klv::uasSecurityItem(set));
    }
    return qvar::klv::encodeUasDatalinkItems(items);
}

// What the test expects of one detection: its box in the video and where the
// library puts the box's corner and centre on the ground.
struct Expected {
    std::uint64_t id;
    int confidence;
    cv::Rect box;
    // Compared with the results file, which gives a target's ground position and zone for this
    // point.
    qvar::TargetLocation corner;
    // Compared with the points of the detection layer, and for the still target also sent in the
    // packets as the platform's own location.
    qvar::TargetLocation centre;
};

struct Scenario {
    // One entry per frame, the moving target first and the still one second. The tests match this
    // order against the results by index.
    std::vector<std::vector<Expected>> frames;
    bool corners = false;  ///< the packets carry the sensor's corner points
};

// Writes the video and finds, with an engine of the test's own on the same
// settings and telemetry, where the library places each box; the still
// target's packets carry that centre as the platform's own location.
Scenario writeVideo(const std::string& path, const std::filesystem::path& folder, const std::string& model,
                    bool security, bool ownStream) {
    // The settings come from the decoded packet, not from the set itself, so that the field of
    // view carries the same rounding as the one read from the stream.
    const std::vector<std::uint8_t> first = qvar::klv::encodeUasDatalinkSet(tooltest::testSet(0));
    const qvar::klv::UasDatalinkSet decodedFirst = qvar::klv::decodeUasDatalinkSet(first.data(), first.size()).set;
    (void)folder;
    qvar::CameraSettings settings = overlay::videoCameraSettings(kVideoSize, *decodedFirst.horizontalFieldOfView,
                                                                 decodedFirst.verticalFieldOfView);
    // With an empty model the engine keeps its default ground. The tool run has to be given the
    // same model, or the two would place the boxes differently.
    if (!model.empty()) settings.elevationModel = qvar::CameraSettings::ElevationModel{model, qvar::HeightDatum::kMeanSeaLevel};
    const std::shared_ptr<qvar::ArEngine> engine = qvar::create2dArEngine(tooltest::samplePath("sample.geojson"), settings);
    const overlay::OverlayOptions defaults;
    // The tool is run without zone options, so its defaults have to be set here for the zone
    // numbers to agree.
    engine->setZoneWidths(defaults.zoneWidthA, defaults.zoneWidthB);
    engine->start(true);

    Scenario scenario;
    // The second KLV stream is declared only when the detections travel on their own; writeKlv
    // below picks the stream by its last argument, 0 or 1.
    overlay::VideoOutput out(path, kVideoSize, {static_cast<int>(tooltest::kTestFrameRate), 1},
                             overlay::KlvMode::kSynchronous, ownStream ? 2 : 1, /*lowLatency=*/true);
    for (int i = 0; i < kFrames; ++i) {
        const std::vector<std::uint8_t> plain = qvar::klv::encodeUasDatalinkSet(tooltest::testSet(i));
        // Decoded from the encoded packet for the same reason as the settings: the engine here
        // must see the rounded telemetry.
        const qvar::TelemetryRecord record =
            qvar::klv::toTelemetryRecord(qvar::klv::decodeUasDatalinkSet(plain.data(), plain.size()).set).value();
        // The confidences repeat those given to vmtiTarget below. The ground points stay empty
        // until the engine has located the boxes.
        std::vector<Expected> expected = {{kMovingId, 80 + i, videoBox(movingBox(i)), {}, {}},
                                          {kStillId, 55, videoBox(kStillBox), {}, {}}};
        // All points of the frame are located in one call, and the answers are picked out by
        // index: 0 and 1 are the boxes, 2 and 3 their centres, 4 to 7 the picture's corners.
        qvar::TargetBoxes boxes;
        for (const Expected& e : expected) boxes.push_back(e.box);
        for (const Expected& e : expected) {
            // A box without size stands for a single point. Integer halves: the moving box in
            // frame 0 has its centre at 50 + 10 = 60 and 100 + 7 = 107.
            boxes.emplace_back(e.box.x + e.box.width / 2, e.box.y + e.box.height / 2, 0, 0);
        }
        const std::size_t cornersAt = boxes.size();
        // Clockwise from the top left; framePacket numbers its tags in this order. The last column
        // and row are size - 1, so the points lie on the picture's outermost pixels.
        for (const cv::Point& corner : {cv::Point(0, 0), cv::Point(kVideoSize.width - 1, 0),
                                        cv::Point(kVideoSize.width - 1, kVideoSize.height - 1),
                                        cv::Point(0, kVideoSize.height - 1)}) {
            boxes.emplace_back(corner.x, corner.y, 0, 0);
        }
        cv::Mat image = tooltest::testPicture(kVideoSize, i);
        qvar::PixelPoints points;
        qvar::PixelPolylines lines, zonesA, zonesB;
        // The points and lines returned are not used, only the locations asked for next. The
        // engine gets its own picture; the one written to the video is made afresh below, so
        // nothing done to these pixels can reach it.
        engine->frameProcess(true, image.data, 0, image.cols, image.rows, record, points, lines, zonesA, zonesB);
        const std::vector<qvar::TargetLocation> located =
            engine->locateTargets(boxes, image.cols, image.rows, record);
        for (std::size_t k = 0; k < expected.size(); ++k) {
            expected[k].corner = located.at(k);
            // The centres follow the boxes in the request, so the centre of target k is at k + 2.
            expected[k].centre = located.at(k + expected.size());
        }
        const std::vector<qvar::TargetLocation> corners(located.begin() + static_cast<long>(cornersAt),
                                                        located.end());

        qvar::klv::VmtiSet vmti;
        vmti.frameWidth = kVmtiWidth;
        vmti.frameHeight = kVmtiHeight;
        vmti.frameNumber = static_cast<std::uint64_t>(i);
        // The same order as in expected, since the results are compared by position in the list.
        vmti.targets = {vmtiTarget(kMovingId, movingBox(i), 80 + i), vmtiTarget(kStillId, kStillBox, 55)};
        qvar::klv::VmtiLocation reported;
        reported.latitude = expected[1].centre.position.y;
        reported.longitude = expected[1].centre.position.x;
        reported.heightAboveEllipsoid = expected[1].centre.position.z;
        // Only the still target reports a location, one per frame, which gives the 8 in the tool's
        // report. It is the library's own answer, so the difference that the tool measures should
        // be close to zero.
        vmti.targets[1].location = reported;
        vmti.totalTargets = 2;
        vmti.reportedTargets = 2;

        // The frame and its packets share this time, and the KLV is written before the picture it
        // belongs to.
        const double time = i / tooltest::kTestFrameRate;
        if (ownStream) {
            // The detections as packets of their own, on a second KLV stream.
            const std::vector<std::uint8_t> packet = qvar::klv::encodeUasDatalinkSet(tooltest::testSet(i));
            out.writeKlv(packet.data(), packet.size(), time, 0);
            const std::vector<std::uint8_t> detections = qvar::klv::encodeVmtiPacket(vmti);
            out.writeKlv(detections.data(), detections.size(), time, 1);
        } else {
            // Only this branch puts the corner points and the security set into the stream; with a
            // stream of their own the detections go out without either.
            const std::vector<std::uint8_t> packet = framePacket(i, vmti, security, corners);
            out.writeKlv(packet.data(), packet.size(), time, 0);
        }
        out.writeFrame(tooltest::testPicture(kVideoSize, i), time);
        scenario.frames.push_back(expected);
    }
    // The file has to be complete before the tool opens it.
    out.finish();
    engine->stop();
    // Tells the test whether to expect the corner report or its absence.
    scenario.corners = !ownStream;
    return scenario;
}

// A model whose ground rises 40 m from west to east over the town.
void writeSlopedModel(const std::string& path) {
    // Covers 300 cells of 0.0002 degrees, 0.06 in each direction, centred on the sensor's first
    // position, so the ground in view should have a height. The function returns void because the
    // ASSERT macros need that.
    GDALAllRegister();
    constexpr int kCells = 300;
    constexpr double kStep = 0.0002;
    const double west = tooltest::testSet(0).sensorLongitude.value() - 0.03;
    const double north = tooltest::testSet(0).sensorLatitude.value() + 0.03;
    GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("GTiff");
    // The data set is closed when this pointer goes out of scope at the end of the function, which
    // completes the file before writeVideo and the tool read it.
    std::unique_ptr<GDALDataset> dataset(driver->Create(path.c_str(), kCells, kCells, 1, GDT_Float32, nullptr));
    ASSERT_NE(dataset, nullptr);
    // The origin is the north-west corner; the negative last step makes rows run southwards.
    double transform[6] = {west, kStep, 0.0, north, 0.0, -kStep};
    dataset->SetGeoTransform(transform);
    std::vector<float> values(static_cast<std::size_t>(kCells) * kCells);
    for (int row = 0; row < kCells; ++row) {
        for (int column = 0; column < kCells; ++column) {
            // Depends on the column only: 10 m at the west edge, 30 m at column 150, just under 50
            // m at the east edge. A ground point that is off to the east or west therefore also
            // shows up as a wrong height.
            values[static_cast<std::size_t>(row) * kCells + column] = 10.0f + 40.0f * column / kCells;
        }
    }
    ASSERT_EQ(dataset->GetRasterBand(1)->RasterIO(GF_Write, 0, 0, kCells, kCells, values.data(), kCells, kCells,
                                                  GDT_Float32, 0, 0, nullptr),
              CE_None);
}

std::vector<json> resultLines(const std::filesystem::path& path) {
    std::vector<json> lines;
    std::istringstream text(tooltest::readFile(path));
    for (std::string line; std::getline(text, line);) {
        // A line that is not valid JSON makes parse throw, which fails the test that asked for it.
        if (!line.empty()) lines.push_back(json::parse(line));
    }
    return lines;
}

double distanceTo(const json& ground, const qvar::Vertex3& position) {
    // Both points go in as latitude, then longitude; in a position the latitude is y.
    return overlay::geodesicDistance(ground.at("latitude_deg").get<double>(), ground.at("longitude_deg").get<double>(),
                                     position.y, position.x);
}

// Channels are in OpenCV's order blue, green, red. Bounds instead of one exact colour leave room
// for blending with the picture below.
bool isTargetGreen(const cv::Vec3b& bgr) { return bgr[1] > 170 && bgr[2] < 160 && bgr[0] < 160; }

struct DetectionRun {
    tooltest::ToolRun tool;
    Scenario scenario;
    std::filesystem::path folder;
};

// footprints: the footprint file's name in the run's folder, none when empty.
DetectionRun runDetections(const std::filesystem::path& scratch, const std::string& model, bool security,
                           bool ownStream = false, const std::string& footprints = "") {
    DetectionRun run;
    // Each variant gets a folder of its own, such as "plane-marked" or "plane-footprints.gpkg", so
    // that two runs in the same scratch folder do not overwrite each other.
    run.folder = scratch / (model + (security ? "-marked" : "") + (footprints.empty() ? "" : "-" + footprints));
    std::filesystem::create_directories(run.folder);
    const std::string input = (run.folder / "in.ts").string();
    std::string modelPath;
    // Any other name, such as "plane", leaves the path empty: then neither the test's engine nor
    // the tool gets an elevation model.
    if (model == "terrain") {
        modelPath = (run.folder / "terrain.tif").string();
        writeSlopedModel(modelPath);
    }
    // Has to come before the tool run: it writes the input and works out the expected values.
    run.scenario = writeVideo(input, run.folder, modelPath, security, ownStream);
    std::vector<std::string> arguments = {"--dataset",  tooltest::samplePath("sample.geojson"),
                                          "--video",    input,
                                          "--out",      (run.folder / "out.mp4").string(),
                                          "--png-out",  (run.folder / "png").string(),
                                          "--results",  (run.folder / "results.jsonl").string(),
                                          "--targets",  "klv",
                                          "--no-progress"};
    if (!modelPath.empty()) {
        arguments.push_back("--elevation");
        arguments.push_back(modelPath);
    }
    if (!footprints.empty()) {
        arguments.push_back("--footprints");
        arguments.push_back((run.folder / footprints).string());
    }
    run.tool = tooltest::runTool(arguments, run.folder);
    return run;
}

struct Carriage {
    const char* model;  ///< "plane" or "terrain"
    bool ownStream;     ///< detections on a KLV stream of their own, not in item 74
};

class KlvDetections : public ::testing::TestWithParam<Carriage> {};

TEST_P(KlvDetections, EveryFramesDetectionsAreLocatedZonedAndDrawn) {
    const DetectionRun run = runDetections(tooltest::scratchFolder(), GetParam().model, false, GetParam().ownStream);
    ASSERT_EQ(run.tool.status, 0) << run.tool.errors;
    const std::vector<json> lines = resultLines(run.folder / "results.jsonl");
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kFrames));
    std::vector<std::string> pictures = tooltest::filesIn(run.folder / "png");
    // Sorted so that the index of a picture is the index of its frame.
    std::sort(pictures.begin(), pictures.end());
    ASSERT_EQ(pictures.size(), static_cast<std::size_t>(kFrames));
    for (int i = 0; i < kFrames; ++i) {
        SCOPED_TRACE("frame " + std::to_string(i + 1));
        const json& targets = lines[i].at("targets");
        const std::vector<Expected>& expected = run.scenario.frames[i];
        ASSERT_EQ(targets.size(), expected.size());
        // Without a security set in the packets the key must be absent, not empty.
        EXPECT_FALSE(lines[i].contains("security_marking"));
        const cv::Mat picture = cv::imread((run.folder / "png" / pictures[i]).string(), cv::IMREAD_COLOR);
        ASSERT_FALSE(picture.empty());
        for (std::size_t k = 0; k < expected.size(); ++k) {
            const json& target = targets[k];
            EXPECT_EQ(target.at("id").get<std::uint64_t>(), expected[k].id);
            EXPECT_EQ(target.at("confidence").get<int>(), expected[k].confidence);
            const cv::Rect& box = expected[k].box;
            // In video pixels although the packets give VMTI pixels: [50, 100, 20, 15] for the
            // moving target in frame 0.
            EXPECT_EQ(target.at("box"), json::array({box.x, box.y, box.width, box.height}));
            ASSERT_TRUE(target.at("ground").is_object()) << target.dump();
            EXPECT_LT(distanceTo(target.at("ground"), expected[k].corner.position), 1.0);
            EXPECT_NEAR(target.at("ground").at("height_m").get<double>(), expected[k].corner.position.z, 1.0);
            // The zone is that of the box's corner, the same point as the ground position, not
            // that of its centre.
            EXPECT_EQ(target.at("zone").get<int>(), expected[k].corner.zone);
            // The box's left edge, half-way down, is drawn in the targets' colour.
            EXPECT_TRUE(isTargetGreen(picture.at<cv::Vec3b>(box.y + box.height / 2, box.x)))
                << picture.at<cv::Vec3b>(box.y + box.height / 2, box.x);
        }
    }
    // Over the run the moving target enters and leaves a zone, and the map
    // snaps onto it: the engine had each frame's own boxes.
    std::set<int> zones;
    int snapped = 0;
    for (const json& line : lines) {
        zones.insert(line.at("targets")[0].at("zone").get<int>());
        snapped += line.at("targets")[0].at("snapped").get<bool>() ? 1 : 0;
    }
    EXPECT_GT(zones.size(), 1u);
    EXPECT_GT(snapped, 0);
    // The moving target's ground position moves with it.
    const json& firstGround = lines.front().at("targets")[0].at("ground");
    // From frame 0 to frame 7 the box moves 105 video pixels. The first result is compared with
    // the last expected position, so a location that stuck to one frame would fail here.
    EXPECT_GT(distanceTo(firstGround, run.scenario.frames.back()[0].corner.position), 5.0);

    const std::string prefix = "detections: 8 carry the platform's own location; the library's lies ";
    const auto at = run.tool.errors.find(prefix);
    // Checked before reading on: the numbers are scanned from directly behind the prefix.
    ASSERT_NE(at, std::string::npos) << run.tool.errors;
    double mean = -1.0, largest = -1.0;
    ASSERT_EQ(std::sscanf(run.tool.errors.c_str() + at + prefix.size(), "%lf m from it on average, %lf m at most",
                          &mean, &largest),
              2);
    EXPECT_LE(mean, largest);
    // The reported location was the library's own answer for the same point, so only rounding in
    // the packets and small differences between the runs may remain.
    EXPECT_LT(largest, 1.0);

    const std::string cornerPrefix = "corner points: 32 carry the sensor's own; the library's lie ";
    const auto cornersAt = run.tool.errors.find(cornerPrefix);
    // Without corner points in the stream the tool must not print this line at all, and there is
    // nothing more to compare.
    if (!run.scenario.corners) {
        EXPECT_EQ(run.tool.errors.find("corner points:"), std::string::npos) << run.tool.errors;
        return;
    }
    ASSERT_NE(cornersAt, std::string::npos) << run.tool.errors;
    ASSERT_EQ(std::sscanf(run.tool.errors.c_str() + cornersAt + cornerPrefix.size(),
                          "%lf m from them on average, %lf m at most", &mean, &largest),
              2);
    EXPECT_LE(mean, largest);
    EXPECT_LT(largest, 1.0);
}

// Both grounds with both ways of carrying the detections. The names join the two, such as
// "planeItem74", and use letters and digits only, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(Ground, KlvDetections,
                         ::testing::Values(Carriage{"plane", false}, Carriage{"terrain", false},
                                           Carriage{"plane", true}, Carriage{"terrain", true}),
                         [](const ::testing::TestParamInfo<Carriage>& info) {
                             return std::string(info.param.model) + (info.param.ownStream ? "OwnStream" : "Item74");
                         });

// The footprint file's detection layer: a second layer where the format
// holds several, else a file of its own beside the footprints.
struct DetectionFile {
    const char* footprints;  ///< the footprint file's name
    const char* detections;  ///< the file that holds the layer "detections"
};

class KlvDetectionLayer : public ::testing::TestWithParam<DetectionFile> {};

TEST_P(KlvDetectionLayer, HoldsEveryDetectionAtItsGroundPointWithItsFields) {
    const DetectionFile& file = GetParam();
    const DetectionRun run = runDetections(tooltest::scratchFolder(), "plane", false, false, file.footprints);
    ASSERT_EQ(run.tool.status, 0) << run.tool.errors;
    GDALAllRegister();
    std::unique_ptr<GDALDataset> dataset(
        GDALDataset::Open((run.folder / file.detections).c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY));
    ASSERT_NE(dataset, nullptr) << tooltest::filesIn(run.folder).size();
    OGRLayer* layer = dataset->GetLayerByName("detections");
    // Not every format keeps the layer's name, so a file's only layer is accepted too. With
    // several layers the name must match, otherwise the footprints could be taken for detections.
    if (layer == nullptr && dataset->GetLayerCount() == 1) layer = dataset->GetLayer(0);
    ASSERT_NE(layer, nullptr);
    // The footprints stay where they were: in the footprint file's first layer.
    std::unique_ptr<GDALDataset> footprints(
        GDALDataset::Open((run.folder / file.footprints).c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY));
    ASSERT_NE(footprints, nullptr);
    int footprintFeatures = 0;
    for (const auto& feature : *footprints->GetLayer(0)) {
        // Counted by kind, so features of other kinds in the same layer do not disturb the count
        // of one footprint per frame.
        if (std::string(feature->GetFieldAsString("kind")) == "footprint") ++footprintFeatures;
    }
    EXPECT_EQ(footprintFeatures, kFrames);

    // Ticks off each target of each frame; this finds duplicates at once and gaps after the loop.
    std::vector<std::vector<bool>> found(kFrames, std::vector<bool>(2, false));
    std::size_t count = 0;
    layer->ResetReading();
    for (const auto& feature : *layer) {
        ++count;
        const int frame = feature->GetFieldAsInteger("frame");
        ASSERT_GE(frame, 1);
        ASSERT_LE(frame, kFrames);
        // Frame numbers in the file start at 1, those of the scenario at 0. The range was asserted
        // above, so the index is valid.
        const std::vector<Expected>& expected = run.scenario.frames[static_cast<std::size_t>(frame - 1)];
        const auto id = static_cast<std::uint64_t>(feature->GetFieldAsInteger64("id"));
        // Matched by id, so the order of features in the layer does not matter.
        const auto match = std::find_if(expected.begin(), expected.end(), [id](const Expected& e) { return e.id == id; });
        ASSERT_NE(match, expected.end()) << "id " << id;
        const std::size_t k = static_cast<std::size_t>(match - expected.begin());
        SCOPED_TRACE("frame " + std::to_string(frame) + ", id " + std::to_string(id));
        EXPECT_FALSE(found[frame - 1][k]) << "twice";
        found[frame - 1][k] = true;
        EXPECT_EQ(feature->GetFieldAsInteger("confidence"), match->confidence);
        // The zone belongs to the box's corner, while the feature's point, checked below, is the
        // box's centre.
        EXPECT_EQ(feature->GetFieldAsInteger("zone"), match->corner.zone);
        // The frame's time: its KLV time stamp, to the millisecond (as text
        // where the format's dates hold no time of day).
        int year = 0, month = 0, day = 0, hour = 0, minute = 0, zone = 0;
        float second = 0.0f;
        const int timeField = feature->GetFieldIndex("time");
        ASSERT_GE(timeField, 0);
        if (feature->GetFieldDefnRef(timeField)->GetType() == OFTString) {
            // All six numbers must be read; the seconds are scanned as a float to keep their
            // fraction.
            ASSERT_EQ(std::sscanf(feature->GetFieldAsString(timeField), "%d-%d-%dT%d:%d:%fZ", &year, &month, &day,
                                  &hour, &minute, &second),
                      6)
                << feature->GetFieldAsString(timeField);
        } else {
            ASSERT_TRUE(feature->GetFieldAsDateTime(timeField, &year, &month, &day, &hour, &minute, &second, &zone));
        }
        // The calendar fields of tm count years from 1900 and months from 0. It holds whole
        // seconds only, so the seconds with their fraction are added after the conversion.
        std::tm utc{};
        utc.tm_year = year - 1900;
        utc.tm_mon = month - 1;
        utc.tm_mday = day;
        utc.tm_hour = hour;
        utc.tm_min = minute;
        // timegm reads the fields as UTC, so the result does not depend on the time zone of the
        // machine.
        const double seconds = static_cast<double>(timegm(&utc)) + second;
        // The time stamp counts microseconds. The tolerance of 2 ms covers a time stored to the
        // millisecond.
        EXPECT_NEAR(seconds, static_cast<double>(*tooltest::testSet(frame - 1).timestamp) * 1e-6, 2e-3);
        // The point: the ground point of the box's centre.
        const OGRGeometry* geometry = feature->GetGeometryRef();
        ASSERT_NE(geometry, nullptr);
        // Flattening drops the mark for a height, so a point with z counts as a point.
        ASSERT_EQ(wkbFlatten(geometry->getGeometryType()), wkbPoint);
        const OGRPoint* point = geometry->toPoint();
        EXPECT_LT(overlay::geodesicDistance(point->getY(), point->getX(), match->centre.position.y,
                                            match->centre.position.x),
                  1.0);
        EXPECT_NEAR(point->getZ(), match->centre.position.z, 1.0);
    }
    // Two targets in each of 8 frames: 16 features.
    EXPECT_EQ(count, static_cast<std::size_t>(kFrames) * 2);
    for (int i = 0; i < kFrames; ++i) {
        EXPECT_TRUE(found[i][0] && found[i][1]) << "frame " << i + 1;
    }
}

// GeoPackage and GML hold both layers in the footprint file; for the others the detections are
// looked for in a second file with "_detections" in its name.
INSTANTIATE_TEST_SUITE_P(Formats, KlvDetectionLayer,
                         ::testing::Values(DetectionFile{"footprints.gpkg", "footprints.gpkg"},
                                           DetectionFile{"footprints.geojson", "footprints_detections.geojson"},
                                           DetectionFile{"footprints.shp", "footprints_detections.shp"},
                                           DetectionFile{"footprints.gml", "footprints.gml"},
                                           DetectionFile{"footprints.kml", "footprints_detections.kml"}),
                         [](const ::testing::TestParamInfo<DetectionFile>& info) {
                             const std::string name = info.param.footprints;
                             // The test is named after the extension, "gpkg" for instance, because
                             // a full file name with its dot is not allowed.
                             return name.substr(name.find('.') + 1);
                         });

TEST(KlvDetectionsSecurity, MarkingIsABannerAtTopAndBottomAndInTheResults) {
    const auto scratch = tooltest::scratchFolder();
    // Two runs that differ only in the security set, so what differs at the banner's place comes
    // from the marking.
    const DetectionRun marked = runDetections(scratch, "plane", true);
    ASSERT_EQ(marked.tool.status, 0) << marked.tool.errors;
    const DetectionRun plain = runDetections(scratch, "plane", false);
    ASSERT_EQ(plain.tool.status, 0) << plain.tool.errors;
    for (const json& line : resultLines(marked.folder / "results.jsonl")) {
        EXPECT_EQ(line.at("security_marking"), kMarking);
    }
    const auto picture = [](const DetectionRun& run) {
        std::vector<std::string> pictures = tooltest::filesIn(run.folder / "png");
        std::sort(pictures.begin(), pictures.end());
        // The same frame, the fourth, from both runs. Missing pictures make at() throw instead of
        // reading past the end.
        return cv::imread((run.folder / "png" / pictures.at(3)).string(), cv::IMREAD_COLOR);
    };
    const cv::Mat withBanner = picture(marked);
    const cv::Mat without = picture(plain);
    ASSERT_FALSE(withBanner.empty());
    ASSERT_FALSE(without.empty());
    const cv::Vec3b band(30, 30, 30);
    // Close to the right edge, away from the text in the middle: one point in the top band, one in
    // the bottom band.
    for (const cv::Point& corner : {cv::Point(withBanner.cols - 2, 1), cv::Point(withBanner.cols - 2,
                                                                                 withBanner.rows - 2)}) {
        // The exact colour can be asked for because PNG keeps pixels unchanged.
        EXPECT_EQ(withBanner.at<cv::Vec3b>(corner), band) << corner;
        EXPECT_NE(without.at<cv::Vec3b>(corner), band) << corner;
    }
    // The text: bright pixels in the middle of each band, none without one.
    const auto brightInRow = [](const cv::Mat& image, int row) {
        int bright = 0;
        for (int x = 0; x < image.cols; ++x) {
            const cv::Vec3b p = image.at<cv::Vec3b>(row, x);
            // All three channels must be high, so a strong single colour does not count as text.
            if (p[0] > 200 && p[1] > 200 && p[2] > 200) ++bright;
        }
        return bright;
    };
    const int bandHeight = 12;  // the smallest banner, which a 180-row frame gets
    // Samples the middle row of each band: row 6 at the top and row 174 of 180 at the bottom.
    EXPECT_GT(brightInRow(withBanner, bandHeight / 2), 0);
    EXPECT_GT(brightInRow(withBanner, withBanner.rows - bandHeight / 2), 0);
}

TEST(KlvDetectionsOptions, KlvTargetsNeedAVideo) {
    const auto folder = tooltest::scratchFolder();
    std::vector<std::string> arguments = tooltest::sampleArguments();
    arguments.push_back("--targets");
    arguments.push_back("klv");
    const tooltest::ToolRun run = tooltest::runTool(arguments, folder);
    // The run must both fail and say why; a non-zero status alone could come from another mistake
    // in the arguments.
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.errors.find("--targets klv needs --video"), std::string::npos) << run.errors;
}

}  // namespace
