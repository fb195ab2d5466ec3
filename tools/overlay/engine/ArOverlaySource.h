#pragma once

#include <memory>
#include <string>

#include "overlay/engine/OverlaySource.h"
#include "qv_ar_engine/ArEngine.h"

namespace overlay {

/// The 2D AR engine in synchronous mode: frameProcess for the overlay, then
/// locateTargets for the image centre (a zero-size box) and the target boxes.
///
/// A frame that the pose check refuses still makes frameProcess return true,
/// but leaves the four collections as the host passed them. The engine tells
/// its host nothing else, so each collection is handed in holding one marker
/// entry (an entry the engine never produces in practice: one pixel at
/// (INT_MAX, -INT_MAX) alone in its polyline); a refused frame is one after
/// which all four still hold exactly that. An accepted frame replaces all four,
/// even with an empty dataset (four empty collections). The asynchronous mode
/// would say no more: its callback receives empty collections for a refused
/// frame, as it would for an accepted frame with nothing in view.
class ArOverlaySource : public OverlaySource {
public:
    /// Loads the engine, sets the zone widths (units of 1e-5 degrees) and,
    /// when targets are given, switches snapping on with them; starts the
    /// engine synchronously. Throws what create2dArEngine throws.
    ArOverlaySource(const std::string& dataset, const std::string& settings, int zoneWidthA, int zoneWidthB,
                    const qvar::TargetBoxes& targets);
    ~ArOverlaySource() override;

    FrameOverlay compute(cv::Mat& image, const qvar::TelemetryRecord& telemetry) override;
    bool setFrameTargets(const qvar::TargetBoxes& boxes) override;
    bool checksPose() const override { return true; }
    const char* name() const override { return "2D AR engine"; }

private:
    std::shared_ptr<qvar::ArEngine> engine_;
    qvar::TargetBoxes targets_;
    bool snapping_ = false;
    qvar::TelemetryFilters filters_;  // smoothed as the engine's frame intake does, for the refusal's reason
};

}  // namespace overlay
