#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include "ar/InputFrame.h"
#include "qv_ar_engine/Records.h"

namespace qvar {

/// The 2D AR engine's frame intake. For every frame the host offers it
/// decides whether the frame is taken (intake switch, decimation), converts
/// the frame's telemetry into a smoothed GeoInfo, pairs the frame with the
/// oldest record of a short telemetry delay line, and either queues the
/// resulting InputFrame for the engine's worker or hands it back to the
/// synchronous caller. Pixels are never touched.
///
/// Thread-safety: enable, disable, pushFrame and makeFrame are called from
/// the host's thread only; offered, decimation, enabled, depth, geoInfos and
/// filters belong to that thread and carry no lock. frames is shared with the
/// engine's worker and is touched only while queueMutex is held.
///
/// The members are public: the engine's worker loop waits on queueCondition
/// and takes the oldest frame from frames under queueMutex, and the engine
/// sets decimation and depth right after construction.
class FrameEngine {
public:
    /// Guards frames (and the owning engine's run flag).
    std::mutex queueMutex;
    /// Notified once per queued frame (and by the owning engine when it stops).
    std::condition_variable queueCondition;
    /// Frames waiting for the worker, oldest first; not bounded.
    std::deque<std::shared_ptr<InputFrame>> frames;

    /// Frames offered while intake was enabled (wraps to 0 after INT32_MAX).
    int32_t offered = 0;
    /// Only every decimation-th offered frame is taken; values below 2 take
    /// every frame.
    int32_t decimation = 5;
    /// Intake switch.
    bool enabled = false;
    /// Telemetry delay line length: a frame is made only when exactly depth
    /// records are buffered, so a frame carries the telemetry that arrived
    /// depth - 1 takes earlier. With depth below 1 no frame is ever made.
    int32_t depth = 0;
    /// The telemetry delay line, oldest first.
    std::deque<GeoInfo> geoInfos;
    /// The intake's smoothing filters: platform yaw, pitch, roll, gimbal yaw,
    /// gimbal pitch.
    TelemetryFilters filters;

    FrameEngine();
    FrameEngine(const FrameEngine&) = delete;
    FrameEngine& operator=(const FrameEngine&) = delete;

    /// Switches intake on; the count, delay line and queue keep their contents.
    void enable();
    /// Switches intake off; the count, delay line and queue keep their contents.
    void disable();

    /// Offers one frame for the worker. Returns true when the frame was taken
    /// and queued (one waiter on queueCondition is notified); false when
    /// intake is disabled, the frame is skipped by decimation, or the delay
    /// line is not yet full.
    bool pushFrame(void* data, int32_t width, int32_t height, const TelemetryRecord& telemetry);

    /// The same decision and pairing as pushFrame, without queuing: on true,
    /// frame holds the new InputFrame for the caller to process itself. On
    /// false, frame is left unchanged.
    bool makeFrame(void* data, int32_t width, int32_t height, const TelemetryRecord& telemetry,
                   std::shared_ptr<InputFrame>& frame);

private:
    // The shared intake decision: returns the new frame, or null on refusal.
    std::shared_ptr<InputFrame> take(void* data, int32_t width, int32_t height,
                                     const TelemetryRecord& telemetry);
};

}  // namespace qvar
