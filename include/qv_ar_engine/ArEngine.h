#pragma once

// The 2D AR engine as a host sees it: the abstract interface and its factory.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "qv_ar_engine/CameraSettings.h"
#include "qv_ar_engine/Export.h"
#include "qv_ar_engine/Records.h"

namespace qvar {

/// Where one target box lies on the ground.
struct TargetLocation {
    /// Ground point of the box's top-left corner: x longitude (degrees), y
    /// latitude (degrees), z height (metres). Not-a-number when that corner's
    /// ray does not meet the ground.
    Vertex3 position;
    /// 0: the box's ground footprint touches no buffer zone; 1: it touches
    /// zone A; 2: it touches zone B (and not zone A).
    int32_t zone;
};

/// Projects the features of a vector dataset into video frames.
///
/// A host creates an engine with create2dArEngine, optionally configures it
/// (setResultCallback, setZoneWidths, setTargetSnapping, setTargets), calls
/// start once, then for every frame either frameProcess (with the mode given
/// to start) or, in asynchronous mode, pushFrame, and finally stop.
///
/// Thread-safety: every operation is called from the host's threads, one call
/// at a time per engine. In asynchronous mode the engine owns one worker thread
/// that processes queued frames in order and invokes the ResultCallback. The
/// callback may call stop, or release the last reference to the engine: on
/// the worker both only ask the worker to end, which it does once the
/// callback has returned.
/// Configuration calls take no lock: make them before start or between frames
/// while no frame is being processed. Engines are independent of each other.
///
/// After construction no operation throws for bad input; refusal is a false
/// result. Progress lines go to standard output, or to the host's diagnostic
/// sink once one is installed (Diagnostics.h).
///
/// The engines that create2dArEngine makes also implement ArEngineCompanion
/// (ArEngineCompanion.h, reached with arEngineCompanion): it tells, for the
/// last frame, whether it was refused, taken without an overlay (and why: the
/// pose check) or given one.
class QVAR_EXPORT ArEngine {
public:
    /// Largest number of frames queued for the worker, waiting to be
    /// processed; pushFrame and the asynchronous frameProcess refuse a frame
    /// beyond it.
    static constexpr int kFrameQueueCapacity = 256;

    ArEngine() = default;
    ArEngine(const ArEngine&) = delete;
    ArEngine& operator=(const ArEngine&) = delete;

    /// Stops the engine as stop does (ending and waiting for the worker), then
    /// releases everything it owns. Host thread, or the worker inside the
    /// ResultCallback: there it does not wait, and the worker ends on its own
    /// once the callback has returned, releasing what it still holds.
    virtual ~ArEngine() = default;

    /// Enables frame intake; with synchronous false also starts the worker
    /// thread (a start while the worker runs starts no second one). Frames
    /// offered before start are refused. Always returns true. Host thread.
    virtual bool start(bool synchronous) = 0;

    /// Does nothing and returns false, in every state. Host thread.
    virtual bool reserved() = 0;

    /// Disables frame intake; if a worker runs, ends it and waits for it.
    /// Frames still queued are released unprocessed: a later start never
    /// processes them. Always returns true; a second stop returns at once.
    /// Host thread, or the worker inside the ResultCallback, where it only
    /// asks the worker to end after the callback (a later stop or start on
    /// the host waits for that).
    virtual bool stop() = 0;

    /// Switches target snapping on or off. Between frames, host thread.
    virtual void setTargetSnapping(bool enabled) = 0;

    /// Stores the target boxes (pixels) applied to every following frame and
    /// returns true; returns false and keeps the previous boxes while
    /// snapping is off. Between frames, host thread.
    virtual bool setTargets(const TargetBoxes& boxes) = 0;

