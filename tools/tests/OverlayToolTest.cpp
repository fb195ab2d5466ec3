/*
 * Runs the overlay tool as a separate command on the sample flight or on spoiled copies of its
 * inputs, then judges it by exit status, output streams and files written. Successful runs are
 * compared with the AR engine called directly in this process, or with another run of the tool
 * that must write identical files. Failing runs go through a table of cases: a case alters its
 * inputs in a scratch folder, the folder is recorded, the tool runs, and the folder must be
 * unchanged. Frame indices count from 0, while file names and result lines count from 1.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "ToolTestSupport.h"
#include "overlay/input/DatasetReading.h"
#include "overlay/draw/OverlayDrawing.h"
#include "overlay/OverlayRun.h"
#include "overlay/PrintableText.h"
#include "overlay/input/TelemetryCsv.h"
#include "qv_ar_engine/ArEngine.h"
#include "qv_ar_engine/GroundFootprint.h"

namespace {

using tooltest::runTool;
using tooltest::samplePath;

// The sample camera settings give this size too, so pictures made for a test must match it unless
// the test wants a size error.
const cv::Size kSampleFrame(1920, 1080);
// Blue, green, red: the channel order in which cv::imread returns an 8-bit colour image.
const cv::Vec3b kBackground(58, 48, 40);

// Turns a drawing colour, held as doubles, into the byte triple of an image pixel so that the two
// can be compared exactly. The casts cut off fractions, so this suits whole channel values from 0
// to 255.
cv::Vec3b bgr(const cv::Scalar& colour) {
    return cv::Vec3b(static_cast<uchar>(colour[0]), static_cast<uchar>(colour[1]), static_cast<uchar>(colour[2]));
}

// What one frameProcess call yields for a frame, without the zones, which engineFrames receives
// and drops.
struct EngineFrame {
    qvar::PixelPoints points;
    qvar::PixelPolylines lines;
};

// What the 2D AR engine gives for frames first .. first + count - 1 of the
// sample flight, fed frame by frame from the first one as the tool does.
std::vector<EngineFrame> engineFrames(std::size_t first, std::size_t count) {
    // The loop below indexes these records without a bounds check, so first + count must not
    // exceed the number of rows in the sample flight.
    const auto telemetry = overlay::readTelemetryCsv(samplePath("flight.csv"));
    auto engine = qvar::create2dArEngine(samplePath("sample.geojson"), samplePath("camera.xml"));
    engine->start(true);
    std::vector<EngineFrame> frames;
    // Frames before first are computed as well and then dropped, so the engine has the same
    // history as in the tool. For first = 10 and count = 3 the loop runs i from 0 to 12 and keeps
    // 10, 11 and 12.
    for (std::size_t i = 0; i < first + count; ++i) {
        EngineFrame frame;
        // Fresh collections for each frame, so nothing from the frame before can show up in this
        // one.
        qvar::PixelPolylines zonesA, zonesB;
        // No picture is passed, just a null pointer with length 0: the projection is asked for
        // from the frame size and the telemetry record.
        engine->frameProcess(true, nullptr, 0, kSampleFrame.width, kSampleFrame.height, telemetry[i].record,
                             frame.points, frame.lines, zonesA, zonesB);
        if (i >= first) frames.push_back(frame);
    }
    engine->stop();
    return frames;
}

// Compares the pixels of three written images with the road vertices that engineFrames computes in
// this process. --first 10 skips ten frames, so the file names begin at frame_0011.png.
TEST(OverlayTool, DrawsThreeSampleFramesWithTheRoadsWhereTheEngineProjectsThem) {
    const auto folder = tooltest::scratchFolder();
    const auto out = folder / "out";
    auto arguments = tooltest::sampleArguments();
    arguments.insert(arguments.end(), {"--first", "10", "--count", "3", "--out", out.string()});
    const tooltest::ToolRun run = runTool(arguments, folder);
    ASSERT_EQ(run.status, 0) << run.errors;

    // The library's lines on standard output, the tool's own on standard error.
    EXPECT_NE(run.output.find("frameProcess:frameStream:begin!"), std::string::npos);
    // The library's messages must not leak into the tool's own stream, since users and the other
    // tests read the summary and errors there.
    EXPECT_EQ(run.errors.find("frameProcess:"), std::string::npos) << run.errors;
    EXPECT_NE(run.errors.find("3 drawn, 0 refused by the pose check"), std::string::npos) << run.errors;
    EXPECT_NE(run.errors.find("ms per frame"), std::string::npos) << run.errors;
    ASSERT_EQ(tooltest::filesIn(out),
              (std::vector<std::string>{"frame_0011.png", "frame_0012.png", "frame_0013.png"}));

    // Same range as the tool's --first 10 --count 3, so expected[0] belongs to frame_0011.png.
    const std::vector<EngineFrame> expected = engineFrames(10, 3);
    const cv::Rect frame(cv::Point(0, 0), kSampleFrame);
    // Areas the tool covers with its panels: the caption at the top left (x 0 to 599, y 0 to 199)
    // and the legend at the bottom left (x 0 to 339, y 900 to 1079). If the panels grow or move,
    // these rectangles must follow.
    const cv::Rect caption(0, 0, 600, 200), legend(0, 900, 340, 180);
    for (std::size_t i = 0; i < 3; ++i) {
        const cv::Mat image = cv::imread((out / ("frame_00" + std::to_string(11 + i) + ".png")).string());
        ASSERT_EQ(image.size(), kSampleFrame);
        ASSERT_EQ(image.type(), CV_8UC3);
        // at takes the row first, so this is the pixel x = 1890, y = 30, near the top right corner
        // where no feature is expected.
        EXPECT_EQ(image.at<cv::Vec3b>(30, kSampleFrame.width - 30), kBackground) << "sky corner, frame " << i;

        // True if a point of interest lies less than 14 pixels from the vertex, close enough for
        // its marker to hide the line there.
        const auto nearPointFeature = [&](const cv::Point& vertex) {
            return std::any_of(expected[i].points.begin(), expected[i].points.end(),
                               [&](const cv::Point& p) { return cv::norm(p - vertex) < 14.0; });
        };
        int checked = 0;
        for (const auto& line : expected[i].lines) {
            // The shrunken frame rectangle spans x 2 to 1917 and y 2 to 1077. A vertex inside it
            // has all eight neighbours in the image, so the search below cannot read outside the
            // pixels.
            for (const cv::Point& vertex : line) {
                // Panels and point markers are drawn over the lines.
                if (!(frame - cv::Size(4, 4) + cv::Point(2, 2)).contains(vertex) || caption.contains(vertex) ||
                    legend.contains(vertex) || nearPointFeature(vertex)) {
                    continue;
                }
                // One pixel of the exact line colour in the 3 x 3 block around the vertex is
                // enough, which leaves room for a deviation of one pixel. Both loops stop at the
                // first match.
                bool onLine = false;
                for (int dy = -1; dy <= 1 && !onLine; ++dy) {
                    for (int dx = -1; dx <= 1 && !onLine; ++dx) {
                        onLine = image.at<cv::Vec3b>(vertex.y + dy, vertex.x + dx) == bgr(overlay::colours::kLines);
                    }
                }
                EXPECT_TRUE(onLine) << "frame " << i << " vertex " << vertex;
                ++checked;
            }
        }
        // Skipped vertices prove nothing, so without this floor the test would pass even if all of
        // them were outside the view or under a panel.
        EXPECT_GE(checked, 20) << "frame " << i << ": too few road vertices in view to check";
    }
}

// The marker engine's images are checked by colour counts instead of positions. The limits are
// rough lower bounds that show each kind of feature was drawn.
TEST(OverlayTool, MarkerModeDrawsTheSampleToo) {
    const auto folder = tooltest::scratchFolder();
    const auto out = folder / "out";
    auto arguments = tooltest::sampleArguments();
    arguments.insert(arguments.end(), {"--marker", "--count", "2", "--out", out.string()});
    const tooltest::ToolRun run = runTool(arguments, folder);
    ASSERT_EQ(run.status, 0) << run.errors;
    // The summary must name the engine in use, which shows that --marker took effect rather than
    // being accepted and ignored.
    EXPECT_NE(run.errors.find("with the marker engine: 2 drawn"), std::string::npos) << run.errors;
    ASSERT_EQ(tooltest::filesIn(out), (std::vector<std::string>{"frame_0001.png", "frame_0002.png"}));
    const cv::Mat image = cv::imread((out / "frame_0001.png").string());
    ASSERT_EQ(image.size(), kSampleFrame);
    const auto pixelsOf = [&](const cv::Scalar& colour) {
        cv::Mat mask;
        // With the same colour as lower and upper bound, the mask holds just the pixels equal to
        // it in all three channels. Blended edge pixels do not count.
        cv::inRange(image, colour, colour, mask);
        return cv::countNonZero(mask);
    };
    EXPECT_GT(pixelsOf(overlay::colours::kLines), 2000);   // the roads, lines A
    EXPECT_GT(pixelsOf(overlay::colours::kLinesB), 500);   // the area outlines, lines B
    EXPECT_GT(pixelsOf(overlay::colours::kPoints), 100);   // the points of interest
}

// Writes the CSV's records out as a binary file, runs the tool on both forms and expects identical
// images. The range is chosen so that refused frames are compared too.
TEST(OverlayTool, BinaryRecordsDrawWhatTheirCsvDraws) {
    const auto folder = tooltest::scratchFolder();
    std::string records;
    for (const auto& frame : overlay::readTelemetryCsv(samplePath("flight.csv"))) {
        // Copies the record's bytes as they lie in memory, so the file format and the struct
        // layout must be the same. Padding or a reordered field would break this test.
        records.append(reinterpret_cast<const char*>(&frame.record), sizeof frame.record);
    }
    tooltest::writeFile(folder / "flight.telemetry", records);

    auto csvArguments = tooltest::sampleArguments();
    csvArguments.insert(csvArguments.end(), {"--first", "95", "--count", "4", "--out", (folder / "csv").string()});
    // Copied after --out was appended, so the last argument is the output folder and back() can
    // replace it. Anything added to csvArguments later must go before --out. The value after
    // --telemetry is swapped in the same way.
    auto binaryArguments = csvArguments;
    binaryArguments.back() = (folder / "binary").string();
    *(std::find(binaryArguments.begin(), binaryArguments.end(), "--telemetry") + 1) =
        (folder / "flight.telemetry").string();
    ASSERT_EQ(runTool(csvArguments, folder).status, 0);
    const tooltest::ToolRun binary = runTool(binaryArguments, folder);
    ASSERT_EQ(binary.status, 0) << binary.errors;
    // Frames 96 to 99 include the first frames the pose check refuses.
    EXPECT_NE(binary.errors.find("4 frames"), std::string::npos) << binary.errors;
    // The summary must not report zero refusals; otherwise the range would no longer cover the
    // refused frames this test is meant to include.
    EXPECT_EQ(binary.errors.find(", 0 refused"), std::string::npos) << binary.errors;
    const auto names = tooltest::filesIn(folder / "csv");
    ASSERT_EQ(names.size(), 4u);
    EXPECT_EQ(tooltest::filesIn(folder / "binary"), names);
    // Compares the encoded files byte for byte, not just the decoded pixels.
    for (const auto& name : names) {
        EXPECT_EQ(tooltest::readFile(folder / "binary" / name), tooltest::readFile(folder / "csv" / name)) << name;
    }
}

// The images are encoded on several threads: the same files as with one.
TEST(OverlayTool, EncoderThreadsWriteTheSameFilesAsOne) {
    const auto folder = tooltest::scratchFolder();
    std::vector<std::vector<std::string>> names;
    // The encoder count also names the output folder, so the runs write to "1" and "3" and the
    // comparison below can find both sets.
    for (const char* encoders : {"1", "3"}) {
        auto arguments = tooltest::sampleArguments();
        const std::string out = (folder / encoders).string();
        arguments.insert(arguments.end(), {"--first", "20", "--count", "7", "--encoders", encoders, "--out", out});
        const tooltest::ToolRun run = runTool(arguments, folder);
        ASSERT_EQ(run.status, 0) << run.errors;
        names.push_back(tooltest::filesIn(out));
    }
    // Checked before comparing, so that two empty folders cannot pass as equal.
    ASSERT_EQ(names[0].size(), 7u);
    ASSERT_EQ(names[1], names[0]);
    for (const auto& name : names[0]) {
        EXPECT_EQ(tooltest::readFile(folder / "3" / name), tooltest::readFile(folder / "1" / name)) << name;
    }
}

using nlohmann::json;

// Reads a results file with one JSON document per line. json::parse throws on a line that is blank
// or cut short, which fails the calling test.
std::vector<json> readResults(const std::filesystem::path& file) {
    std::vector<json> lines;
    std::istringstream text(tooltest::readFile(file));
    for (std::string line; std::getline(text, line);) lines.push_back(json::parse(line));
    return lines;
}

// Turns a JSON list of [x, y] pairs into points that compare directly with the engine's. An entry
// with fewer than two values throws instead of being read as 0.
std::vector<cv::Point> pixelsOf(const json& list) {
    std::vector<cv::Point> pixels;
    for (const json& pixel : list) pixels.emplace_back(pixel.at(0).get<int>(), pixel.at(1).get<int>());
    return pixels;
}

// Feeds the engine the same flight in this process and compares every field group of the results
// file with it: status, pixels, zones, image centre and target. The points in the file are then
// looked up in the written images.
TEST(OverlayTool, ResultsFileHoldsWhatTheEngineComputedForEveryDrawnFrame) {
    const auto folder = tooltest::scratchFolder();
    const auto out = folder / "out";
    const auto results = out / "results.jsonl";
    auto arguments = tooltest::sampleArguments();
    // Frames 95 to 100: accepted frames and the first the pose check refuses.
    arguments.insert(arguments.end(), {"--first", "94", "--count", "6", "--out", out.string(), "--results",
                                       results.string(), "--targets", "900,500,120,80"});
    const tooltest::ToolRun run = runTool(arguments, folder);
    ASSERT_EQ(run.status, 0) << run.errors;
    const std::vector<json> lines = readResults(results);
    // One line per requested frame, refused ones included. This also keeps lines[i - 94] below in
    // range.
    ASSERT_EQ(lines.size(), 6u);

    // The same frames from the engine, fed as the tool feeds it; a refused
    // frame leaves the collections as they were passed.
    const auto telemetry = overlay::readTelemetryCsv(samplePath("flight.csv"));
    auto engine = qvar::create2dArEngine(samplePath("sample.geojson"), samplePath("camera.xml"));
    // The tool is run without zone options, so the engine here needs the tool's default widths, or
    // the zone polygons would differ.
    const overlay::OverlayOptions defaults;
    engine->setZoneWidths(defaults.zoneWidthA, defaults.zoneWidthB);
    engine->setTargetSnapping(true);
    // The same box as the --targets argument, 900,500,120,80. Both must change together.
    engine->setTargets({cv::Rect(900, 500, 120, 80)});
    engine->start(true);
    // Calculated apart from the engine, so a centre is expected even for frames the pose check
    // refuses.
    qvar::FootprintCalculator footprints(samplePath("camera.xml"));
    // A marker value placed in the points before each call. If it is still the sole entry
    // afterwards, the engine refused the frame; an accepted frame replaces it.
    const cv::Point untouched(-7, -7);
    std::size_t refused = 0, pointsSeen = 0;
    for (std::size_t i = 0; i < 100; ++i) {
        // Set anew for each frame; otherwise points from an accepted frame would hide the refusal
        // of the next.
        qvar::PixelPoints points = {untouched};
        qvar::PixelPolylines lines_, zonesA, zonesB;
        engine->frameProcess(true, nullptr, 0, kSampleFrame.width, kSampleFrame.height, telemetry[i].record, points,
                             lines_, zonesA, zonesB);
        // The image centre: the footprint's, where the optical axis meets the ground.
        const qvar::FrameFootprint footprint =
            footprints.footprint(kSampleFrame.width, kSampleFrame.height, telemetry[i].record);
        // The first 94 frames are computed to give the engine the tool's history but have no line
        // in the file. Index 94 is lines[0] and carries frame number 95.
        if (i < 94) continue;
        const json& line = lines[i - 94];
        EXPECT_EQ(line.at("frame"), i + 1);
        EXPECT_TRUE(line.at("time_s").is_null());
        EXPECT_EQ(line.at("engine"), "2D AR engine");
        const bool wasRefused = points.size() == 1 && points[0] == untouched;
        EXPECT_EQ(line.at("status"), wasRefused ? "refused" : "accepted") << "frame " << i + 1;
        if (wasRefused) {
            ++refused;
            // The refusal must name its cause; for these frames the reason text has to mention the
            // roll.
            EXPECT_NE(line.at("reason").get<std::string>().find("roll"), std::string::npos) << line.at("reason");
            EXPECT_TRUE(line.at("points").empty() && line.at("lines").empty() && line.at("zones_a").empty());
        } else {
            EXPECT_TRUE(line.at("reason").is_null());
            EXPECT_EQ(pixelsOf(line.at("points")), points) << "frame " << i + 1;
            // The sizes are asserted first because the loop after it indexes both sides. A shorter
            // list would otherwise be read past its end.
            ASSERT_EQ(line.at("lines").size(), lines_.size());
            for (std::size_t k = 0; k < lines_.size(); ++k) EXPECT_EQ(pixelsOf(line.at("lines")[k]), lines_[k]);
            ASSERT_EQ(line.at("zones_a").size(), zonesA.size());
            ASSERT_EQ(line.at("zones_b").size(), zonesB.size());
            for (std::size_t k = 0; k < zonesA.size(); ++k) EXPECT_EQ(pixelsOf(line.at("zones_a")[k]), zonesA[k]);
            for (std::size_t k = 0; k < zonesB.size(); ++k) EXPECT_EQ(pixelsOf(line.at("zones_b")[k]), zonesB[k]);
        }
        // Checked for refused and accepted frames alike. The position has meaning only if the ray
        // reached the ground.
        ASSERT_EQ(footprint.centre.outcome, qvar::RayOutcome::kGround);
        // x is the longitude and y the latitude. EXPECT_DOUBLE_EQ allows a difference of 4 units
        // in the last place, so the file has to hold nearly the full precision of a double.
        EXPECT_DOUBLE_EQ(line.at("centre").at("longitude_deg").get<double>(), footprint.centre.position.x);
        EXPECT_DOUBLE_EQ(line.at("centre").at("latitude_deg").get<double>(), footprint.centre.position.y);
        EXPECT_DOUBLE_EQ(line.at("centre").at("height_m").get<double>(), footprint.centre.position.z);
        ASSERT_EQ(line.at("targets").size(), 1u);
        EXPECT_EQ(line.at("targets")[0].at("box"), json({900, 500, 120, 80}));
        EXPECT_TRUE(line.at("targets")[0].at("ground").is_object());

        // The image of the frame shows the points where the file says they are.
        const cv::Mat image = cv::imread((out / overlay::frameFileName(i)).string());
        ASSERT_EQ(image.size(), kSampleFrame);
        // Away from the caption, the legend and the target box, which are drawn over the points.
        const cv::Rect targetArea(900 - 30, 500 - 30, 120 + 60, 80 + 200);
        for (const cv::Point& p : pixelsOf(line.at("points"))) {
            // Keeps points with x 600 to 1899 and y 200 to 899, which leaves out the caption at
            // the top and the legend at the bottom.
            if (cv::Rect(600, 200, 1300, 700).contains(p) && !targetArea.contains(p)) {
                EXPECT_EQ(image.at<cv::Vec3b>(p), bgr(overlay::colours::kPoints)) << "frame " << i + 1 << " " << p;
                ++pointsSeen;
            }
        }
    }
    engine->stop();
    // The range must hold refused and accepted frames, at least one of each among the six, or half
    // of the checks above would not have run.
    EXPECT_GE(refused, 1u);
    EXPECT_LT(refused, 6u);
    // Guards against a pass in which no point was clear of the panels and the pixel check was
    // never reached.
    EXPECT_GE(pointsSeen, 3u);
}

// The sample's features counted from its GeoJSON text: points, line strings
// (members of multi-line strings too), polygon rings and their vertices.
overlay::DatasetCounts countGeoJson(const std::string& path) {
    overlay::DatasetCounts counts;
    const json dataset = json::parse(tooltest::readFile(path));
    // Adds one curve to the given count and its positions to the vertex total. A polygon ring is
    // counted with its closing position, which GeoJSON repeats from the start.
    const auto curves = [&](const json& lines, std::size_t& count) {
        for (const json& line : lines) {
            ++count;
            counts.vertices += line.size();
        }
    };
    for (const json& feature : dataset.at("features")) {
        ++counts.features;
        const json& geometry = feature.at("geometry");
        const std::string type = geometry.at("type");
        const json& coordinates = geometry.at("coordinates");
        // A point raises the point count but not the vertex total, which covers lines and rings.
        // Other geometry types, such as MultiPolygon, would be counted as features alone.
        if (type == "Point") ++counts.points;
        // A line string is a single list of positions, so it is wrapped in an array of one to get
        // the list-of-curves shape the helper expects.
        if (type == "LineString") curves(json::array({coordinates}), counts.lines);
        if (type == "MultiLineString") curves(coordinates, counts.lines);
        if (type == "Polygon") curves(coordinates, counts.rings);
    }
    return counts;
}

// Checks the dataset line of the summary against counts taken straight from the GeoJSON text, then
// checks the engine's polylines against the same counts.
TEST(OverlayTool, SummaryNamesTheDatasetAsTheLibraryLoadedIt) {
    const auto folder = tooltest::scratchFolder();
    auto arguments = tooltest::sampleArguments();
    arguments.insert(arguments.end(), {"--first", "10", "--count", "1", "--out", (folder / "out").string()});
    const tooltest::ToolRun run = runTool(arguments, folder);
    ASSERT_EQ(run.status, 0) << run.errors;
    const overlay::DatasetCounts counts = countGeoJson(samplePath("sample.geojson"));
    // The product is zero if any of the three is, so this one line demands points, lines and rings
    // in the sample.
    ASSERT_GT(counts.points * counts.lines * counts.rings, 0u);
    // The newlines on both sides demand a whole line of its own, so extra text before or after the
    // counts fails.
    EXPECT_NE(run.errors.find("\nqvar_overlay: dataset: " + overlay::describeCounts(counts) + "\n"),
              std::string::npos)
        << run.errors;

    // The library returns one polyline per line string and ring, one pixel per vertex.
    const EngineFrame frame = engineFrames(10, 1).at(0);
    std::size_t vertices = 0;
    for (const auto& line : frame.lines) vertices += line.size();
    // Lines and rings share one collection in the 2D engine. Equal totals mean that no curve is
    // dropped or split, even if it lies outside the view.
    EXPECT_EQ(frame.lines.size(), counts.lines + counts.rings);
    EXPECT_EQ(vertices, counts.vertices);
}

// The marker engine keeps line strings and rings apart as lines_a and lines_b, so its results have
// a different shape from the 2D engine's and no zones.
TEST(OverlayTool, MarkerModeResultsHoldOneLineAPerLineStringAndOneLineBPerRing) {
    const auto folder = tooltest::scratchFolder();
    const auto results = folder / "results.jsonl";
    auto arguments = tooltest::sampleArguments();
    arguments.insert(arguments.end(),
                     {"--marker", "--count", "2", "--out", (folder / "out").string(), "--results", results.string()});
    const tooltest::ToolRun run = runTool(arguments, folder);
    ASSERT_EQ(run.status, 0) << run.errors;
    const overlay::DatasetCounts counts = countGeoJson(samplePath("sample.geojson"));
    const std::vector<json> lines = readResults(results);
    ASSERT_EQ(lines.size(), 2u);
    for (const json& line : lines) {
        EXPECT_EQ(line.at("engine"), "marker engine");
        EXPECT_EQ(line.at("status"), "accepted");
        EXPECT_EQ(line.at("points").size(), counts.points);
        EXPECT_EQ(line.at("lines_a").size(), counts.lines);
        EXPECT_EQ(line.at("lines_b").size(), counts.rings);
        EXPECT_FALSE(line.contains("zones_a"));
        EXPECT_TRUE(line.at("centre").is_object());
    }
}

// A scratch folder with copies of the sample inputs that a case may spoil.
struct Inputs {
    // Also the folder given to runTool, which puts its stream files there under names that begin
    // with "tool.".
    std::filesystem::path folder;
    // Starts as the sample's arguments. Cases change it through setArgument or append plain flags.
    std::vector<std::string> arguments;
    // The text that must follow "qvar_overlay: error: " directly. For a faulty option value it
    // holds the option's name instead of a path.
    std::string problemFile;  // the file the error must name
    std::string launcher;     // runs the tool (runTool's launcher)
    // Must be set before the run: the test looks at it straight after the spoil step.
    std::string skip;         // why the case cannot run here, if it cannot
    std::filesystem::path diskListing;  // what a case's own small disk held after the run
};

using Spoil = std::function<void(Inputs&)>;

// One failing run: spoil prepares the inputs and sets the problem file, and message and status say
// how the tool must answer.
struct BadInput {
    // Becomes part of the test's name, so it has to be unique in the table and made of letters and
    // digits.
    const char* name;
    Spoil spoil;
    std::string message;  // expected part of the error line
    // Most cases are faults in the input or the options and end with 2. The full disk, where the
    // inputs are good but writing fails, ends with 1.
    int status = 2;       // expected exit status
};

// Every file, folder and link below folder with its content, except the
// tool's streams (tool.*), which a run writes.
std::map<std::string, std::string> snapshot(const std::filesystem::path& folder) {
    std::map<std::string, std::string> entries;
    for (auto it = std::filesystem::recursive_directory_iterator(folder); it != std::filesystem::end(it); ++it) {
        const std::string name = std::filesystem::relative(it->path(), folder).string();
        // rfind with position 0 tests for a prefix. The name is relative to the folder, so
        // "tool.x" at the top is skipped while "nested/tool.x" is kept.
        if (name.rfind("tool.", 0) == 0) continue;
        // Tested before is_directory, which follows links: a link to a folder would otherwise be
        // recorded as a folder, and a changed target would go unseen.
        if (it->is_symlink()) {
            entries[name] = "link to " + std::filesystem::read_symlink(it->path()).string();
        } else if (it->is_directory()) {
            entries[name] = "folder";
        } else {
            entries[name] = tooltest::readFile(it->path());
        }
    }
    return entries;
}

// Returns the sample camera settings with the first occurrence of from replaced; an empty to
// removes it. If the text is not found, the test is marked as failed and the settings come back
// unchanged. EXPECT is used because ASSERT needs a function that returns void.
std::string sampleSettingsWith(const std::string& from, const std::string& to) {
    std::string text = tooltest::readFile(samplePath("camera.xml"));
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// Sets the value of an option, whether or not it is there already: an existing value is replaced,
// otherwise option and value are appended. It suits options that take a value; flags such as
// --marker are pushed directly, since the next argument would be overwritten here.
void setArgument(Inputs& inputs, const std::string& option, const std::string& value) {
    auto it = std::find(inputs.arguments.begin(), inputs.arguments.end(), option);
    if (it == inputs.arguments.end()) {
        inputs.arguments.insert(inputs.arguments.end(), {option, value});
    } else {
        *(it + 1) = value;
    }
}

void badCsvRow(Inputs& inputs, const std::string& row) {
    const auto csv = inputs.folder / "flight.csv";
    std::string text = tooltest::readFile(samplePath("flight.csv"));
    text += row + "\n";
    tooltest::writeFile(csv, text);
    setArgument(inputs, "--telemetry", csv.string());
    // The colon makes the prefix check demand a line number right after the path. The expected
    // messages begin with the same colon, which works because they are searched for separately.
    inputs.problemFile = csv.string() + ":";
}

// Writes count plain pictures named shot_000.png, shot_001.png and so on, with the one at
// wrongSizeIndex made 640 x 480 and named as the problem file. An index of count or more gives a
// folder with no wrong picture and leaves problemFile alone.
void imageFolder(Inputs& inputs, std::size_t count, std::size_t wrongSizeIndex) {
    const auto pictures = inputs.folder / "pictures";
    std::filesystem::create_directories(pictures);
    for (std::size_t i = 0; i < count; ++i) {
        const cv::Size size = i == wrongSizeIndex ? cv::Size(640, 480) : kSampleFrame;
        char name[32];
        // The leading zeros make the order by name the same as the order by number.
        std::snprintf(name, sizeof name, "shot_%03zu.png", i);
        cv::imwrite((pictures / name).string(), cv::Mat(size, CV_8UC3, cv::Scalar(90, 120, 60)));
        if (i == wrongSizeIndex) inputs.problemFile = (pictures / name).string();
    }
    setArgument(inputs, "--frames", pictures.string());
}

// The first three rows of the sample flight only.
void shortFlight(Inputs& inputs) {
    const std::string text = tooltest::readFile(samplePath("flight.csv"));
    std::string header_and_rows;
    std::size_t rows = 0, position = 0;
    while (position < text.size() && rows < 7) {  // three comment lines, the header, three rows
        const auto end = text.find('\n', position);
        header_and_rows += text.substr(position, end - position + 1);
        position = end + 1;
        ++rows;
    }
    const auto csv = inputs.folder / "short.csv";
    tooltest::writeFile(csv, header_and_rows);
    setArgument(inputs, "--telemetry", csv.string());
}

// Puts the given settings text into the scratch folder, points the tool at it and names it as the
// file the error must report.
void settingsFile(Inputs& inputs, const std::string& text) {
    inputs.problemFile = (inputs.folder / "camera.xml").string();
    tooltest::writeFile(inputs.problemFile, text);
    setArgument(inputs, "--settings", inputs.problemFile);
}

// The first feature is valid and the second has a null geometry, so the message must say feature
// 2. The layer name 'town' in that message matches this file's name.
void datasetWithoutGeometry(Inputs& inputs) {
    inputs.problemFile = (inputs.folder / "town.geojson").string();
    tooltest::writeFile(inputs.problemFile,
                        R"({"type": "FeatureCollection", "features": [
  {"type": "Feature", "properties": {}, "geometry": {"type": "Point", "coordinates": [11.3935, 47.2685]}},
  {"type": "Feature", "properties": {}, "geometry": null}]})");
    setArgument(inputs, "--dataset", inputs.problemFile);
}

// The sample flight as binary records, the first with a field of view of 0.
void binaryFlightWithoutFieldOfView(Inputs& inputs) {
    // Built as in BinaryRecordsDrawWhatTheirCsvDraws: the records one after another, with no
    // header.
    std::string records;
    for (const auto& frame : overlay::readTelemetryCsv(samplePath("flight.csv"))) {
        records.append(reinterpret_cast<const char*>(&frame.record), sizeof frame.record);
    }
    // These offsets lie in the first 46-byte record, so the error must speak of record 1. If the
    // record's layout changes, they must change with it.
    records[18] = records[19] = '\0';  // the field of view's two bytes
    inputs.problemFile = (inputs.folder / "flight.telemetry").string();
    tooltest::writeFile(inputs.problemFile, records);
    setArgument(inputs, "--telemetry", inputs.problemFile);
}

// The output folder on a disk of its own that is too small for one frame: a
// tmpfs of 64 KiB mounted in a user and mount namespace of the tool's own,
// which needs no privilege where the system lets users make namespaces.
void outputOnAFullDisk(Inputs& inputs) {
    const auto disk = inputs.folder / "disk";
    std::filesystem::create_directories(disk);
    // Arguments of the script: the mount point, the listing file, then the tool's own command.
    // After shift 2, "$@" is that command. A failed mount exits with 97, which cannot be mistaken
    // for the expected status 1.
    const auto script = inputs.folder / "full-disk.sh";
    tooltest::writeFile(script,
                        "disk=$1; listing=$2; shift 2\n"
                        "mount -t tmpfs -o size=64k qvar-full-disk \"$disk\" || exit 97\n"
                        "\"$@\"; status=$?\n"
                        "ls -A \"$disk\" >\"$listing\"\n"
                        "exit $status\n");
    // Tries the same kind of mount once beforehand. Here "$0" is the disk folder, the first word
    // after the sh -c script. The mount vanishes with its namespace, so the trial leaves the
    // folder empty.
    if (std::system(("unshare -rm sh -c 'mount -t tmpfs -o size=4k none \"$0\"' " +
                     tooltest::quoted(disk.string()) + " >/dev/null 2>&1").c_str()) != 0) {
        inputs.skip = "this system lets no user mount a tmpfs of their own (unshare -rm)";
    }
    // The listing is taken inside the namespace, because the mounted disk cannot be seen from
    // outside or after the run. Its "tool." prefix keeps it out of the snapshot comparison.
    inputs.diskListing = inputs.folder / "tool.disk-listing";
    inputs.launcher = "unshare -rm sh " + tooltest::quoted(script.string()) + " " +
                      tooltest::quoted(disk.string()) + " " + tooltest::quoted(inputs.diskListing.string());
    const auto out = disk / "nested" / "out";
    setArgument(inputs, "--out", out.string());
    // One frame is enough, as the first image already has to fail.
    setArgument(inputs, "--count", "1");
    inputs.problemFile = (out / "frame_0001.png").string();
}

// Bytes of no particular kind, the same on every run.
void csvOfRandomBytes(Inputs& inputs) {
    // The fixed seed makes a failure repeatable.
    std::mt19937 random(16);
    std::uniform_int_distribution<int> byte(0, 255);
    std::string bytes(4096, '\0');
    for (char& b : bytes) b = static_cast<char>(byte(random));
    // The known first byte also starts the first column name, which is why the expected message
    // can end in "unknown column 'x" although the rest is noise.
    bytes[0] = 'x';  // not a comment line
    inputs.problemFile = (inputs.folder / "noise.csv").string();
    tooltest::writeFile(inputs.problemFile, bytes);
    setArgument(inputs, "--telemetry", inputs.problemFile);
}

// Fills the default output folder with a frame before the run. The tool must refuse it without
// --overwrite, and the snapshot then proves that the old frame is still there.
void earlierRun(Inputs& inputs) {
    const auto out = inputs.folder / "nested" / "out";
    std::filesystem::create_directories(out);
    tooltest::writeFile(out / "frame_0001.png", "an earlier frame");
    inputs.problemFile = out.string();
}

// Carries the BadInput parameter and needs no set-up of its own, since each run makes its own
// Inputs.
class OverlayToolBadInput : public testing::TestWithParam<BadInput> {};

// Runs one case and demands a single readable error line, the right exit status and an untouched
// folder. The order matters: the default output is set before spoil so that a case may replace it,
// and the snapshot is taken after spoil so that the case's own files count as the starting state.
TEST_P(OverlayToolBadInput, FailsWithOneLineNamingTheFileAndLeavesNoOutput) {
    Inputs inputs;
    inputs.folder = tooltest::scratchFolder();
    inputs.arguments = tooltest::sampleArguments();
    const auto out = inputs.folder / "nested" / "out";
    setArgument(inputs, "--out", out.string());
    GetParam().spoil(inputs);
    if (!inputs.skip.empty()) GTEST_SKIP() << inputs.skip;
    const auto before = snapshot(inputs.folder);

    const tooltest::ToolRun run = runTool(inputs.arguments, inputs.folder, inputs.launcher);
    EXPECT_EQ(run.status, GetParam().status) << run.errors;
    ASSERT_FALSE(run.errors.empty());
    // Exactly one newline, and the next check puts it at the end, so the error is a single
    // complete line with no summary or progress text around it.
    EXPECT_EQ(std::count(run.errors.begin(), run.errors.end(), '\n'), 1) << run.errors;
    EXPECT_EQ(run.errors.back(), '\n');
    // rfind from position 0 succeeds only if the output starts with this text, so nothing may come
    // before the error.
    EXPECT_EQ(run.errors.rfind("qvar_overlay: error: " + inputs.problemFile, 0), 0u) << run.errors;
    EXPECT_NE(run.errors.find(GetParam().message), std::string::npos) << run.errors;
    // One terminal line: printable, of a length a reader takes in.
    EXPECT_EQ(overlay::printable(run.errors.substr(0, run.errors.size() - 1)) + "\n", run.errors);
    // The path is left out of the length because the scratch folder's name differs between
    // systems.
    EXPECT_LT(run.errors.size() - inputs.problemFile.size(), 400u) << run.errors;
    // Only "nested" without "out" fails here. If both exist, the case made them itself, as
    // earlierRun does; if neither does, the tool created nothing or removed it again.
    EXPECT_FALSE(std::filesystem::exists(inputs.folder / "nested") && !std::filesystem::exists(out))
        << "output left behind";
    EXPECT_EQ(snapshot(inputs.folder), before) << "the run changed its folder";
    // An empty listing means the tool removed the partial image and also the folders "nested" and
    // "out" that it had made on the small disk.
    if (!inputs.diskListing.empty()) {
        EXPECT_EQ(tooltest::readFile(inputs.diskListing), "") << "left on the full disk";
    }
}

// The table of failing runs. The function at the end turns the name field into the test's name, so
// a single case can be picked with a filter.
INSTANTIATE_TEST_SUITE_P(
    Files, OverlayToolBadInput,
    testing::Values(
        BadInput{"MissingDataset",
                 [](Inputs& in) {
                     in.problemFile = (in.folder / "none.geojson").string();
                     setArgument(in, "--dataset", in.problemFile);
                 },
                 "cannot load the dataset"},
        BadInput{"MissingSettings",
                 [](Inputs& in) {
                     in.problemFile = (in.folder / "none.xml").string();
                     setArgument(in, "--settings", in.problemFile);
                 },
                 "cannot read the camera settings"},
        BadInput{"SettingsWithoutFrameSize",
                 [](Inputs& in) {
                     in.problemFile = (in.folder / "camera.xml").string();
                     // Gives an angle of view but no pixelSize, so the tool cannot learn the image
                     // size from it.
                     tooltest::writeFile(in.problemFile, "<Configuration><Options><A aov=\"60\"/></Options></Configuration>");
                     setArgument(in, "--settings", in.problemFile);
                 },
                 "no frame size"},
        BadInput{"MissingTelemetry",
                 [](Inputs& in) {
                     in.problemFile = (in.folder / "none.csv").string();
                     setArgument(in, "--telemetry", in.problemFile);
                 },
                 "cannot open the telemetry file"},
        BadInput{"CsvRowWithTooFewFields", [](Inputs& in) { badCsvRow(in, "1,2,3"); },
                 ":125: 3 fields, but the header names 11 columns"},
        BadInput{"CsvNonNumber", [](Inputs& in) { badCsvRow(in, "1,2,3,47.2,11.3,400,73.7,0,-35,zero,30"); },
                 ":125: gimbal_roll_deg: 'zero' is not a number"},
        BadInput{"CsvValueOutOfRange", [](Inputs& in) { badCsvRow(in, "1,2,3,47.2,11.3,400,73.7,0,-35,0,33000"); },
                 ":125: ground_height_m = 33000 is outside the telemetry record's range"},
        BadInput{"BinaryTelemetryOfBrokenLength",
                 [](Inputs& in) {
                     in.problemFile = (in.folder / "flight.bin").string();
                     // One byte more than a whole 46-byte record.
                     tooltest::writeFile(in.problemFile, std::string(47, '\0'));
                     setArgument(in, "--telemetry", in.problemFile);
                 },
                 "47 bytes are not a whole number of 46-byte telemetry records"},
        BadInput{"ImageOfAnotherSize",
                 [](Inputs& in) {
                     in.problemFile = (in.folder / "photo.png").string();
                     cv::imwrite(in.problemFile, cv::Mat(480, 640, CV_8UC3, cv::Scalar::all(128)));
                     setArgument(in, "--frames", in.problemFile);
                 },
                 "the image is 640 x 480 pixels, the camera settings give 1920 x 1080"},
        BadInput{"FolderWithTooFewImages",
                 [](Inputs& in) {
                     // Index 99 is beyond the two pictures, so both have the right size and the
                     // count alone is wrong. imageFolder then sets no problem file, which is why
                     // the next line names the folder.
                     imageFolder(in, 2, 99);
                     in.problemFile = (in.folder / "pictures").string();
                 },
                 "holds 2 images, but the telemetry has 120 frames"},
        // Fails after the first frame was written: that one must go too.
        BadInput{"ImageOfAnotherSizeInTheMiddleOfTheFolder",
                 [](Inputs& in) {
                     // Needed first: three pictures against the full 120 rows would be rejected
                     // for their number before any size was looked at. Index 1 makes the second
                     // picture the wrong one.
                     shortFlight(in);
                     imageFolder(in, 3, 1);
                 },
                 "the image is 640 x 480 pixels"},
        BadInput{"SettingsWithoutSensorSize",
                 [](Inputs& in) {
                     settingsFile(in, sampleSettingsWith("<frameSize Width=\"6.17\" Height=\"3.47\"/>", ""));
                 },
                 "the camera settings give no sensor size (frameSize Width and Height, millimetres)"},
        BadInput{"SettingsWithSensorWidthZero",
                 [](Inputs& in) {
                     settingsFile(in, sampleSettingsWith("<frameSize Width=\"6.17\"", "<frameSize Width=\"0\""));
                 },
                 "frameSize Width is '0'; the sensor's size must be more than 0 millimetres"},
        BadInput{"SettingsWithAFrameBeyondTheLimit",
                 [](Inputs& in) {
                     settingsFile(in, sampleSettingsWith("<pixelSize Width=\"1920\" Height=\"1080\"/>",
                                                         "<pixelSize Width=\"100000\" Height=\"100000\"/>"));
                 },
                 "the frame size 100000 x 100000 pixels (pixelSize) is beyond the tool's limit of 16384 pixels a "
                 "side"},
        BadInput{"CsvFieldOfViewZero", [](Inputs& in) { badCsvRow(in, "1,2,3,47.2,11.3,400,0,0,-35,0,30"); },
                 ":125: fov_deg = 0 is outside the accepted range more than 0 and less than 180 degrees"},
        BadInput{"CsvFieldOfView200", [](Inputs& in) { badCsvRow(in, "1,2,3,47.2,11.3,400,200,0,-35,0,30"); },
                 ":125: fov_deg = 200 is outside the accepted range more than 0 and less than 180 degrees"},
        BadInput{"CsvLatitude95", [](Inputs& in) { badCsvRow(in, "1,2,3,95,11.3,400,73.7,0,-35,0,30"); },
                 ":125: latitude_deg = 95 is outside the accepted range -90 to 90 degrees"},
        BadInput{"CsvAltitudeMinus500", [](Inputs& in) { badCsvRow(in, "1,2,3,47.2,11.3,-500,73.7,0,-35,0,30"); },
                 ":125: altitude_m = -500 is outside the accepted range -450 to 50000 metres"},
        BadInput{"BinaryRecordWithoutFieldOfView", binaryFlightWithoutFieldOfView,
                 ": record 1: fov_deg = 0 is outside the accepted range"},
        // The same dataset, the same answer from both engines' modes.
        BadInput{"FeatureWithoutGeometry", datasetWithoutGeometry,
                 ": feature 2 of layer 'town' has no geometry; the library loads no dataset with such a feature"},
        BadInput{"FeatureWithoutGeometryInMarkerMode",
                 [](Inputs& in) {
                     datasetWithoutGeometry(in);
                     // A flag without a value, so it is appended directly instead of through
                     // setArgument.
                     in.arguments.push_back("--marker");
                 },
                 ": feature 2 of layer 'town' has no geometry; the library loads no dataset with such a feature"},
        BadInput{"OutputFolderOfAnEarlierRun", earlierRun,
                 ": the output folder is not empty (it holds 'frame_0001.png'); --overwrite replaces the frames of "
                 "an earlier run"},
        BadInput{"OverwriteMeetsALinkOfAFrameName",
                 [](Inputs& in) {
                     const auto out = in.folder / "nested" / "out";
                     std::filesystem::create_directories(out);
                     tooltest::writeFile(in.folder / "precious.txt", "not a frame");
                     // The link has the name of a frame but leads to a file outside the output
                     // folder. The snapshot check afterwards proves that neither the link nor
                     // precious.txt was replaced.
                     std::filesystem::create_symlink(in.folder / "precious.txt", out / "frame_0002.png");
                     in.arguments.push_back("--overwrite");
                     in.problemFile = (out / "frame_0002.png").string();
                 },
                 ": is not an image this tool wrote (a link or a folder); --overwrite replaces only those"},
        BadInput{"ResultsFileOfAnEarlierRun",
                 [](Inputs& in) {
                     in.problemFile = (in.folder / "results.jsonl").string();
                     tooltest::writeFile(in.problemFile, "{}\n");
                     setArgument(in, "--results", in.problemFile);
                 },
                 ": the results file exists; --overwrite replaces it"},
        BadInput{"ResultsInAMissingFolder",
                 [](Inputs& in) {
                     // The folder "none" is never made, so the tool must report it and not create
                     // it.
                     in.problemFile = (in.folder / "none" / "results.jsonl").string();
                     setArgument(in, "--results", in.problemFile);
                 },
                 ": the folder of the results file does not exist"},
        BadInput{"DiskFull", outputOnAFullDisk, ": cannot write the image: No space left on device", 1},
        BadInput{"CsvOfRandomBytes", csvOfRandomBytes, ":1: unknown column 'x"},
        BadInput{"TargetNearTheLargestPixel",
                 [](Inputs& in) {
                     // The right edge would be 2147483600 + 100 = 2147483700, which is 53 more
                     // than a 32-bit int can hold. The box has to be rejected before such a sum is
                     // used.
                     setArgument(in, "--targets", "2147483600,10,100,100");
                     in.problemFile = "--targets";
                 },
                 ": '2147483600,10,100,100' is not a box x,y,width,height (pixels, sizes not negative, corners "
                 "within -1048576 to 1048576)"},
        BadInput{"MarkerHeightOffsetNotANumber",
                 [](Inputs& in) {
                     in.arguments.push_back("--marker");
                     // Standard conversions such as strtod accept "nan" as a number, so a check
                     // for plain syntax would not be enough to reject it.
                     setArgument(in, "--marker-height-offset", "nan");
                     in.problemFile = "--marker-height-offset";
                 },
                 ": 'nan' is not a finite number of metres"}),
    [](const testing::TestParamInfo<BadInput>& info) { return std::string(info.param.name); });

// Runs that succeed but whose images cannot show anything: exit 0, the
// frames written, and a warning line in the summary.
struct EmptyRun {
    // Part of the test's name, under the same rules as BadInput's name.
    const char* name;
    Spoil spoil;
    // Compared as a whole line, so it must be the complete warning text.
    std::string warning;  // the summary's warning line, after "qvar_overlay: warning: "
};

// Separate from the failing cases because these runs succeed and are expected to leave images
// behind.
class OverlayToolEmptyRun : public testing::TestWithParam<EmptyRun> {};

// The flight is cut to three rows before spoil runs, so a case can still put its own telemetry in
// place. Such a file needs three rows too, because the test expects three images.
TEST_P(OverlayToolEmptyRun, SucceedsWithAWarningInTheSummary) {
    Inputs inputs;
    inputs.folder = tooltest::scratchFolder();
    inputs.arguments = tooltest::sampleArguments();
    shortFlight(inputs);
    const auto out = inputs.folder / "out";
    setArgument(inputs, "--out", out.string());
    GetParam().spoil(inputs);

    const tooltest::ToolRun run = runTool(inputs.arguments, inputs.folder);
    ASSERT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(tooltest::filesIn(out), (std::vector<std::string>{"frame_0001.png", "frame_0002.png", "frame_0003.png"}));
    EXPECT_NE(run.errors.find("\nqvar_overlay: warning: " + GetParam().warning + "\n"), std::string::npos)
        << run.errors;
}

INSTANTIATE_TEST_SUITE_P(
    Files, OverlayToolEmptyRun,
    testing::Values(
        EmptyRun{"DatasetWithoutFeatures",
                 [](Inputs& in) {
                     const auto dataset = in.folder / "empty.geojson";
                     tooltest::writeFile(dataset, R"({"type": "FeatureCollection", "features": []})");
                     setArgument(in, "--dataset", dataset.string());
                 },
                 "0 features loaded: the dataset holds nothing to draw"},
        EmptyRun{"DatasetWithoutFeaturesInMarkerMode",
                 [](Inputs& in) {
                     const auto dataset = in.folder / "empty.geojson";
                     tooltest::writeFile(dataset, R"({"type": "FeatureCollection", "features": []})");
                     setArgument(in, "--dataset", dataset.string());
                     in.arguments.push_back("--marker");
                 },
                 "0 features loaded: the dataset holds nothing to draw"},
        // Three frames over the sea, 1000 km from the town.
        EmptyRun{"FlightFarFromTheDataset",
                 [](Inputs& in) {
                     const auto csv = in.folder / "far.csv";
                     // Using the tool's own header keeps the columns right. In the rows, 40 is the
                     // latitude, 5 the longitude, 300 the altitude and 73.7 the field of view.
                     std::string text = overlay::telemetryCsvHeader() + "\n";
                     for (int i = 0; i < 3; ++i) text += "0,0,0,40,5,300,73.7,0,-60,0,0\n";
                     tooltest::writeFile(csv, text);
                     setArgument(in, "--telemetry", csv.string());
                 },
                 "no feature was in view in any frame"},
        EmptyRun{"FlightFarFromTheDatasetInMarkerMode",
                 [](Inputs& in) {
                     const auto csv = in.folder / "far.csv";
                     std::string text = overlay::telemetryCsvHeader() + "\n";
                     for (int i = 0; i < 3; ++i) text += "0,0,0,40,5,300,73.7,0,-60,0,0\n";
                     tooltest::writeFile(csv, text);
                     setArgument(in, "--telemetry", csv.string());
                     in.arguments.push_back("--marker");
                 },
                 "no feature was in view in any frame"}),
    [](const testing::TestParamInfo<EmptyRun>& info) { return std::string(info.param.name); });

// The counterpart of the empty runs: an ordinary range with features in view must not produce the
// word "warning" anywhere in the summary.
TEST(OverlayTool, SampleRunWarnsOfNothing) {
    const auto folder = tooltest::scratchFolder();
    auto arguments = tooltest::sampleArguments();
    arguments.insert(arguments.end(), {"--first", "60", "--count", "2", "--out", (folder / "out").string()});
    const tooltest::ToolRun run = runTool(arguments, folder);
    ASSERT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(run.errors.find("warning"), std::string::npos) << run.errors;
}

// A second run with --overwrite must remove all three frames of the first, not just those whose
// names it reuses, and leave other files alone.
TEST(OverlayTool, OverwriteReplacesTheEarlierFramesOnly) {
    const auto folder = tooltest::scratchFolder();
    const auto out = folder / "out";
    auto first = tooltest::sampleArguments();
    first.insert(first.end(), {"--count", "3", "--out", out.string()});
    ASSERT_EQ(runTool(first, folder).status, 0);
    tooltest::writeFile(out / "notes.txt", "mine");
    tooltest::writeFile(folder / "elsewhere.png", "not in the folder");
    // "frame.png" has no number, so it is not the name of a frame and the link must stay. A link
    // named like a frame, such as frame_0002.png, makes the run fail instead, as the table of
    // failing runs shows.
    std::filesystem::create_symlink(folder / "elsewhere.png", out / "frame.png");

    auto second = tooltest::sampleArguments();
    // Frames 11 and 12 share no name with the earlier 1 to 3, so the old ones can only disappear
    // by being removed, not by being written over.
    second.insert(second.end(), {"--first", "10", "--count", "2", "--out", out.string(), "--overwrite"});
    const tooltest::ToolRun run = runTool(second, folder);
    ASSERT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(tooltest::filesIn(out),
              (std::vector<std::string>{"frame.png", "frame_0011.png", "frame_0012.png", "notes.txt"}));
    EXPECT_EQ(tooltest::readFile(out / "notes.txt"), "mine");
    // Shows that the tool did not write through the link into the file it points to.
    EXPECT_EQ(tooltest::readFile(folder / "elsewhere.png"), "not in the folder");
    EXPECT_TRUE(std::filesystem::is_symlink(out / "frame.png"));
}

// Replacement must wait until the run has succeeded: a failure late in the run may neither delete
// the old frames nor leave new ones.
TEST(OverlayTool, OutputFolderKeepsItsOtherFilesWhenARunFails) {
    const auto folder = tooltest::scratchFolder();
    const auto out = folder / "out";
    std::filesystem::create_directories(out);
    tooltest::writeFile(out / "notes.txt", "mine");
    tooltest::writeFile(out / "frame_0001.png", "an earlier frame");
    Inputs inputs;
    inputs.folder = folder;
    inputs.arguments = tooltest::sampleArguments();
    shortFlight(inputs);
    // The last of three pictures has the wrong size, so the fault lies behind two good frames. The
    // three rows of the short flight match the three pictures.
    imageFolder(inputs, 3, 2);
    setArgument(inputs, "--out", out.string());
    // Even with --overwrite the earlier frames stay when the run fails.
    inputs.arguments.push_back("--overwrite");
    const tooltest::ToolRun run = runTool(inputs.arguments, folder);
    EXPECT_EQ(run.status, 2) << run.errors;
    EXPECT_NE(run.errors.find("the image is 640 x 480 pixels"), std::string::npos) << run.errors;
    EXPECT_EQ(tooltest::filesIn(out), (std::vector<std::string>{"frame_0001.png", "notes.txt"}));
    EXPECT_EQ(tooltest::readFile(out / "frame_0001.png"), "an earlier frame");
}

// Looks up each option's entry in the help text and requires it to state a default or say that it
// is required. A new option has to be added to this list by hand to be covered.
TEST(OverlayTool, HelpListsEveryOptionWithItsDefault) {
    const auto folder = tooltest::scratchFolder();
    const tooltest::ToolRun run = runTool({"--help"}, folder);
    ASSERT_EQ(run.status, 0);
    for (const char* option : {"--dataset", "--settings", "--telemetry", "--telemetry-format", "--frames", "--out",
                               "--overwrite", "--results",
                               "--first", "--count", "--encoders", "--no-progress", "--zone-a", "--zone-b", "--targets",
                               "--marker", "--marker-height-offset", "--help"}) {
        // The character after the name keeps "--telemetry" from matching the entry of
        // "--telemetry-format". A name too long for its column is followed by a newline instead,
        // hence the second search.
        const auto at = run.output.find(std::string("\n  ") + option + " ");
        const auto atEnd = run.output.find(std::string("\n  ") + option + "\n");
        // npos is the largest value of its type, so the minimum picks whichever search succeeded
        // and stays npos if both failed.
        const auto start = std::min(at, atEnd);
        ASSERT_NE(start, std::string::npos) << option;
        // An entry runs up to the next line that starts with an option. For the last one this is
        // npos, and substr then takes the rest of the text.
        const auto next = run.output.find("\n  --", start + 1);
        const std::string entry = run.output.substr(start, next - start);
        EXPECT_TRUE(entry.find("(default: ") != std::string::npos || entry.find("(required") != std::string::npos)
            << entry;
    }
}

// Pins two statements of the help text: settings and telemetry are required just when no video is
// given, and the dataset is not limited to longitude and latitude.
TEST(OverlayTool, HelpSaysWhatIsRequiredWhereAndTakesAnyCoordinateSystem) {
    const auto folder = tooltest::scratchFolder();
    const tooltest::ToolRun run = runTool({"--help"}, folder);
    ASSERT_EQ(run.status, 0);
    for (const char* option : {"--settings FILE", "--telemetry FILE"}) {
        const auto start = run.output.find(std::string("\n  ") + option);
        ASSERT_NE(start, std::string::npos) << option;
        const std::string entry = run.output.substr(start, run.output.find("\n  --", start + 1) - start);
        EXPECT_NE(entry.find("(required without --video)"), std::string::npos) << entry;
    }
    EXPECT_NE(run.output.find("in any coordinate system"), std::string::npos) << run.output;
    // The narrower wording must be gone, or the help would contradict the line checked above.
    EXPECT_EQ(run.output.find("vector dataset in longitude/latitude degrees"), std::string::npos) << run.output;
}

// The misspelling is deliberate. The tool must quote the option as typed and end with the status
// for faulty input, 2.
TEST(OverlayTool, UnknownOptionIsAUsageError) {
    const auto folder = tooltest::scratchFolder();
    const tooltest::ToolRun run = runTool({"--datset", "x"}, folder);
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.errors.find("unknown option '--datset'"), std::string::npos) << run.errors;
}

}  // namespace

namespace {

// All other arguments are complete and valid, so --live without --video is the one thing to
// complain about. The output folder must not be created, which shows that options are checked
// before anything is written.
TEST(OverlayTool, LiveReadingGoesWithAVideoOnly) {
    const auto folder = tooltest::scratchFolder();
    const tooltest::ToolRun run =
        runTool({"--dataset", tooltest::samplePath("sample.geojson"), "--settings", tooltest::samplePath("camera.xml"),
                 "--telemetry", tooltest::samplePath("flight.csv"), "--live", "--out", (folder / "out").string()},
                folder);
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.errors.find("--live goes with --video"), std::string::npos) << run.errors;
    EXPECT_FALSE(std::filesystem::exists(folder / "out"));
}

}  // namespace
