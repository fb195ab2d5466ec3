#pragma once

// What the overlay's drawings share: sizes that scale with the frame, and a
// ground position written as the caption and the target labels write it.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "qv_ar_engine/Telemetry.h"

namespace overlay {

/// Sizes scale with the frame, so that a 720p and a 4K frame look alike.
struct DrawingMetrics {
    explicit DrawingMetrics(const cv::Mat& image) : scale(std::max(0.4, image.rows / 1080.0)) {}
    explicit DrawingMetrics(double scale) : scale(scale) {}
    /// A size given at 1080 rows, in whole pixels (at least one).
    int px(double size) const { return std::max(1, static_cast<int>(std::lround(size * scale))); }
    double scale;
};

/// One line of a text panel and its colour.
struct TextLine {
    std::string text;
    cv::Scalar colour;
};

/// How the caption's and the targets' text panels are laid out at metrics m:
/// lines of text over a translucent dark panel, padded on every side.
struct PanelLayout {
    explicit PanelLayout(const DrawingMetrics& m)
        : fontScale(0.62 * m.scale), thickness(m.px(1.4)), padding(m.px(10)), lineHeight(m.px(27)),
          baselineRaise(m.px(8)) {}
    static constexpr int kFont = cv::FONT_HERSHEY_SIMPLEX;
    /// The panel's share of the picture under it that is darkened away.
    static constexpr double kOpacity = 0.6;
    double fontScale;
    int thickness;
    int padding;
    int lineHeight;
    int baselineRaise;  ///< of a line's baseline above the bottom of its line height
    /// Line i's text origin in a panel whose box starts at `topLeft`.
    cv::Point origin(cv::Point topLeft, std::size_t i) const {
        return {topLeft.x + padding, topLeft.y + padding + static_cast<int>(i + 1) * lineHeight - baselineRaise};
    }
};

/// "47.269208 N  11.394403 E  80.0 m", or "not on the ground" for a position
/// with a not-a-number coordinate.
inline std::string geographicText(const qvar::Vertex3& position) {
    if (std::isnan(position.x) || std::isnan(position.y) || std::isnan(position.z)) return "not on the ground";
    char text[160];
    std::snprintf(text, sizeof text, "%.6f %c  %.6f %c  %.1f m", std::fabs(position.y), position.y < 0 ? 'S' : 'N',
                  std::fabs(position.x), position.x < 0 ? 'W' : 'E', position.z);
    return text;
}

}  // namespace overlay
