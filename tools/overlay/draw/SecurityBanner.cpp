/*
 * Paints a filled strip across the top and the bottom of the frame, in place, with the same
 * marking centred in both.
 */
#include "overlay/draw/SecurityBanner.h"

#include <algorithm>

#include <opencv2/imgproc.hpp>

namespace overlay {
namespace {

constexpr int kMinimumBannerHeight = 12;
constexpr double kBannerShare = 0.045;  // of the frame's height
const cv::Scalar kBannerBackground(30, 30, 30);
const cv::Scalar kBannerText(255, 255, 255);

void band(cv::Mat& image, int top, int height, const std::string& marking) {
    const cv::Rect area(0, top, image.cols, height);
    cv::rectangle(image, area, kBannerBackground, cv::FILLED);
    const int font = cv::FONT_HERSHEY_SIMPLEX;
    const int thickness = std::max(1, height / 14);
    double scale = cv::getFontScaleFromHeight(font, std::max(1, height * 6 / 10), thickness);
    int baseline = 0;
    cv::Size text = cv::getTextSize(marking, font, scale, thickness, &baseline);
    // Too wide a marking is shrunk to leave 4 pixels, then measured again for the centring below.
    if (text.width > image.cols - 4 && text.width > 0) {
        scale *= static_cast<double>(image.cols - 4) / text.width;
        text = cv::getTextSize(marking, font, scale, thickness, &baseline);
    }
    // The origin is the text's baseline: 28 rows of text in a strip of 48 put it at row 38, with
    // 10 rows free above and below.
    const cv::Point origin((image.cols - text.width) / 2, top + (height + text.height) / 2);
    cv::putText(image, marking, origin, font, scale, kBannerText, thickness, cv::LINE_AA);
}

}  // namespace

int securityBannerHeight(int frameHeight) {
    // 1080 rows give 48 (48.6 cut off); up to 288 rows the minimum holds.
    return std::max(kMinimumBannerHeight, static_cast<int>(frameHeight * kBannerShare));
}

void drawSecurityBanner(cv::Mat& image, const std::string& marking) {
    if (marking.empty() || image.empty()) return;
    // Capped at half the frame so the strips cannot overlap: 20 rows give 10, not 12.
    const int height = std::min(securityBannerHeight(image.rows), image.rows / 2);
    band(image, 0, height, marking);
    band(image, image.rows - height, height, marking);
}

}  // namespace overlay
