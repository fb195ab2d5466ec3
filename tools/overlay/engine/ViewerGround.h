#pragma once

// The ground that the map viewer shows of each frame: the frame's footprint
// and the ground points of a coarse grid of its pixels, from which the page
// finds the ground point of any pixel a user clicks.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "overlay/engine/OverlaySource.h"
#include "qv_ar_engine/ArEngine.h"

namespace overlay {

inline constexpr int kViewerGridColumns = 17;
inline constexpr int kViewerGridRows = 9;

/// The pixels (column, row; whole numbers) of the viewer's grid:
/// kViewerGridColumns x kViewerGridRows, evenly spaced from the first pixel
/// to the last and rounded to whole pixels, row by row (the page places them
/// the same way).
std::vector<std::pair<int, int>> viewerGridPixels(int width, int height);

/// An engine with the viewer's ground added to what it computes: the grid's
/// ground points (a 2D AR engine's locateTargets for zero-size boxes at the
/// grid's pixels, without zones, so that the grid costs no zone test), with
/// its own telemetry smoothing, advanced once per frame as the engine's is.
/// The frame's footprint is the pipeline's.
class ViewerGroundSource : public OverlaySource {
public:
    /// dataset and settings: what the engine was made from. Throws
    /// std::invalid_argument as the library's factory does.
    ViewerGroundSource(std::unique_ptr<OverlaySource> engine, const std::string& dataset,
                       const qvar::CameraSettings& settings);

    FrameOverlay compute(cv::Mat& image, const qvar::TelemetryRecord& telemetry) override;
    bool checksPose() const override { return engine_->checksPose(); }
    const char* name() const override { return engine_->name(); }

private:
    std::unique_ptr<OverlaySource> engine_;
    std::shared_ptr<qvar::ArEngine> locator_;
};

}  // namespace overlay
