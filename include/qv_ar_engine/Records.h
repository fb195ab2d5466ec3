#pragma once

// The records that cross the library boundary with every frame: the host's
// binary telemetry and its conversions (declared in Telemetry.h, which needs
// no OpenCV), and the overlay collections of the 2D AR engine.

#include <functional>
#include <vector>

#include <opencv2/core.hpp>

#include "qv_ar_engine/Export.h"
#include "qv_ar_engine/Telemetry.h"

namespace qvar {

/// Pixel positions of the 2D AR engine's overlay (column, row; may lie outside
/// the frame).
using PixelPoints = std::vector<cv::Point>;
/// Polylines and rings in pixels.
using PixelPolylines = std::vector<std::vector<cv::Point>>;
/// Target boxes in pixels, (x, y) the top-left corner.
using TargetBoxes = std::vector<cv::Rect>;

/// Invoked by the 2D AR engine's worker once per processed frame with the
/// frame's data pointer as the host passed it, the frame's (always empty)
/// image matrix, and copies of the points, lines, zone-A and zone-B collections.
using ResultCallback = std::function<void(void*& data, cv::Mat& image, PixelPoints& points,
                                          PixelPolylines& lines, PixelPolylines& zonesA,
                                          PixelPolylines& zonesB)>;

}  // namespace qvar
