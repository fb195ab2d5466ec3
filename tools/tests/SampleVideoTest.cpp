/*
 * Writes a three-frame sample video and reads it back, checking that each frame carries the flight
 * record of the same index and that the picture has content. The flight file, read directly, is
 * the reference. Values pass through the coarser integers of the embedded telemetry on the way, so
 * most fields are compared with a tolerance counted in the record's own integer steps.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "ToolTestSupport.h"
#include "sample/SampleVideo.h"
#include "overlay/input/TelemetryFile.h"
#include "overlay/input/VideoInput.h"

namespace {

TEST(SampleVideo, FramesCarryTheFlightAsKlvAndShowTheTown) {
    const auto folder = tooltest::scratchFolder();
    overlay::SampleVideoSettings settings;
    settings.dataset = tooltest::samplePath("sample.geojson");
    settings.settings = tooltest::samplePath("camera.xml");
    settings.flight = tooltest::samplePath("flight.csv");
    settings.out = (folder / "sample.ts").string();
    // A small 16:9 frame keeps encoding quick; the size read back must equal it.
    settings.size = {192, 108};
    settings.frames = 3;
    ASSERT_EQ(overlay::writeSampleVideo(settings), 3u);

    const std::vector<overlay::TelemetryFrame> flight =
        overlay::readTelemetry(settings.flight, overlay::TelemetryFormat::kAuto);
    overlay::VideoInput input(settings.out, nullptr);
    EXPECT_EQ(input.size(), settings.size);
    std::size_t index = 0;
    overlay::VideoFrame frame;
    while (input.next(frame)) {
        // Stops at a surplus frame before it is used as an index for comparison.
        ASSERT_LT(index, 3u);
        ASSERT_TRUE(frame.telemetry.has_value()) << index;
        // Through the local set's integers and back: within a step or two of the record.
        const qvar::TelemetryRecord& got = frame.telemetry->record;
        const qvar::TelemetryRecord& want = flight[index].record;
        EXPECT_NEAR(got.platformYaw, want.platformYaw, 2) << index;
        EXPECT_NEAR(got.platformPitch, want.platformPitch, 2) << index;
        EXPECT_NEAR(got.platformRoll, want.platformRoll, 2) << index;
        EXPECT_NEAR(got.latitude, want.latitude, 1) << index;
        EXPECT_NEAR(got.longitude, want.longitude, 1) << index;
        EXPECT_NEAR(got.altitude, want.altitude, 16) << index;  // 0.3 m steps of the local set
        EXPECT_NEAR(got.fieldOfView, want.fieldOfView, 2) << index;
        EXPECT_NEAR(got.gimbalYaw, want.gimbalYaw, 2) << index;
        EXPECT_NEAR(got.gimbalPitch, want.gimbalPitch, 2) << index;
        // No tolerance: the ground height must survive exactly. The unary plus promotes a narrow
        // integer, so that a failure prints it as a number.
        EXPECT_EQ(+got.groundHeight, +want.groundHeight) << index;
        // Not a plain background: fields, areas and roads in many colours.
        cv::Scalar mean, spread;
        // The standard deviation is taken per colour channel and summed; an image of one flat
        // colour gives 0 however bright it is.
        cv::meanStdDev(frame.image, mean, spread);
        EXPECT_GT(spread[0] + spread[1] + spread[2], 15.0) << index;
        ++index;
    }
    // The loop also ends quietly when the video is too short, so the count is checked afterwards.
    EXPECT_EQ(index, 3u);
}

}  // namespace
