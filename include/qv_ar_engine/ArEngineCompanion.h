#pragma once

// What a host can learn from a 2D AR engine beyond ArEngine's operations,
// without changing ArEngine itself: the engines that create2dArEngine makes
// also implement ArEngineCompanion, reached from the engine's pointer with
// arEngineCompanion. Operations for hosts that come later are added here, at
// the end of the class.

#include <cstddef>
#include <limits>
#include <vector>

#include "qv_ar_engine/ArEngine.h"
#include "qv_ar_engine/EngineConstants.h"
#include "qv_ar_engine/Export.h"

namespace qvar {

/// What became of one frame offered to a 2D AR engine.
enum class FrameStatus : int {
    /// No frame has been offered yet (on this thread's side, see lastFrame).
    kNoFrame = 0,
    /// Taken, and its pose passed the check: its overlay was computed and
    /// handed over (frameProcess filled the collections, the ResultCallback
    /// got them).
    kAccepted = 1,
    /// pushFrame queued it; the worker reports its fate to the
    /// ResultCallback, where lastFrame tells it.
    kQueued = 2,
    /// Refused: intake is disabled (before start, after stop).
    kNotStarted = 3,
    /// Refused: the call does not fit the mode the engine was started in (a
    /// synchronous frameProcess while the worker runs; pushFrame or an
    /// asynchronous frameProcess without a running worker; an asynchronous
    /// frameProcess from inside the ResultCallback).
    kWrongMode = 4,
    /// Refused: ArEngine::kFrameQueueCapacity frames already wait.
    kQueueFull = 5,
    /// Taken, no overlay: the off-nadir angle is not below
    /// kOffNadirLimitDegrees (or is not a number). Checked first.
    kOffNadir = 6,
    /// Taken, no overlay: the platform rolls beyond kRollLimitDegrees while
    /// the gimbal's yaw is within kGimbalYawLimitDegrees.
    kBanked = 7,
    /// Taken and computed as an accepted frame (the call's collections hold
    /// the overlay as always), but the camera lies below the elevation model
    /// it looks at, so that the overlay cannot be right. Reported only with
    /// an elevation model; pixel-to-ground gives no ground point for such a
    /// pose.
    kCameraBelowGround = 8,
    /// Taken, no overlay: the engine stopped while the frame still waited in
    /// the queue, which released it unprocessed.
    kReleasedUnprocessed = 9,
    /// Taken, no overlay: processing failed on the worker (no memory left,
    /// for instance); the failure was written as a diagnostic line.
    kFailed = 10,
};

/// The status's name in lower case words ("accepted", "not started", "queue
/// full", "off nadir", "banked", ...), for a host's messages; "unknown" for
/// a value outside the enumeration.
QVAR_EXPORT const char* frameStatusName(FrameStatus status);

/// One frame's status and the angles of its pose check.
struct FrameReport {
    FrameStatus status = FrameStatus::kNoFrame;
    /// The pose check's angles (degrees), as the engine compared them: the
    /// camera's off-nadir angle, the platform's smoothed roll and the
    /// gimbal's smoothed yaw (signed; the check compares their absolute
    /// values). Not-a-number for a frame that did not reach the check.
    double offNadirAngle = std::numeric_limits<double>::quiet_NaN();
    double roll = std::numeric_limits<double>::quiet_NaN();
    double gimbalYaw = std::numeric_limits<double>::quiet_NaN();
};

/// The features of one frame that lie in view, with their pixels: what
/// ArEngineCompanion::computeVisible returns. Every list is in increasing
/// order of the indices, and entry k of a pixel list belongs to entry k of
/// its index list.
struct VisibleOverlay {
    /// Positions in frameProcess's points collection (the dataset's point
    /// features, in dataset order) and their pixels.
    std::vector<std::size_t> pointIndices;
    PixelPoints points;
    /// Positions in frameProcess's lines collection (the dataset's line
    /// strings and polygon rings, in dataset order) and their pixels.
    std::vector<std::size_t> lineIndices;
    PixelPolylines lines;
    /// For each outline ring of a zone A buffer in view: the position in
    /// frameProcess's lines collection of the line the buffer surrounds (a
    /// buffer of several rings repeats it, its rings in the order
    /// frameProcess gives them), and the ring's pixels.
    std::vector<std::size_t> zoneLinesA;
    PixelPolylines zonesA;
    /// The same for zone B.
    std::vector<std::size_t> zoneLinesB;
    PixelPolylines zonesB;
};

/// The host's side of a 2D AR engine, beside its ArEngine interface.
///
/// Thread-safety: lastFrame may be called from any thread at any time while
/// the engine lives. computeVisible is called from the host's thread, one
/// call at a time per engine, like ArEngine's operations, and never at the
/// same time as them.
class QVAR_EXPORT ArEngineCompanion {
public:
    ArEngineCompanion() = default;
    ArEngineCompanion(const ArEngineCompanion&) = delete;
    ArEngineCompanion& operator=(const ArEngineCompanion&) = delete;

