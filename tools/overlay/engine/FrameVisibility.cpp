/*
 * Decides whether a computed overlay shows any point or line segment inside the frame, stopping at
 * the first hit. Points must lie in the range from 0 up to, but not including, the width and
 * height. Segments are clipped against the frame, so a line whose vertices all lie outside still
 * counts when it passes through.
 */
#include "overlay/engine/FrameVisibility.h"

#include <climits>

#include <opencv2/imgproc.hpp>

namespace overlay {
namespace {

constexpr int kInvalid = INT_MIN;  // the library's pixel for a position it cannot compute

bool valid(const cv::Point& p) { return p.x != kInvalid && p.y != kInvalid; }

bool inside(const cv::Point& p, cv::Size frame) {
    return valid(p) && p.x >= 0 && p.y >= 0 && p.x < frame.width && p.y < frame.height;
}

bool crosses(const qvar::PixelPolylines& lines, cv::Size frame) {
    for (const auto& line : lines) {
        // A line of one vertex has no segment for the loop below, so it is tested as a point.
        if (line.size() == 1 && inside(line[0], frame)) return true;
        for (std::size_t i = 1; i < line.size(); ++i) {
            if (!valid(line[i - 1]) || !valid(line[i])) continue;
            // In 64 bits: the library's pixels may lie far outside the frame.
            cv::Point2l a(line[i - 1].x, line[i - 1].y), b(line[i].x, line[i].y);
            if (cv::clipLine(cv::Size2l(frame.width, frame.height), a, b)) return true;
        }
    }
    return false;
}

}  // namespace

bool featureInView(const FrameOverlay& overlay, cv::Size frame) {
    for (const cv::Point& point : overlay.points) {
        if (inside(point, frame)) return true;
    }
    return crosses(overlay.lines, frame) || crosses(overlay.linesB, frame);
}

}  // namespace overlay
