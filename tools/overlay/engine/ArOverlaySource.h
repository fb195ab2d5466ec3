#pragma once

#include <memory>
#include <string>
#include <vector>

#include "overlay/engine/OverlaySource.h"
#include "qv_ar_engine/ArEngine.h"
#include "qv_ar_engine/ArEngineCompanion.h"

namespace overlay {

/// Sets each target's `snapped`: whether a point or a line vertex of the
/// overlay (points and lines) lies exactly on its snap point.
void markSnappedTargets(FrameOverlay& overlay);

/// The 2D AR engine in synchronous mode: the overlay of the features in view
/// (the companion's computeVisible), then one call that locates the target
/// boxes (with their zones) and the ground under their centres and the
/// frame's corners (the companion's locateTargetsAndPixels).
/// The overlay's image centre is left unknown: the pipeline takes it from
/// the frame's footprint.
///
/// Two kinds of run take the whole dataset's frameProcess instead: a run
/// that snaps onto targets (snapping reads the whole dataset: a line out of
/// view whose vertex lies near a target is moved onto it) and a run that
/// records every feature's pixels (`everyFeature`, for the results file).
/// Either way the features in the frame get the same pixels, and standard
/// output gets frameProcess's lines for every frame.
///
/// Whether a frame got its overlay, and why not, comes from the engine's own
/// frame report (its companion's lastFrame): a frame the pose check refuses
/// has no overlay and its reason names the angle that failed.
class ArOverlaySource : public OverlaySource {
public:
    /// Loads the engine, sets the zone widths (units of 1e-5 degrees) and,
    /// when targets are given, switches snapping on with them; starts the
    /// engine synchronously. With `everyFeature` every frame's overlay holds
    /// every feature of the dataset, in dataset order, as frameProcess gives
    /// it; otherwise only those in view. Throws what create2dArEngine throws.
    ArOverlaySource(const std::string& dataset, const qvar::CameraSettings& settings, int zoneWidthA, int zoneWidthB,
                    const qvar::TargetBoxes& targets, bool everyFeature = false);
    /// The same on the camera settings file at `settings`.
    ArOverlaySource(const std::string& dataset, const std::string& settings, int zoneWidthA, int zoneWidthB,
                    const qvar::TargetBoxes& targets, bool everyFeature = false);
    ~ArOverlaySource() override;

    FrameOverlay compute(cv::Mat& image, const qvar::TelemetryRecord& telemetry) override;
    bool setFrameTargets(const qvar::TargetBoxes& boxes) override;
    bool checksPose() const override { return true; }
    const char* name() const override { return "2D AR engine"; }

private:
    // The frame's overlay through frameProcess or computeVisible; whether the
    // engine took the frame.
    bool process(cv::Mat& image, const qvar::TelemetryRecord& telemetry, FrameOverlay& overlay);

    std::shared_ptr<qvar::ArEngine> engine_;
    qvar::ArEngineCompanion* companion_;  // the engine's frame reports; lives as long as engine_
    qvar::TargetBoxes targets_;
    bool snapping_ = false;
    bool everyFeature_ = false;
    qvar::VisibleOverlay visible_;  // computeVisible's lists, reused from frame to frame
    std::vector<cv::Point> pixels_;        // the pixels located beside the boxes, and
    std::vector<qvar::Vertex3> positions_;  // their ground positions, reused likewise
};

}  // namespace overlay
