#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "qv_ar_engine/GroundFootprint.h"
#include "qv_ar_engine/Records.h"

namespace overlay {

/// A ground position that is not known.
inline constexpr qvar::Vertex3 kNoPosition = {std::numeric_limits<double>::quiet_NaN(),
                                              std::numeric_limits<double>::quiet_NaN(),
                                              std::numeric_limits<double>::quiet_NaN()};

/// A target box and what the library made of it in one frame.
struct TargetMark {
    cv::Rect box;
    cv::Point snapPoint;     ///< middle of the box's top edge, where snapping moves geometry
    bool snapped = false;    ///< a point or line vertex of the frame lies on snapPoint
    int zone = 0;            ///< 0 none, 1 zone A, 2 zone B
    qvar::Vertex3 position = kNoPosition;        ///< ground point of the box's top-left corner
    qvar::Vertex3 centrePosition = kNoPosition;  ///< ground point of the box's centre
    std::optional<std::uint64_t> id;         ///< a detection's id from the video's KLV
    std::optional<int> confidence;           ///< a detection's confidence (percent)
};

/// What the library computed of a frame on the ground, for the map viewer
/// (its footprint is the pipeline's, PipelineFrame::footprint).
struct FrameGround {
    /// Ground points of the viewer's grid pixels (viewerGridPixels), row by
    /// row; outcome kGround where the pixel's ray met the ground.
    std::vector<qvar::GroundPoint> grid;
};

/// Everything the library computed for one frame, in pixels.
struct FrameOverlay {
    bool refused = false;          ///< the pose check refused the frame: no geometry
    std::string refusal;           ///< why, in words, when refused
    qvar::PixelPoints points;      ///< point features or point markers
    qvar::PixelPolylines lines;    ///< line strings and rings, or the marker lines A
    qvar::PixelPolylines linesB;   ///< the marker lines B (polygon rings)
    qvar::PixelPolylines zonesA;   ///< zone A outline rings
    qvar::PixelPolylines zonesB;   ///< zone B outline rings
    std::vector<TargetMark> targets;
    /// Ground position of the image centre, NaN when none: the pipeline sets
    /// it to the frame footprint's centre (the camera's optical axis).
    qvar::Vertex3 centre = kNoPosition;
    /// Ground positions of the corner pixels (top-left, top-right,
    /// bottom-right, bottom-left), NaN where none.
    std::array<qvar::Vertex3, 4> corners = {kNoPosition, kNoPosition, kNoPosition, kNoPosition};
    double librarySeconds = 0.0;   ///< time spent in the library's calls for this frame
    std::optional<FrameGround> ground;  ///< with a map viewer: the ground points of its grid
    std::string securityMarking;   ///< the classification marking the frame's KLV carries; empty: none
};

/// One of the library's engines, driven as a host drives it, one frame after
/// the other.
class OverlaySource {
public:
    virtual ~OverlaySource() = default;

    /// Hands one frame (its pixels and its telemetry) to the library and
    /// collects what the library returns.
    virtual FrameOverlay compute(cv::Mat& image, const qvar::TelemetryRecord& telemetry) = 0;

    /// Sets the target boxes of the following frames (snapping on); false
    /// when the engine does no snapping.
    virtual bool setFrameTargets(const qvar::TargetBoxes& /*boxes*/) { return false; }

    /// Whether the engine checks the camera pose (and may refuse frames).
    virtual bool checksPose() const = 0;

    /// The engine's name for messages and captions.
    virtual const char* name() const = 0;
};

}  // namespace overlay
