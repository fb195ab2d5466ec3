// The video run compares the library's frame centre with the one the
// telemetry carries (ST 0601 tags 23 and 24).

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "KlvVideoSupport.h"
#include "ToolTestSupport.h"

namespace {

std::vector<std::string> videoArguments(const std::string& video, const std::string& out) {
    return {"--dataset", tooltest::samplePath("sample.geojson"), "--video", video, "--out", out, "--no-progress"};
}

TEST(VideoFrameCentre, SummaryGivesTheDistanceToTheTelemetrysOwnCentre) {
    const auto folder = tooltest::scratchFolder();
    const std::string input = (folder / "in.ts").string();
    tooltest::TestVideo video;
    video.frameCentre = true;
    tooltest::writeTestVideo(input, video);
    const tooltest::ToolRun run = tooltest::runTool(videoArguments(input, (folder / "out.mp4").string()), folder);
    ASSERT_EQ(run.status, 0) << run.errors;
    const std::string prefix = "frame centre: 6 frames carry the telemetry's own; the library's lies ";
    const auto at = run.errors.find(prefix);
    ASSERT_NE(at, std::string::npos) << run.errors;
    double mean = -1.0;
    double largest = -1.0;
    ASSERT_EQ(std::sscanf(run.errors.c_str() + at + prefix.size(), "%lf m from it on average, %lf m at most", &mean,
                          &largest),
              2)
        << run.errors;
    // The camera 400 m south-east of the town looks at it, turning a little
    // from frame to frame: its centre lies near the town's.
    EXPECT_GT(mean, 0.0);
    EXPECT_LE(mean, largest);
    EXPECT_LT(largest, 1000.0);
}

TEST(VideoFrameCentre, TelemetryWithoutACentreGivesNoComparison) {
    const auto folder = tooltest::scratchFolder();
    const std::string input = (folder / "in.ts").string();
    tooltest::writeTestVideo(input, tooltest::TestVideo{});
    const tooltest::ToolRun run = tooltest::runTool(videoArguments(input, (folder / "out.mp4").string()), folder);
    ASSERT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(run.errors.find("frame centre:"), std::string::npos) << run.errors;
}

}  // namespace
