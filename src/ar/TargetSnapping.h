#pragma once

// Pulls a frame's projected overlay onto image positions that the host
// designates with target boxes.

#include <ios>
#include <string>
#include <vector>

#include <Eigen/Core>

#include "motion/GeoCamera.h"
#include "qv_ar_engine/Records.h"
#include "spatial/BoxIndex.h"
#include "spatial/DirectGeoreference.h"

namespace qvar {

/// Largest ground distance between a target and a line vertex that is moved
/// onto the target (metres).
constexpr double kSnapVertexDistance = 200.0;
/// Largest image distance between a target and a point feature that is moved
/// onto the target (pixels).
constexpr double kSnapPointDistance = 250.0;
/// A line vertex is pulled onto an already snapped point feature only when it
/// lies farther than this from that point (pixels).
constexpr double kSnappedPointSeparation = 25.0;

/// Distance along a great circle of the sphere of radius 6378137 m between
/// a = (latitude (degrees), longitude (degrees)) and b = (latitude (degrees),
/// longitude (degrees)), in metres. Latitudes are clamped to [-90, 90];
/// longitudes may lie in any range.
double greatCircleDistance(const Eigen::Vector2d& a, const Eigen::Vector2d& b);

/// What one snapping run reads and corrects: the projection of one frame.
struct SnapFrame {
    const TargetBoxes& targets;                ///< target boxes (pixels)
    const Eigen::Matrix3d& calibration;        ///< the frame's image calibration
    const motion::GeoCamera& camera;           ///< updated with the frame's pose
    int frameWidth;                            ///< pixels
    int frameHeight;                           ///< pixels
    const std::vector<std::vector<Vertex3>>& lines;  ///< the dataset's line vertices
    /// Per projected line, where each of its output vertices came from.
    const std::vector<std::vector<spatial::VertexSource>>& lineSources;
    PixelPoints& pointPixels;                  ///< projected point features, corrected in place
    PixelPolylines& linePixels;                ///< projected lines, corrected in place
    /// The search extents of `lines` (ArContext::lineIndex), or null: then
    /// every line is searched. An index built over another number of lines
    /// than `lines` holds is not used.
    const spatial::BoxIndex* lineIndex = nullptr;
};

/// The ground point line's text as `"gp:" << ground` writes it on a stream
/// of `format` (its flags, precision, fill and locale): Eigen's layout, one
/// coefficient per line, right-aligned to a common width.
std::string groundPointText(const spatial::Points3& ground, const std::ios& format);

/// For each target: locates the middle of the box on the ground (writing the
/// ground point as a "gp:" line to standard output, which leaves the stream
/// in fixed notation with 16 decimals), moves the nearest vertex within
/// kSnapVertexDistance of every line onto the middle of the box's top edge,
/// and with it the nearest point feature within kSnapPointDistance. Only a
/// window of vertices around each line's first vertex near the frame is
/// searched. Always returns true.
bool snapTargets(const SnapFrame& frame);

}  // namespace qvar
