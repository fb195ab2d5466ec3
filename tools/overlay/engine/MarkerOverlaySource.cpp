/*
 * Runs the marker engine on one fixed set of marker lists. The constructor stores the lists and
 * creates the engine; each compute call hands both the frame's pixels and telemetry and the stored
 * lists to it, and returns the pixel geometry it fills in.
 */
#include "overlay/engine/MarkerOverlaySource.h"

#include <chrono>
#include <utility>

namespace overlay {

MarkerOverlaySource::MarkerOverlaySource(const std::string& dataset, const std::string& settings,
                                         double heightOffset)
    : MarkerOverlaySource(readMarkerLists(dataset, heightOffset, settings), qvar::readCameraSettings(settings)) {}

MarkerOverlaySource::MarkerOverlaySource(MarkerLists lists, const qvar::CameraSettings& settings)
    : lists_(std::move(lists)), engine_(qvmarker::createMarkerEngine(settings)) {}

FrameOverlay MarkerOverlaySource::compute(cv::Mat& image, const qvar::TelemetryRecord& telemetry) {
    FrameOverlay overlay;
    // The steady clock never runs backwards, so a change of the system time cannot distort the
    // duration.
    const auto start = std::chrono::steady_clock::now();
    engine_->computeMarkers(image.data, image.cols, image.rows, telemetry, lists_.points, lists_.linesA,
                            lists_.linesB, overlay.points, overlay.lines, overlay.linesB);
    overlay.librarySeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return overlay;
}

}  // namespace overlay
