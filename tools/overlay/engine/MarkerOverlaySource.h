#pragma once

#include <memory>
#include <string>

#include "overlay/engine/MarkerLists.h"
#include "overlay/engine/OverlaySource.h"
#include "qv_ar_engine/MarkerEngine.h"

namespace overlay {

/// The marker engine's synchronous path: computeMarkers on marker lists read
/// from a vector dataset. The image centre is the frame footprint's, which
/// the pipeline computes for either engine.
class MarkerOverlaySource : public OverlaySource {
public:
    /// Reads the marker lists (heights lifted by heightOffset metres) and
    /// creates the engine. Throws InputError for the dataset and what
    /// createMarkerEngine throws for the settings.
    MarkerOverlaySource(const std::string& dataset, const std::string& settings, double heightOffset);

    /// Takes marker lists read before (readDataset) and creates the engine.
    /// Throws what createMarkerEngine throws.
    MarkerOverlaySource(MarkerLists lists, const qvar::CameraSettings& settings);

    FrameOverlay compute(cv::Mat& image, const qvar::TelemetryRecord& telemetry) override;
    bool checksPose() const override { return false; }
    const char* name() const override { return "marker engine"; }

private:
    MarkerLists lists_;
    std::shared_ptr<qvmarker::MarkerEngine> engine_;
};

}  // namespace overlay
