/*
 * Wraps another overlay source and adds the ground points of a fixed pixel grid to each of its
 * frames. A second engine, the locator, finds them by locating zero-size target boxes, handed over
 * in the row-by-row order of viewerGridPixels. The wrapped engine computes first, and the time for
 * the grid is then added to its library time.
 */
#include "overlay/engine/ViewerGround.h"

#include <chrono>
#include <cmath>

namespace overlay {

std::vector<std::pair<int, int>> viewerGridPixels(int width, int height) {
    std::vector<std::pair<int, int>> pixels;
    pixels.reserve(static_cast<std::size_t>(kViewerGridColumns) * kViewerGridRows);
    for (int row = 0; row < kViewerGridRows; ++row) {
        for (int column = 0; column < kViewerGridColumns; ++column) {
            // Dividing by the count less one puts the outer grid lines on the edge pixels. For a
            // width of 1920, column 8 gives 8 * 1919 / 16 = 959.5, rounded to 960, and column 16
            // gives 1919.
            pixels.emplace_back(static_cast<int>(std::lround(static_cast<double>(column) * (width - 1) /
                                                             (kViewerGridColumns - 1))),
                                static_cast<int>(std::lround(static_cast<double>(row) * (height - 1) /
                                                             (kViewerGridRows - 1))));
        }
    }
    return pixels;
}

ViewerGroundSource::ViewerGroundSource(std::unique_ptr<OverlaySource> engine, const std::string& dataset,
                                       const qvar::CameraSettings& settings)
    : engine_(std::move(engine)), locator_(qvar::create2dArEngine(dataset, settings)) {}

FrameOverlay ViewerGroundSource::compute(cv::Mat& image, const qvar::TelemetryRecord& telemetry) {
    FrameOverlay overlay = engine_->compute(image, telemetry);
    const auto start = std::chrono::steady_clock::now();
    FrameGround ground;
    qvar::TargetBoxes boxes;
    for (const auto& [column, row] : viewerGridPixels(image.cols, image.rows)) boxes.emplace_back(column, row, 0, 0);
    for (const qvar::TargetLocation& location : locator_->locateTargets(boxes, image.cols, image.rows, telemetry)) {
        // A pixel without a finite position still gets its entry; leaving it out would shift the
        // grid points after it.
        const bool met = std::isfinite(location.position.x) && std::isfinite(location.position.y);
        ground.grid.push_back({location.position, met ? qvar::RayOutcome::kGround : qvar::RayOutcome::kNeverDescends,
                               false});
    }
    overlay.librarySeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    overlay.ground = std::move(ground);
    return overlay;
}

}  // namespace overlay
