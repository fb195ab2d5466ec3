/*
 * Runs the overlay tool on generated videos and judges it from outside: by its exit status, the
 * counts and messages in its error text, and the files left in the scratch folder. Each test
 * writes its input with writeTestVideo, builds the command line with videoArguments and hands both
 * to runTool. Written videos are read back with readFrames, and difference tells whether a picture
 * was drawn on. Status 0 stands for a finished run and 2 for a refused or failed one.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "KlvVideoSupport.h"
#include "ToolTestSupport.h"
#include "overlay/input/VideoInput.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> videoArguments(const std::string& video, const std::string& out) {
    return {"--dataset", tooltest::samplePath("sample.geojson"), "--video", video, "--out", out, "--no-progress"};
}

// Reads through the same VideoInput as the library's users, so the frames bring their telemetry
// along if the file carries KLV. The moved-from frame is filled again by next() before it is used.
std::vector<overlay::VideoFrame> readFrames(const std::string& path) {
    overlay::VideoInput input(path, nullptr);
    std::vector<overlay::VideoFrame> frames;
    overlay::VideoFrame frame;
    while (input.next(frame)) frames.push_back(std::move(frame));
    return frames;
}

// Mean absolute difference of two pictures per channel value.
double difference(const cv::Mat& a, const cv::Mat& b) {
    // Both pictures must have the same size and type, or absdiff throws. It is used in place of a
    // subtraction, which would clip negative results to 0 for 8-bit pictures.
    cv::Mat diff;
    cv::absdiff(a, b, diff);
    const cv::Scalar sum = cv::sum(diff);
    // The sum runs over three channels, hence the 3. If every pixel differs by 30 in one channel
    // only, the result is 10.
    return (sum[0] + sum[1] + sum[2]) / (a.total() * 3.0);
}

TEST(VideoOverlayTool, WritesAnAnnotatedMp4AtTheInputsSize) {
    const auto folder = tooltest::scratchFolder();
    const std::string input = (folder / "in.ts").string();
    tooltest::TestVideo video;
    tooltest::writeTestVideo(input, video);
    const std::string out = (folder / "overlay.mp4").string();

    const tooltest::ToolRun run = tooltest::runTool(videoArguments(input, out), folder);
    ASSERT_EQ(run.status, 0) << run.errors;
    // The three counts cover all 6 frames, so none may go missing from the summary.
    EXPECT_NE(run.errors.find("6 drawn, 0 refused by the pose check, 0 without telemetry"), std::string::npos)
        << run.errors;
    EXPECT_NE(run.errors.find("KLV packets: 6 read, 0 rejected"), std::string::npos) << run.errors;
    EXPECT_NE(run.errors.find("dataset: 12 features loaded"), std::string::npos) << run.errors;
    EXPECT_EQ(run.errors.find("warning:"), std::string::npos) << run.errors;
    const std::vector<overlay::VideoFrame> frames = readFrames(out);
    ASSERT_EQ(frames.size(), 6u);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        // Checked first because difference needs pictures of equal size.
        ASSERT_EQ(frames[i].image.size(), video.size);
        // The caption and overlay cover much of so small a picture.
        EXPECT_GT(difference(frames[i].image, tooltest::testPicture(video.size, static_cast<int>(i))), 10.0) << i;
    }
    // The exact listing also proves that no temporary file stays behind beside the output.
    EXPECT_EQ(tooltest::filesIn(folder), (std::vector<std::string>{"in.ts", "overlay.mp4", "tool.stderr",
                                                                   "tool.stdout"}));
}

TEST(VideoOverlayTool, TransportStreamOutputCarriesTheKlvAlong) {
    // Both forms are tried, since packets with and without times have to end up with the right
    // frame again.
    for (const overlay::KlvMode mode : {overlay::KlvMode::kSynchronous, overlay::KlvMode::kAsynchronous}) {
        const auto folder = tooltest::scratchFolder();
        const std::string input = (folder / "in.ts").string();
        tooltest::TestVideo video;
        video.mode = mode;
        tooltest::writeTestVideo(input, video);
        const std::string out = (folder / "overlay.ts").string();

        const tooltest::ToolRun run = tooltest::runTool(videoArguments(input, out), folder);
        ASSERT_EQ(run.status, 0) << run.errors;
        const std::vector<overlay::VideoFrame> frames = readFrames(out);
        ASSERT_EQ(frames.size(), 6u);
        for (std::size_t i = 0; i < frames.size(); ++i) {
            // Stops the test before the telemetry is dereferenced.
            ASSERT_TRUE(frames[i].telemetry.has_value()) << i;
            // The heading was rounded to 16 bits, steps of about 0.0055 degrees, so it can't be
            // compared exactly.
            EXPECT_NEAR(*frames[i].telemetry->set.platformHeading, i * tooltest::kHeadingStep, 0.01) << i;
        }
    }
}

TEST(VideoOverlayTool, FramesWithoutTelemetryPassThroughUnannotated) {
    const auto folder = tooltest::scratchFolder();
    const std::string input = (folder / "plain.ts").string();
    tooltest::TestVideo video;
    video.mode = overlay::KlvMode::kNone;
    tooltest::writeTestVideo(input, video);
    // A name without an extension gives a folder with one picture per frame instead of a video.
    const fs::path out = folder / "frames";

    const tooltest::ToolRun run = tooltest::runTool(videoArguments(input, out.string()), folder);
    ASSERT_EQ(run.status, 0) << run.errors;
    EXPECT_NE(run.errors.find("0 drawn, 0 refused by the pose check, 6 without telemetry"), std::string::npos)
        << run.errors;
    // Lack of telemetry is no failure: the status stays 0 and a warning tells the user.
    EXPECT_NE(run.errors.find("warning: no frame had usable telemetry"), std::string::npos) << run.errors;
    const std::vector<std::string> files = tooltest::filesIn(out);
    ASSERT_EQ(files.size(), 6u);
    const cv::Mat first = cv::imread((out / files[0]).string());
    ASSERT_FALSE(first.empty());
    // Video coding alone changes the picture a little, so equality can't be asked for. The limit
    // of 5 lies well under the 10 that annotated frames must exceed.
    EXPECT_LT(difference(first, tooltest::testPicture(video.size, 0)), 5.0);
}

TEST(VideoOverlayTool, BadChecksumIsCountedAndTheFrameKeepsTheLastTelemetry) {
    const auto folder = tooltest::scratchFolder();
    const std::string input = (folder / "in.ts").string();
    tooltest::TestVideo video;
    video.badChecksumFrame = 2;
    tooltest::writeTestVideo(input, video);

    const tooltest::ToolRun run = tooltest::runTool(videoArguments(input, (folder / "o.mp4").string()), folder);
    ASSERT_EQ(run.status, 0) << run.errors;
    // Frame 2 is still drawn, with the telemetry of frame 1, and so isn't counted as being without
    // any.
    EXPECT_NE(run.errors.find("6 drawn, 0 refused by the pose check, 0 without telemetry"), std::string::npos)
        << run.errors;
    EXPECT_NE(run.errors.find("KLV packets: 6 read, 1 rejected"), std::string::npos) << run.errors;
}

TEST(VideoOverlayTool, TruncatedInputFailsNamingItAndLeavesNoOutput) {
    // One name for each kind of output: MP4, transport stream and folder of pictures. Each has to
    // be cleaned up after a failure.
    for (const char* name : {"overlay.mp4", "overlay.ts", "frames"}) {
        const auto folder = tooltest::scratchFolder();
        const std::string input = (folder / "cut.ts").string();
        tooltest::writeTestVideo(input, tooltest::TestVideo{});
        // With 188-byte packets, two thirds of the file plus 7 leaves a rest of 7, 132 or 69
        // bytes, so the cut never meets a packet boundary.
        fs::resize_file(input, fs::file_size(input) * 2 / 3 + 7);

        const tooltest::ToolRun run = tooltest::runTool(videoArguments(input, (folder / name).string()), folder);
        EXPECT_EQ(run.status, 2) << run.errors;
        EXPECT_NE(run.errors.find(input), std::string::npos) << run.errors;
        // Only the input and the tool's captured text may remain; a partly written output would
        // show up here.
        EXPECT_EQ(tooltest::filesIn(folder), (std::vector<std::string>{"cut.ts", "tool.stderr", "tool.stdout"}))
            << name;
    }
}

TEST(VideoOverlayTool, VideoTakesNoFrames) {
    const auto folder = tooltest::scratchFolder();
    // No in.ts is written, so the clash of options must be reported rather than the missing input.
    std::vector<std::string> arguments = videoArguments("in.ts", "o.mp4");
    arguments.insert(arguments.end(), {"--frames", tooltest::samplePath("flight.csv")});
    const tooltest::ToolRun run = tooltest::runTool(arguments, folder);
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.errors.find("--frames and --video"), std::string::npos) << run.errors;
}

}  // namespace

namespace {

TEST(VideoOverlayTool, ExistingOutputNeedsOverwriteAndResultsHaveALinePerFrame) {
    const auto folder = tooltest::scratchFolder();
    const std::string input = (folder / "in.ts").string();
    tooltest::writeTestVideo(input, tooltest::TestVideo{});
    const std::string out = (folder / "overlay.mp4").string();
    // This text is no video, so any write to the file by the first run would be noticed.
    tooltest::writeFile(out, "earlier");

    tooltest::ToolRun run = tooltest::runTool(videoArguments(input, out), folder);
    EXPECT_EQ(run.status, 2) << run.errors;
    EXPECT_NE(run.errors.find(out), std::string::npos) << run.errors;
    EXPECT_EQ(tooltest::readFile(out), "earlier");

    std::vector<std::string> arguments = videoArguments(input, out);
    const std::string results = (folder / "results.jsonl").string();
    // The same command with --overwrite must now succeed, which shows that the existing file was
    // the reason for the refusal.
    arguments.insert(arguments.end(), {"--overwrite", "--results", results});
    run = tooltest::runTool(arguments, folder);
    ASSERT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(readFrames(out).size(), 6u);
    const std::string lines = tooltest::readFile(results);
    // Counting line ends requires the last line to be closed by one too.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 6) << lines;
    // With six lines, a frame 6 means that the results number frames from 1, while the tests' own
    // indices start at 0.
    EXPECT_NE(lines.find("\"frame\":6"), std::string::npos) << lines;
}

}  // namespace