    /// The last frame's report. Inside the ResultCallback (on the worker):
    /// the frame the callback reports. On any other thread: the frame of the
    /// host's last frameProcess or pushFrame call, refused or taken: after a
    /// synchronous or an asynchronous frameProcess its final status, after a
    /// pushFrame kQueued or the refusal.
    virtual FrameReport lastFrame() const = 0;

    /// Processes one frame as a synchronous frameProcess does (the same
    /// intake, telemetry smoothing and pose check), but projects only the
    /// features whose extent meets the ground that the frame can show, so
    /// that its cost follows what is in view rather than the whole dataset.
    /// Every feature that frameProcess would give a pixel inside the width x
    /// height frame is among them, and every returned feature has exactly
    /// the pixels frameProcess gives it (target snapping aside: this call
    /// never snaps). A few features just outside the frame may come too. On
    /// the curved Earth (an elevation model, or the settings' Earth model)
    /// the search is not narrowed yet: every feature comes, as frameProcess
    /// gives it, with zones built for every line at the first call.
    /// Zones are those of the last setZoneWidths call whose widths sum to
    /// more than 0 (none before one), built for the lines in view as they
    /// come into view and released again once many lie out of view; the
    /// call does not read the zones setZoneWidths built for frameProcess.
    /// Writes no diagnostic line.
    /// Returns false, leaving `overlay` untouched, when the frame is refused:
    /// intake disabled, or the worker running (the engine was started
    /// asynchronously); true when taken, with `overlay` replaced if the pose
    /// passed the check and left as passed otherwise. lastFrame tells which,
    /// as for frameProcess (kCameraBelowGround included: such a frame's
    /// overlay is computed, as frameProcess computes it). Host thread, with the engine started
    /// synchronously.
    virtual bool computeVisible(int width, int height, const TelemetryRecord& telemetry,
                                VisibleOverlay& overlay) = 0;

    /// locateTargets for `boxes` and, in the same call, the ground positions
    /// of the `pixels` (image coordinates, as a box's top left corner) without
    /// their zones: the telemetry smoothing of pixel to ground advances once,
    /// as for one locateTargets call, and entry k of `pixelPositions`
    /// (replaced, one entry per pixel) is the position that locateTargets
    /// gives the zero-size box at pixels[k] when it comes in that one call
    /// with the boxes (not-a-number where its ray meets no ground). Returns
    /// what that locateTargets call returns for `boxes`. For a host that
    /// needs the ground under some pixels besides its boxes' zones, without
    /// paying for a zone test of each. Host thread, like locateTargets.
    virtual std::vector<TargetLocation> locateTargetsAndPixels(const TargetBoxes& boxes,
                                                               const std::vector<cv::Point>& pixels, int width,
                                                               int height, const TelemetryRecord& telemetry,
                                                               std::vector<Vertex3>& pixelPositions) = 0;

protected:
    /// An engine is released through its ArEngine pointer, never through
    /// this one.
    virtual ~ArEngineCompanion() = default;
};

/// The companion of `engine`: non-null for an engine that create2dArEngine
/// made (valid as long as the engine lives), null for null and for any other
/// implementation of ArEngine.
QVAR_EXPORT ArEngineCompanion* arEngineCompanion(ArEngine* engine);

}  // namespace qvar
