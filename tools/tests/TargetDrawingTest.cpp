#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "overlay/draw/OverlayDrawing.h"
#include "overlay/draw/TargetDrawing.h"

namespace overlay {
namespace {

// A picture with detail everywhere, so that the label's blending is seen
// against every kind of background.
cv::Mat texturedPicture(cv::Size size) {
    cv::Mat picture(size, CV_8UC3);
    cv::randu(picture, cv::Scalar::all(0), cv::Scalar::all(256));
    cv::GaussianBlur(picture, picture, cv::Size(0, 0), 1.5);
    return picture;
}

// The targets as they were drawn text line by text line with putText straight
// onto the darkened panel: the reference the cached rendering follows.
void drawTargetsDirectly(cv::Mat& image, const std::vector<TargetMark>& targets) {
    const double scale = std::max(0.4, image.rows / 1080.0);
    const auto px = [scale](double size) { return std::max(1, static_cast<int>(std::lround(size * scale))); };
    for (const TargetMark& target : targets) {
        cv::rectangle(image, target.box, colours::kTargets, px(2), cv::LINE_AA);
        if (target.snapped) cv::circle(image, target.snapPoint, px(9), colours::kTargets, px(3), cv::LINE_AA);
        std::vector<std::pair<std::string, cv::Scalar>> lines;
        if (target.id) {
            std::string name = "id " + std::to_string(*target.id);
            if (target.confidence) name += ", " + std::to_string(*target.confidence) + " %";
            lines.emplace_back(name, colours::kTargets);
        } else {
            char text[160];
            std::snprintf(text, sizeof text, "%.6f %c  %.6f %c  %.1f m", std::fabs(target.position.y),
                          target.position.y < 0 ? 'S' : 'N', std::fabs(target.position.x),
                          target.position.x < 0 ? 'W' : 'E', target.position.z);
            lines.emplace_back(text, colours::kTargets);
        }
        if (target.zone == 1) lines.emplace_back("touches zone A", colours::kZoneA);
        if (target.zone == 2) lines.emplace_back("touches zone B", colours::kZoneB);
        if (target.snapped) lines.emplace_back("snapped", colours::kTargets);
        const double fontScale = 0.62 * scale;
        const int thickness = px(1.4);
        const int padding = px(10);
        const int lineHeight = px(27);
        int width = 0;
        for (const auto& line : lines) {
            int baseline = 0;
            width = std::max(width, cv::getTextSize(line.first, cv::FONT_HERSHEY_SIMPLEX, fontScale, thickness,
                                                    &baseline).width);
        }
        const int height = static_cast<int>(lines.size()) * lineHeight + padding;
        cv::Rect box(target.box.x, target.box.y + target.box.height + px(4), width + 2 * padding, height + padding);
        box &= cv::Rect(0, 0, image.cols, image.rows);
        if (box.area() > 0) {
            cv::Mat region = image(box);
            region.convertTo(region, -1, 0.4, 0.0);
        }
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const cv::Point origin(box.x + padding, box.y + padding + static_cast<int>(i + 1) * lineHeight - px(8));
            cv::putText(image, lines[i].first, origin, cv::FONT_HERSHEY_SIMPLEX, fontScale, lines[i].second,
                        thickness, cv::LINE_AA);
        }
    }
}

std::vector<TargetMark> sampleTargets(cv::Size frame) {
    std::vector<TargetMark> targets;
    TargetMark detection;
    detection.box = cv::Rect(frame.width / 5, frame.height / 4, frame.width / 20, frame.height / 18);
    detection.id = 4711;
    detection.confidence = 87;
    detection.zone = 1;
    detection.snapped = true;
    detection.snapPoint = cv::Point(detection.box.x + detection.box.width / 2, detection.box.y);
    targets.push_back(detection);
    TargetMark typed;
    typed.box = cv::Rect(frame.width / 2, frame.height / 2, frame.width / 15, frame.height / 12);
    typed.position = {-11.393512, 47.268523, 80.0};
    typed.zone = 2;
    targets.push_back(typed);
    // A label that runs over the frame's right and bottom edges.
    TargetMark edge;
    edge.box = cv::Rect(frame.width - frame.width / 30, frame.height - frame.height / 12, 30, 20);
    edge.id = 3;
    targets.push_back(edge);
    // One that starts left of and above the frame.
    TargetMark outside;
    outside.box = cv::Rect(-40, -60, 50, 40);
    outside.id = 12;
    outside.confidence = 100;
    targets.push_back(outside);
    return targets;
}

class TargetLabels : public ::testing::TestWithParam<cv::Size> {};

TEST_P(TargetLabels, LookAsTextDrawnStraightOntoThePanel) {
    const cv::Size frame = GetParam();
    const std::vector<TargetMark> targets = sampleTargets(frame);
    const cv::Mat picture = texturedPicture(frame);
    cv::Mat cached = picture.clone();
    cv::Mat direct = picture.clone();
    drawTargets(cached, targets);
    drawTargetsDirectly(direct, targets);
    // The labels changed the picture...
    EXPECT_GT(cv::norm(cached, picture, cv::NORM_L1), 0.0);
    // ... where and as the direct drawing does: the text's coverage is laid
    // over the panel once where the strokes were laid one after the other,
    // so the anti-aliased edges (and most where strokes cross) round a few
    // levels apart, no more.
    cv::Mat difference;
    cv::absdiff(cached, direct, difference);
    double largest = 0.0;
    cv::minMaxLoc(difference.reshape(1), nullptr, &largest);
    EXPECT_LE(largest, 4.0);
    cv::Mat drawn;
    cv::absdiff(direct, picture, drawn);
    cv::Mat apart = difference.reshape(1) > 1;
    EXPECT_LT(cv::countNonZero(apart), cv::countNonZero(drawn.reshape(1)) / 50)
        << "values more than one level apart";
}

INSTANTIATE_TEST_SUITE_P(FrameSizes, TargetLabels,
                         ::testing::Values(cv::Size(640, 360), cv::Size(1280, 720), cv::Size(1920, 1080),
                                           cv::Size(3840, 2160)));

TEST(TargetLabels, DrawnAgainFromTheCacheGiveTheSamePixels) {
    const cv::Size frame(1280, 720);
    const std::vector<TargetMark> targets = sampleTargets(frame);
    const cv::Mat picture = texturedPicture(frame);
    cv::Mat first = picture.clone();
    drawTargets(first, targets);
    const std::size_t cached = cachedTargetLabels();
    EXPECT_GE(cached, 4u);  // the four labels' first lines at least
    cv::Mat second = picture.clone();
    drawTargets(second, targets);
    EXPECT_EQ(cachedTargetLabels(), cached);
    EXPECT_EQ(cv::norm(first, second, cv::NORM_INF), 0.0);
    // Another frame size renders its texts anew, at its own size.
    cv::Mat larger = texturedPicture(cv::Size(1920, 1080));
    drawTargets(larger, sampleTargets(larger.size()));
    cv::Mat again = picture.clone();
    drawTargets(again, targets);
    EXPECT_EQ(cv::norm(first, again, cv::NORM_INF), 0.0);
}

TEST(TargetLabels, ManyDifferentTextsKeepTheCacheBounded) {
    cv::Mat image = texturedPicture(cv::Size(1280, 720));
    TargetMark mark;
    mark.box = cv::Rect(100, 100, 40, 30);
    mark.confidence = 50;
    for (std::uint64_t id = 0; id < 3000; ++id) {
        mark.id = id;
        drawTargets(image, {mark});
        ASSERT_LE(cachedTargetLabels(), 512u);
    }
}

TEST(PanelDarkening, GivesConvertTosValuesForEveryByte) {
    // Every value in every channel, in a picture wide enough for OpenCV's
    // vector code, and a region of it with a row stride of its parent.
    cv::Mat picture(64, 768, CV_8UC3);
    for (int y = 0; y < picture.rows; ++y) {
        for (int x = 0; x < picture.cols * 3; ++x) picture.ptr<std::uint8_t>(y)[x] = static_cast<std::uint8_t>((x + 7 * y) % 256);
    }
    cv::Mat expected = picture.clone();
    expected.convertTo(expected, -1, 0.4, 0.0);
    cv::Mat darkened = picture.clone();
    darkenPanel(darkened);
    EXPECT_EQ(cv::norm(darkened, expected, cv::NORM_INF), 0.0);

    cv::Mat part = picture.clone();
    const cv::Rect inner(13, 5, 101, 17);
    darkenPanel(part(inner));
    cv::Mat partExpected = picture.clone();
    cv::Mat region = partExpected(inner);
    region.convertTo(region, -1, 0.4, 0.0);
    EXPECT_EQ(cv::norm(part, partExpected, cv::NORM_INF), 0.0);
}

}  // namespace
}  // namespace overlay
