#pragma once

#include <memory>
#include <string>

#include "overlay/engine/OverlaySource.h"
#include "qv_ar_engine/ArEngine.h"
#include "qv_ar_engine/ArEngineCompanion.h"

namespace overlay {

/// The 2D AR engine in synchronous mode: frameProcess for the overlay, then
/// locateTargets for the image centre (a zero-size box) and the target boxes.
///
/// Whether a frame got its overlay, and why not, comes from the engine's own
/// frame report (its companion's lastFrame): a frame the pose check refuses
/// has no overlay and its reason names the angle that failed.
class ArOverlaySource : public OverlaySource {
public:
    /// Loads the engine, sets the zone widths (units of 1e-5 degrees) and,
    /// when targets are given, switches snapping on with them; starts the
    /// engine synchronously. Throws what create2dArEngine throws.
    ArOverlaySource(const std::string& dataset, const qvar::CameraSettings& settings, int zoneWidthA, int zoneWidthB,
                    const qvar::TargetBoxes& targets);
    /// The same on the camera settings file at `settings`.
    ArOverlaySource(const std::string& dataset, const std::string& settings, int zoneWidthA, int zoneWidthB,
                    const qvar::TargetBoxes& targets);
    ~ArOverlaySource() override;

    FrameOverlay compute(cv::Mat& image, const qvar::TelemetryRecord& telemetry) override;
    bool setFrameTargets(const qvar::TargetBoxes& boxes) override;
    bool checksPose() const override { return true; }
    const char* name() const override { return "2D AR engine"; }

private:
    std::shared_ptr<qvar::ArEngine> engine_;
    qvar::ArEngineCompanion* companion_;  // the engine's frame reports; lives as long as engine_
    qvar::TargetBoxes targets_;
    bool snapping_ = false;
};

}  // namespace overlay
