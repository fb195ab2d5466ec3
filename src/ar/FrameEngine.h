#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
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
/// The queue holds at most kQueueCapacity frames; an offer beyond that is
/// refused and loses nothing already queued. A closed queue refuses every
/// frame and gives up those it held; the worker's waitPop then returns null.
///
/// Thread-safety: pushFrame, queueFrame, makeFrame, push and the settings
/// are called from the host's thread only; the count, the delay line and the
/// filters belong to that thread and carry no lock. enable and disable may
/// also be called on the worker (a stop requested from inside the result
/// callback). The queue and its open state are shared with the worker and
/// touched only under queueMutex_; waitPop is the worker's.
class FrameEngine {
public:
    /// Largest number of frames waiting for the worker.
    static constexpr std::size_t kQueueCapacity = 256;

    FrameEngine();
    FrameEngine(const FrameEngine&) = delete;
    FrameEngine& operator=(const FrameEngine&) = delete;

    /// Switches intake on; the count, delay line and queue keep their contents.
    void enable();
    /// Switches intake off; the count, delay line and queue keep their contents.
    void disable();
    bool enabled() const { return enabled_.load(); }

    /// Frames offered while intake was enabled (wraps to 0 after INT32_MAX).
    int32_t offered() const { return offered_; }
    /// Only every decimation-th offered frame is taken; values below 2 take
    /// every frame.
    int32_t decimation() const { return decimation_; }
    void setDecimation(int32_t decimation) { decimation_ = decimation; }
    /// Telemetry delay line length: a frame is made only when exactly depth
    /// records are buffered, so a frame carries the telemetry that arrived
    /// depth - 1 takes earlier. With depth below 1 no frame is ever made.
    int32_t depth() const { return depth_; }
    void setDepth(int32_t depth) { depth_ = depth; }
    /// The telemetry delay line, oldest first.
    const std::deque<GeoInfo>& geoInfos() const { return geoInfos_; }
    /// The intake's smoothing filters: platform yaw, pitch, roll, gimbal yaw,
    /// gimbal pitch.
    const TelemetryFilters& filters() const { return filters_; }

    /// Offers one frame for the worker. Returns true when the frame was taken
    /// and queued (one waiter is woken); false when intake is disabled, the
    /// queue is closed or full, the frame is skipped by decimation, or the
    /// delay line is not yet full. A frame refused because intake is off or
    /// the queue cannot take it is neither counted nor converted.
    bool pushFrame(void* data, int32_t width, int32_t height, const TelemetryRecord& telemetry);

    /// pushFrame that hands back the queued frame (null when refused).
    std::shared_ptr<InputFrame> queueFrame(void* data, int32_t width, int32_t height,
                                           const TelemetryRecord& telemetry);

    /// The same decision and pairing as pushFrame, without queuing: on true,
    /// frame holds the new InputFrame for the caller to process itself. On
    /// false, frame is left unchanged.
    bool makeFrame(void* data, int32_t width, int32_t height, const TelemetryRecord& telemetry,
                   std::shared_ptr<InputFrame>& frame);

    /// Whether the queue is open and has room for one more frame.
    bool hasRoom() const;
    /// Appends a made frame at the back of the queue and wakes one waiter.
    /// Returns false, queuing nothing, when the queue is closed or full.
    bool push(std::shared_ptr<InputFrame> frame);
    /// Waits until a frame is queued or the queue is closed; returns the
    /// oldest frame, removed from the queue, or null once the queue is closed.
    std::shared_ptr<InputFrame> waitPop();
    /// Closes the queue: refuses every further frame, wakes every waiter and
    /// hands back the frames still queued, unprocessed, for the caller to
    /// release.
    std::deque<std::shared_ptr<InputFrame>> close();
    /// Opens the queue again, empty.
    void open();
    bool closed() const;
    /// Frames waiting for the worker.
    std::size_t queuedFrames() const;

private:
    friend struct FrameEngineTestAccess;

    // The shared intake decision: returns the new frame, or null on refusal.
    std::shared_ptr<InputFrame> take(void* data, int32_t width, int32_t height,
                                     const TelemetryRecord& telemetry);

    // Guards frames_ and closed_.
    mutable std::mutex queueMutex_;
    // Notified once per queued frame, and for every waiter when the queue
    // closes.
    std::condition_variable queueCondition_;
    // Frames waiting for the worker, oldest first; at most kQueueCapacity.
    std::deque<std::shared_ptr<InputFrame>> frames_;
    // No frame is taken and waitPop returns null. Open from the start, so
    // that a frame engine without a worker behaves as a plain queue.
    bool closed_ = false;

    int32_t offered_ = 0;
    int32_t decimation_ = 5;
    // Written by enable and disable, which a stop on the worker thread also
    // calls; read by the host's offers.
    std::atomic<bool> enabled_{false};
    int32_t depth_ = 0;
    std::deque<GeoInfo> geoInfos_;
    TelemetryFilters filters_;
};

}  // namespace qvar
