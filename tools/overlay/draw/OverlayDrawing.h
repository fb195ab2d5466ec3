#pragma once

// Drawing what the library computed onto a frame.

#include <cstddef>

#include <opencv2/core.hpp>

#include "overlay/engine/OverlaySource.h"
#include "overlay/input/TelemetryEncoding.h"

namespace overlay {

/// The colours of the overlay (blue, green, red).
namespace colours {
const cv::Scalar kLines(255, 220, 0);       ///< line strings and rings (2D engine), marker lines A: cyan
const cv::Scalar kLinesB(235, 235, 235);    ///< marker lines B (polygon rings): white
const cv::Scalar kPoints(40, 40, 255);      ///< point features and point markers: red
const cv::Scalar kZoneA(0, 200, 255);       ///< zone A rings: amber
const cv::Scalar kZoneB(230, 80, 230);      ///< zone B rings: magenta
const cv::Scalar kTargets(80, 230, 80);     ///< target boxes and snapped positions: green
const cv::Scalar kRefused(60, 60, 255);     ///< the pose check's refusal: red
}  // namespace colours

/// What the caption says about a frame.
struct Caption {
    std::size_t frameNumber;    ///< from 1
    std::size_t frameCount;
    const char* engine;         ///< the engine's name
    TelemetryValues telemetry;  ///< the frame's telemetry as recorded
};

class DrawingBands;

/// Below this many segments drawOverlay draws a frame segment by segment on
/// the calling thread: bands pay for copying their rows, and for drawing a
/// long line again in every band it crosses, and strokes hide one another,
/// only where there is much to draw (a town has a few hundred segments in
/// view, a city hundreds of thousands).
constexpr std::size_t kBandedSegments = 10000;

/// Draws zones, lines, points and targets, in that order, over the image.
/// Pixels outside the frame and invalid pixels (-2147483648, the library's
/// value for a position it cannot compute) are handled: polylines break at an
/// invalid vertex and are clipped to the frame.
///
/// By level of detail: pieces of polylines wholly outside the frame are
/// dropped before any per-segment work; a piece whose extent is at most a
/// pixel is one dot, drawn once per pixel and line set. At a town's
/// densities the pixels are those of every segment drawn.
///
/// A frame with many segments (kBandedSegments and more: lines piled up as
/// over a city) leaves out a stroke whose width lies under the widths of
/// strokes drawn after it (only a few pixels of anti-aliased fringe change);
/// with `bands` its zones, lines and points are drawn in horizontal bands on
/// the pool's threads, pixel for pixel as on one. A frame with fewer is drawn
/// segment by segment on the calling thread. The targets come last, on the
/// calling thread.
void drawOverlay(cv::Mat& image, const FrameOverlay& overlay, DrawingBands* bands = nullptr);

/// Draws the caption (top left: frame, attitudes, aircraft position, ground
/// position of the image centre, a refusal) and the colour legend (bottom
/// left). markerMode selects the legend of the marker engine.
void drawCaption(cv::Mat& image, const Caption& caption, const FrameOverlay& overlay, bool markerMode);

}  // namespace overlay
