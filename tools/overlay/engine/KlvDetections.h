#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <opencv2/core.hpp>

#include "qv_ar_engine/KlvVmti.h"
#include "qv_ar_engine/Records.h"

namespace overlay {

/// One detection the video's KLV carries with a frame, placed in the frame.
struct KlvDetection {
    std::uint64_t id = 0;
    std::optional<int> confidence;                     ///< percent
    cv::Rect box;                                      ///< in the video frame's pixels
    std::optional<qvar::klv::VmtiLocation> reported;   ///< where the platform located it
};

/// The detections of a VMTI set that can be placed in a video frame of the
/// given size (boxes scaled from the set's frame size when it differs), in
/// the set's order; targets without a usable box are left out.
std::vector<KlvDetection> klvDetections(const qvar::klv::VmtiSet& set, cv::Size videoSize);

/// The boxes of the detections, in order, as the engine takes them.
qvar::TargetBoxes detectionBoxes(const std::vector<KlvDetection>& detections);

}  // namespace overlay
