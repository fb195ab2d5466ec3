/*
 * Follows heights given above the ellipsoid on two levels: the telemetry KlvTrack returns for a
 * frame, and a full run of the overlay tool on a small generated video. What to expect for such
 * heights is asked of convertTelemetry instead of being fixed, so the tests hold with and without
 * the geoid grid. What the tool reports is read from its error output.
 */
#include <gtest/gtest.h>

#include <string>

#include "KlvVideoSupport.h"
#include "ToolTestSupport.h"
#include "overlay/VideoOverlayRun.h"
#include "overlay/input/KlvTrack.h"
#include "qv_ar_engine/Klv.h"

namespace {

// The search resumes behind each hit, so overlapping hits count once: "aa" occurs once in "aaa".
// part must not be empty, or the search would stay in place and the loop would not end.
std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

qvar::klv::UasDatalinkSet ellipsoidSet() {
    qvar::klv::UasDatalinkSet set = tooltest::testSet(0);
    // The copies come before the resets, or all four heights would end up empty. writeTestVideo
    // moves the heights in the same way.
    set.sensorEllipsoidHeight = set.sensorTrueAltitude;
    set.frameCenterEllipsoidHeight = set.frameCenterElevation;
    set.sensorTrueAltitude.reset();
    set.frameCenterElevation.reset();
    return set;
}

TEST(KlvTrack, FrameTelemetrySaysWhereItsHeightsComeFrom) {
    struct Case {
        qvar::klv::UasDatalinkSet set;
        qvar::klv::RecordHeights expected;
    };
    const Case cases[] = {
        {tooltest::testSet(0), qvar::klv::RecordHeights::kMeanSeaLevel},
        {ellipsoidSet(), qvar::klv::convertTelemetry(ellipsoidSet()).heights},
    };
    // Keeps the two cases apart: if both expected mean sea level, the loop could not show that
    // ellipsoid heights are marked differently.
    EXPECT_NE(cases[1].expected, qvar::klv::RecordHeights::kMeanSeaLevel);
    for (const Case& c : cases) {
        overlay::KlvTrack track;
        const std::vector<std::uint8_t> packet = qvar::klv::encodeUasDatalinkSet(c.set);
        track.add(0, 0.0, -1, 0.0, packet.data(), packet.size());
        const auto telemetry = track.telemetryFor(0.0, -1);
        ASSERT_TRUE(telemetry.has_value());
        EXPECT_EQ(telemetry->heights, c.expected);
    }
}

TEST(VideoOverlayTool, EllipsoidHeightsAreCountedOrWarnedOfOnce) {
    const auto folder = tooltest::scratchFolder();
    tooltest::TestVideo video;
    video.frames = 6;
    video.ellipsoidHeights = true;
    const std::string input = (folder / "ellipsoid.ts").string();
    tooltest::writeTestVideo(input, video);

    const tooltest::ToolRun run = tooltest::runTool({"--dataset", tooltest::samplePath("sample.geojson"), "--video",
                                                     input, "--out", (folder / "o.ts").string(), "--no-progress"},
                                                    folder);
    ASSERT_EQ(run.status, 0) << run.errors;
    // Whether the geoid grid is installed decides which of the two applies;
    // the library's own answer for the same packets says which to expect.
    if (qvar::klv::convertTelemetry(ellipsoidSet()).heights == qvar::klv::RecordHeights::kEllipsoidKept) {
        // All six packets carry ellipsoid heights, so a count of exactly one shows that the
        // warning is not repeated per frame.
        EXPECT_EQ(occurrences(run.errors, overlay::kEllipsoidKeptWarning), 1u) << run.errors;
        EXPECT_EQ(run.errors.find("with ellipsoid heights brought to mean sea level"), std::string::npos);
    } else {
        EXPECT_EQ(occurrences(run.errors, overlay::kEllipsoidKeptWarning), 0u) << run.errors;
        EXPECT_NE(run.errors.find("6 frames with ellipsoid heights brought to mean sea level"), std::string::npos)
            << run.errors;
    }
}

TEST(VideoOverlayTool, MeanSeaLevelHeightsNeitherWarnNorCount) {
    const auto folder = tooltest::scratchFolder();
    tooltest::TestVideo video;
    video.frames = 3;
    const std::string input = (folder / "msl.ts").string();
    tooltest::writeTestVideo(input, video);
    const tooltest::ToolRun run = tooltest::runTool({"--dataset", tooltest::samplePath("sample.geojson"), "--video",
                                                     input, "--out", (folder / "o.ts").string(), "--no-progress"},
                                                    folder);
    ASSERT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(occurrences(run.errors, overlay::kEllipsoidKeptWarning), 0u) << run.errors;
    // The shorter phrase rules out the summary with whatever frame count, such as "3 frames with
    // ellipsoid heights brought to mean sea level".
    EXPECT_EQ(run.errors.find("ellipsoid heights"), std::string::npos) << run.errors;
}

}  // namespace
