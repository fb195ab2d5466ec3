#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include <opencv2/core.hpp>

#include "overlay/draw/OverlayDrawing.h"

namespace {

const cv::Scalar kGround(128, 128, 128);

struct FrameCase {
    cv::Size size;
    bool marker;
    bool refused;
};

class CaptionOnFrame : public testing::TestWithParam<FrameCase> {};

// Draws the caption of a frame of the sample flight on a plain picture.
cv::Mat captioned(const FrameCase& c) {
    cv::Mat image(c.size, CV_8UC3, kGround);
    overlay::TelemetryValues values{};
    values[overlay::kYawField] = -123.45;
    values[overlay::kPitchField] = -5.67;
    values[overlay::kRollField] = 1.23;
    values[overlay::kLatitudeField] = 47.2653878;
    values[overlay::kLongitudeField] = 11.3961448;
    values[overlay::kAltitudeField] = 378.78;
    overlay::FrameOverlay overlay;
    overlay.refused = c.refused;
    // The longest reason the 2D AR engine's report gives.
    if (c.refused) {
        overlay.refusal =
            "pose check: smoothed roll -12.34 degrees beyond 9 while the gimbal yaw -1.23 degrees is within 6";
    }
    overlay.centre = {11.3935, 47.2685, 80.0};
    overlay::drawCaption(image, overlay::Caption{123, 300, c.marker ? "marker engine" : "2D AR engine", values},
                         overlay, c.marker);
    return image;
}

// Pixels the caption changed, as a part of the frame (the refusal's frame
// border aside).
double coveredPart(const cv::Mat& image, int border) {
    cv::Mat changed;
    cv::compare(image.reshape(1), cv::Scalar(128), changed, cv::CMP_NE);
    changed = changed.reshape(3);
    const cv::Rect inner(border, border, image.cols - 2 * border, image.rows - 2 * border);
    cv::Mat channels[3];
    cv::split(changed(inner), channels);
    cv::Mat any = channels[0] | channels[1] | channels[2];
    return static_cast<double>(cv::countNonZero(any)) / (image.cols * image.rows);
}

TEST_P(CaptionOnFrame, StaysInsideTheFrameAndLeavesMostOfItFree) {
    const FrameCase& c = GetParam();
    const cv::Mat image = captioned(c);
    const int border = c.refused ? std::max(1, static_cast<int>(std::lround(6 * std::max(0.4, c.size.height / 1080.0)))) : 0;
    const double covered = coveredPart(image, border);
    EXPECT_GT(covered, 0.005) << c.size;  // a caption is there
    EXPECT_LT(covered, 0.5) << c.size;    // and the picture still shows
    // Nothing runs into the right and bottom edges: no text cut off there.
    const cv::Mat right = image(cv::Rect(image.cols - 1 - border, border, 1, image.rows - 2 * border));
    const cv::Mat bottom = image(cv::Rect(border, image.rows - 1 - border, image.cols - 2 * border, 1));
    EXPECT_EQ(cv::norm(right, cv::Mat(right.size(), right.type(), kGround), cv::NORM_INF), 0.0) << c.size;
    EXPECT_EQ(cv::norm(bottom, cv::Mat(bottom.size(), bottom.type(), kGround), cv::NORM_INF), 0.0) << c.size;
}

INSTANTIATE_TEST_SUITE_P(Sizes, CaptionOnFrame,
                         testing::Values(FrameCase{{160, 120}, false, false}, FrameCase{{160, 120}, true, true},
                                         FrameCase{{320, 240}, false, true}, FrameCase{{640, 360}, false, false},
                                         FrameCase{{1280, 720}, true, false}, FrameCase{{1920, 1080}, false, true}),
                         [](const testing::TestParamInfo<FrameCase>& info) {
                             return std::to_string(info.param.size.width) + "x" +
                                    std::to_string(info.param.size.height) + (info.param.marker ? "Marker" : "Ar") +
                                    (info.param.refused ? "Refused" : "");
                         });

TEST(CaptionOnFrame, ALargeFrameGetsTheWholeCaptionAtTheFramesScale) {
    // At 1080p the caption keeps its five lines and the legend its four: the
    // dark panels reach well down the frame's left side.
    const cv::Mat image = captioned(FrameCase{{1920, 1080}, false, false});
    const cv::Mat small = captioned(FrameCase{{160, 120}, false, false});
    EXPECT_GT(coveredPart(image, 0), coveredPart(small, 0) / 4.0);
    // The caption's panel: dark pixels at 100 pixels down, 20 in.
    EXPECT_LT(image.at<cv::Vec3b>(100, 20)[0], 100);
    EXPECT_LT(image.at<cv::Vec3b>(130, 20)[0], 100);
}

}  // namespace
