/*
 * Turns the targets of a VMTI set into pixel rectangles in the video frame, and reduces those to
 * the bare boxes that the engine takes. Both steps keep the order, so box i belongs to detection
 * i, but not to target i of the set once a target has been skipped.
 */
#include "overlay/engine/KlvDetections.h"

#include <cmath>

namespace overlay {

std::vector<KlvDetection> klvDetections(const qvar::klv::VmtiSet& set, cv::Size videoSize) {
    std::vector<KlvDetection> detections;
    for (const qvar::klv::VmtiTarget& target : set.targets) {
        const std::optional<qvar::klv::PixelBox> box =
            qvar::klv::vmtiTargetBox(target, set, videoSize.width, videoSize.height);
        if (!box) continue;
        // Pixel edges rounded to whole pixels; the box keeps its far edges.
        const int left = static_cast<int>(std::lround(box->left));
        const int top = static_cast<int>(std::lround(box->top));
        const int right = static_cast<int>(std::lround(box->right));
        const int bottom = static_cast<int>(std::lround(box->bottom));
        KlvDetection detection;
        detection.id = target.id;
        if (target.confidence) detection.confidence = *target.confidence;
        // The size comes from the rounded edges: 10.4 to 20.6 gives left 10, right 21 and width
        // 11. Reversed edges give 0 instead of a negative size.
        detection.box = cv::Rect(left, top, std::max(right - left, 0), std::max(bottom - top, 0));
        detection.reported = target.location;
        detections.push_back(detection);
    }
    return detections;
}

qvar::TargetBoxes detectionBoxes(const std::vector<KlvDetection>& detections) {
    qvar::TargetBoxes boxes;
    boxes.reserve(detections.size());
    for (const KlvDetection& detection : detections) boxes.push_back(detection.box);
    return boxes;
}

}  // namespace overlay
