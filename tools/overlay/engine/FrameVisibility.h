#pragma once

#include <opencv2/core.hpp>

#include "overlay/engine/OverlaySource.h"

namespace overlay {

/// Whether any of the dataset's features shows in a frame of the given size:
/// a point inside it, or a segment of a line or ring (either list) that
/// crosses it. Zones and targets do not count; invalid pixels are skipped.
bool featureInView(const FrameOverlay& overlay, cv::Size frame);

}  // namespace overlay