    /// Offers one frame (width x height pixels; data is only carried along and
    /// handed back to the ResultCallback; unused is not read) to the worker
    /// without waiting. Returns true if the frame was queued; false while
    /// intake is disabled, when no worker runs (the engine was started
    /// synchronously, or not at all), and while kFrameQueueCapacity frames
    /// already wait for the worker: such a refusal queues nothing and loses
    /// nothing already queued. Results arrive only through the
    /// ResultCallback. Asynchronous mode, one host thread at a time.
    virtual bool pushFrame(void* data, uint64_t unused, int width, int height,
                           const TelemetryRecord& telemetry) = 0;

    /// Processes one frame and returns its overlay. synchronous true: computes
    /// on the calling thread. synchronous false: queues the frame and blocks
    /// until the worker has handled this frame (frames queued before it with
    /// pushFrame are handled first and never release the call). Returns false,
    /// without touching the collections, when the frame is refused: intake
    /// disabled, a synchronous call while the worker runs, or an asynchronous
    /// call without a running worker, with a full queue (see pushFrame) or on
    /// the worker itself. Returns true when accepted; the four collections
    /// are then replaced by the frame's overlay if the camera pose passed the
    /// engine's checks (see EngineConstants.h) and are left as passed
    /// otherwise; ArEngineCompanion::lastFrame tells which. Host thread.
    virtual bool frameProcess(bool synchronous, void* data, uint64_t unused, int width, int height,
                              const TelemetryRecord& telemetry, PixelPoints& points,
                              PixelPolylines& lines, PixelPolylines& zonesA,
                              PixelPolylines& zonesB) = 0;

    /// Installs the callback the worker invokes once per processed frame,
    /// replacing any earlier one. Anything the callback throws is reported as
    /// one diagnostic line (a std::exception's message, otherwise
    /// "unknown exception") and the worker goes on with the next frame. The
    /// same holds for a failure while the worker processes a frame (no memory
    /// left, for instance): the frame then counts as without overlay. Before
    /// start or between frames, host thread.
    virtual void setResultCallback(ResultCallback callback) = 0;

    /// Stores both zone widths (units of 1e-5 of the dataset's coordinate
    /// unit, about a metre for degrees) and, if their sum is positive,
    /// rebuilds the buffer zones around the dataset's lines; a width of 0
    /// leaves its zone empty. With a sum of 0 or less the zones stay as they
    /// were. Always returns true. Between frames, host thread.
    /// While no worker runs, the rebuild of the whole dataset's zones waits
    /// for the first frame that needs them: the next synchronous frameProcess
    /// that computes an overlay, or start in asynchronous mode; until then
    /// locateTargets measures its boxes against the buffers of the lines near
    /// them, with the same zone codes. A host that draws through
    /// ArEngineCompanion::computeVisible alone never holds every zone.
    virtual bool setZoneWidths(int widthA, int widthB) = 0;

    /// Locates each box (pixels of a width x height frame taken with the given
    /// telemetry) on the ground: one record per box, in box order. Does not
    /// disturb frame processing. Host thread, between setZoneWidths calls.
    virtual std::vector<TargetLocation> locateTargets(const TargetBoxes& boxes, int width, int height,
                                                      const TelemetryRecord& telemetry) = 0;
};

/// Creates a 2D AR engine from a vector dataset (any name GDAL opens as a
/// vector dataset; layers in another coordinate system are transformed to
/// WGS 84 longitude/latitude, layers without one are taken as
/// longitude/latitude degrees) and a camera settings file (its format:
/// CameraSettings.h). The engine is fully loaded and does not yet accept
/// frames. Throws std::invalid_argument with GDAL's error number and message
/// when either file cannot be read.
QVAR_EXPORT std::shared_ptr<ArEngine> create2dArEngine(const std::string& vectorUrl,
                                                       const std::string& settingsFile);

/// The same with the camera described in memory: the engine behaves exactly
/// as one made from a settings file that gives these values. Throws
/// std::invalid_argument when the dataset or the elevation model the
/// settings name cannot be read.
QVAR_EXPORT std::shared_ptr<ArEngine> create2dArEngine(const std::string& vectorUrl,
                                                       const CameraSettings& settings);

}  // namespace qvar
