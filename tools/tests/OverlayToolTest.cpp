#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "ToolTestSupport.h"
#include "overlay/OverlayDrawing.h"
#include "overlay/TelemetryCsv.h"
#include "qv_ar_engine/ArEngine.h"

namespace {

using tooltest::runTool;
using tooltest::samplePath;

const cv::Size kSampleFrame(1920, 1080);
const cv::Vec3b kBackground(58, 48, 40);

cv::Vec3b bgr(const cv::Scalar& colour) {
    return cv::Vec3b(static_cast<uchar>(colour[0]), static_cast<uchar>(colour[1]), static_cast<uchar>(colour[2]));
}

struct EngineFrame {
    qvar::PixelPoints points;
    qvar::PixelPolylines lines;
};

// What the 2D AR engine gives for frames first .. first + count - 1 of the
// sample flight, fed frame by frame from the first one as the tool does.
std::vector<EngineFrame> engineFrames(std::size_t first, std::size_t count) {
    const auto telemetry = overlay::readTelemetryCsv(samplePath("flight.csv"));
    auto engine = qvar::create2dArEngine(samplePath("sample.geojson"), samplePath("camera.xml"));
    engine->start(true);
    std::vector<EngineFrame> frames;
    for (std::size_t i = 0; i < first + count; ++i) {
        EngineFrame frame;
        qvar::PixelPolylines zonesA, zonesB;
        engine->frameProcess(true, nullptr, 0, kSampleFrame.width, kSampleFrame.height, telemetry[i].record,
                             frame.points, frame.lines, zonesA, zonesB);
        if (i >= first) frames.push_back(frame);
    }
    engine->stop();
    return frames;
}

TEST(OverlayTool, DrawsThreeSampleFramesWithTheRoadsWhereTheEngineProjectsThem) {
    const auto folder = tooltest::scratchFolder();
    const auto out = folder / "out";
    auto arguments = tooltest::sampleArguments();
    arguments.insert(arguments.end(), {"--first", "10", "--count", "3", "--out", out.string()});
    const tooltest::ToolRun run = runTool(arguments, folder);
    ASSERT_EQ(run.status, 0) << run.errors;

    // The library's lines on standard output, the tool's own on standard error.
    EXPECT_NE(run.output.find("frameProcess:frameStream:begin!"), std::string::npos);
    EXPECT_EQ(run.errors.find("frameProcess:"), std::string::npos) << run.errors;
    EXPECT_NE(run.errors.find("3 drawn, 0 refused by the pose check"), std::string::npos) << run.errors;
    EXPECT_NE(run.errors.find("ms per frame"), std::string::npos) << run.errors;
    ASSERT_EQ(tooltest::filesIn(out),
              (std::vector<std::string>{"frame_0011.png", "frame_0012.png", "frame_0013.png"}));

    const std::vector<EngineFrame> expected = engineFrames(10, 3);
    const cv::Rect frame(cv::Point(0, 0), kSampleFrame);
    const cv::Rect caption(0, 0, 600, 200), legend(0, 900, 340, 180);
    for (std::size_t i = 0; i < 3; ++i) {
        const cv::Mat image = cv::imread((out / ("frame_00" + std::to_string(11 + i) + ".png")).string());
        ASSERT_EQ(image.size(), kSampleFrame);
        ASSERT_EQ(image.type(), CV_8UC3);
        EXPECT_EQ(image.at<cv::Vec3b>(30, kSampleFrame.width - 30), kBackground) << "sky corner, frame " << i;

        const auto nearPointFeature = [&](const cv::Point& vertex) {
            return std::any_of(expected[i].points.begin(), expected[i].points.end(),
                               [&](const cv::Point& p) { return cv::norm(p - vertex) < 14.0; });
        };
        int checked = 0;
        for (const auto& line : expected[i].lines) {
            for (const cv::Point& vertex : line) {
                // Panels and point markers are drawn over the lines.
                if (!(frame - cv::Size(4, 4) + cv::Point(2, 2)).contains(vertex) || caption.contains(vertex) ||
                    legend.contains(vertex) || nearPointFeature(vertex)) {
                    continue;
                }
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
        EXPECT_GE(checked, 20) << "frame " << i << ": too few road vertices in view to check";
    }
}

TEST(OverlayTool, MarkerModeDrawsTheSampleToo) {
    const auto folder = tooltest::scratchFolder();
    const auto out = folder / "out";
    auto arguments = tooltest::sampleArguments();
    arguments.insert(arguments.end(), {"--marker", "--count", "2", "--out", out.string()});
    const tooltest::ToolRun run = runTool(arguments, folder);
    ASSERT_EQ(run.status, 0) << run.errors;
    EXPECT_NE(run.errors.find("with the marker engine: 2 drawn"), std::string::npos) << run.errors;
    ASSERT_EQ(tooltest::filesIn(out), (std::vector<std::string>{"frame_0001.png", "frame_0002.png"}));
    const cv::Mat image = cv::imread((out / "frame_0001.png").string());
    ASSERT_EQ(image.size(), kSampleFrame);
    const auto pixelsOf = [&](const cv::Scalar& colour) {
        cv::Mat mask;
        cv::inRange(image, colour, colour, mask);
        return cv::countNonZero(mask);
    };
    EXPECT_GT(pixelsOf(overlay::colours::kLines), 2000);   // the roads, lines A
    EXPECT_GT(pixelsOf(overlay::colours::kLinesB), 500);   // the area outlines, lines B
    EXPECT_GT(pixelsOf(overlay::colours::kPoints), 100);   // the points of interest
}

TEST(OverlayTool, BinaryRecordsDrawWhatTheirCsvDraws) {
    const auto folder = tooltest::scratchFolder();
    std::string records;
    for (const auto& frame : overlay::readTelemetryCsv(samplePath("flight.csv"))) {
        records.append(reinterpret_cast<const char*>(&frame.record), sizeof frame.record);
    }
    tooltest::writeFile(folder / "flight.telemetry", records);

    auto csvArguments = tooltest::sampleArguments();
    csvArguments.insert(csvArguments.end(), {"--first", "95", "--count", "4", "--out", (folder / "csv").string()});
    auto binaryArguments = csvArguments;
    binaryArguments.back() = (folder / "binary").string();
    *(std::find(binaryArguments.begin(), binaryArguments.end(), "--telemetry") + 1) =
        (folder / "flight.telemetry").string();
    ASSERT_EQ(runTool(csvArguments, folder).status, 0);
    const tooltest::ToolRun binary = runTool(binaryArguments, folder);
    ASSERT_EQ(binary.status, 0) << binary.errors;
    // Frames 96 to 99 include the first frames the pose check refuses.
    EXPECT_NE(binary.errors.find("4 frames"), std::string::npos) << binary.errors;
    EXPECT_EQ(binary.errors.find(", 0 refused"), std::string::npos) << binary.errors;
    const auto names = tooltest::filesIn(folder / "csv");
    ASSERT_EQ(names.size(), 4u);
    EXPECT_EQ(tooltest::filesIn(folder / "binary"), names);
    for (const auto& name : names) {
        EXPECT_EQ(tooltest::readFile(folder / "binary" / name), tooltest::readFile(folder / "csv" / name)) << name;
    }
}

// The images are encoded on several threads: the same files as with one.
TEST(OverlayTool, EncoderThreadsWriteTheSameFilesAsOne) {
    const auto folder = tooltest::scratchFolder();
    std::vector<std::vector<std::string>> names;
    for (const char* encoders : {"1", "3"}) {
        auto arguments = tooltest::sampleArguments();
        const std::string out = (folder / encoders).string();
        arguments.insert(arguments.end(), {"--first", "20", "--count", "7", "--encoders", encoders, "--out", out});
        const tooltest::ToolRun run = runTool(arguments, folder);
        ASSERT_EQ(run.status, 0) << run.errors;
        names.push_back(tooltest::filesIn(out));
    }
    ASSERT_EQ(names[0].size(), 7u);
    ASSERT_EQ(names[1], names[0]);
    for (const auto& name : names[0]) {
        EXPECT_EQ(tooltest::readFile(folder / "3" / name), tooltest::readFile(folder / "1" / name)) << name;
    }
}

// A scratch folder with copies of the sample inputs that a case may spoil.
struct Inputs {
    std::filesystem::path folder;
    std::vector<std::string> arguments;
    std::string problemFile;  // the file the error must name
};

using Spoil = std::function<void(Inputs&)>;

struct BadInput {
    const char* name;
    Spoil spoil;
    std::string message;  // expected part of the error line
};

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
    inputs.problemFile = csv.string() + ":";
}

void imageFolder(Inputs& inputs, std::size_t count, std::size_t wrongSizeIndex) {
    const auto pictures = inputs.folder / "pictures";
    std::filesystem::create_directories(pictures);
    for (std::size_t i = 0; i < count; ++i) {
        const cv::Size size = i == wrongSizeIndex ? cv::Size(640, 480) : kSampleFrame;
        char name[32];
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

class OverlayToolBadInput : public testing::TestWithParam<BadInput> {};

TEST_P(OverlayToolBadInput, FailsWithOneLineNamingTheFileAndLeavesNoOutput) {
    Inputs inputs;
    inputs.folder = tooltest::scratchFolder();
    inputs.arguments = tooltest::sampleArguments();
    const auto out = inputs.folder / "nested" / "out";
    setArgument(inputs, "--out", out.string());
    GetParam().spoil(inputs);

    const tooltest::ToolRun run = runTool(inputs.arguments, inputs.folder);
    EXPECT_EQ(run.status, 2);
    ASSERT_FALSE(run.errors.empty());
    EXPECT_EQ(std::count(run.errors.begin(), run.errors.end(), '\n'), 1) << run.errors;
    EXPECT_EQ(run.errors.rfind("qvar_overlay: error: " + inputs.problemFile, 0), 0u) << run.errors;
    EXPECT_NE(run.errors.find(GetParam().message), std::string::npos) << run.errors;
    EXPECT_FALSE(std::filesystem::exists(inputs.folder / "nested")) << "output left behind";
}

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
                     imageFolder(in, 2, 99);
                     in.problemFile = (in.folder / "pictures").string();
                 },
                 "holds 2 images, but the telemetry has 120 frames"},
        // Fails after the first frame was written: that one must go too.
        BadInput{"ImageOfAnotherSizeInTheMiddleOfTheFolder",
                 [](Inputs& in) {
                     shortFlight(in);
                     imageFolder(in, 3, 1);
                 },
                 "the image is 640 x 480 pixels"}),
    [](const testing::TestParamInfo<BadInput>& info) { return std::string(info.param.name); });

