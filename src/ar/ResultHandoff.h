#pragma once

#include <condition_variable>
#include <mutex>

#include "ar/InputFrame.h"
#include "qv_ar_engine/ArEngineCompanion.h"

namespace qvar {

/// Hands the result of one frame from the 2D AR engine's worker to a host
/// thread waiting in an asynchronous frameProcess. The host names the frame
/// it waits for, so that frames queued before it (with pushFrame) never
/// release it: it wakes when its own frame has been processed and learns
/// that frame's report (kAccepted: it got an overlay).
///
/// Thread-safety: reset and wait are the host's, publish the worker's;
/// resultMutex guards the awaited frame, `ready` and the report, and the
/// worker writes the calculator's results before it publishes, so a host
/// that has returned from wait reads them after they were written.
class ResultHandoff {
public:
    ResultHandoff() = default;
    ResultHandoff(const ResultHandoff&) = delete;
    ResultHandoff& operator=(const ResultHandoff&) = delete;

    /// Clears the ready flag and names the frame the host will wait for.
    /// Called after the frame was made and before it is queued: the frame is
    /// alive from here on, so no other frame published later can share its
    /// address.
    void reset(const InputFrame& awaited);
    /// Reports that `frame` has been processed (status kAccepted: it got an
    /// overlay) and wakes the waiting host if it is the awaited frame.
    void publish(const InputFrame& frame, const FrameReport& report);
    /// Blocks until the awaited frame has been published; returns its report.
    /// Writes "_ar_result_cond.wait!" before waiting and
    /// "_ar_result_cond.wait finish!" after.
    FrameReport wait();

private:
    // Guards awaited_, ready_ and report_.
    std::mutex resultMutex;
    // Signalled when the awaited frame has been published.
    std::condition_variable _ar_result_cond;
    const InputFrame* awaited_ = nullptr;
    bool ready_ = false;
    FrameReport report_;
};

}  // namespace qvar
