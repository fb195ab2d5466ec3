#pragma once

#include <string>

#include <opencv2/core.hpp>

namespace overlay {

/// Height (pixels) of the banner in a frame of the given height.
int securityBannerHeight(int frameHeight);

/// Prints the classification marking as a banner across the top and the
/// bottom of the frame: the text centred in white on a dark band, as
/// displays of classified video show it.
void drawSecurityBanner(cv::Mat& image, const std::string& marking);

}  // namespace overlay