TEST(OverlayTool, OutputFolderKeepsItsOtherFilesWhenARunFails) {
    const auto folder = tooltest::scratchFolder();
    const auto out = folder / "out";
    std::filesystem::create_directories(out);
    tooltest::writeFile(out / "notes.txt", "mine");
    Inputs inputs{folder, tooltest::sampleArguments(), ""};
    shortFlight(inputs);
    imageFolder(inputs, 3, 2);
    setArgument(inputs, "--out", out.string());
    const tooltest::ToolRun run = runTool(inputs.arguments, folder);
    EXPECT_EQ(run.status, 2) << run.errors;
    EXPECT_EQ(tooltest::filesIn(out), std::vector<std::string>{"notes.txt"});
}

TEST(OverlayTool, HelpListsEveryOptionWithItsDefault) {
    const auto folder = tooltest::scratchFolder();
    const tooltest::ToolRun run = runTool({"--help"}, folder);
    ASSERT_EQ(run.status, 0);
    for (const char* option : {"--dataset", "--settings", "--telemetry", "--telemetry-format", "--frames", "--out",
                               "--first", "--count", "--encoders", "--no-progress", "--zone-a", "--zone-b", "--targets",
                               "--marker", "--marker-height-offset", "--help"}) {
        const auto at = run.output.find(std::string("\n  ") + option + " ");
        const auto atEnd = run.output.find(std::string("\n  ") + option + "\n");
        const auto start = std::min(at, atEnd);
        ASSERT_NE(start, std::string::npos) << option;
        const auto next = run.output.find("\n  --", start + 1);
        const std::string entry = run.output.substr(start, next - start);
        EXPECT_TRUE(entry.find("(default: ") != std::string::npos || entry.find("(required)") != std::string::npos)
            << entry;
    }
}

TEST(OverlayTool, UnknownOptionIsAUsageError) {
    const auto folder = tooltest::scratchFolder();
    const tooltest::ToolRun run = runTool({"--datset", "x"}, folder);
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.errors.find("unknown option '--datset'"), std::string::npos) << run.errors;
}

}  // namespace
