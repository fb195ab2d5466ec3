#pragma once

#include <mutex>

#include "qv_ar_engine/ArEngineCompanion.h"

namespace qvar {

/// The reports a 2D AR engine keeps for ArEngineCompanion::lastFrame: the
/// frame of the last frameProcess or pushFrame call, and the frame the
/// worker handled last (the one its ResultCallback reports).
///
/// Thread-safety: every member may be called from any thread; mutex_ guards
/// both reports.
class FrameStatusBoard {
public:
    /// A report of `status` for a frame that did not reach the pose check.
    static FrameReport unchecked(FrameStatus status) {
        FrameReport report;
        report.status = status;
        return report;
    }

    void setCall(const FrameReport& report) {
        std::lock_guard<std::mutex> lock(mutex_);
        call_ = report;
    }
    FrameReport call() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return call_;
    }
    void setWorker(const FrameReport& report) {
        std::lock_guard<std::mutex> lock(mutex_);
        worker_ = report;
    }
    FrameReport worker() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return worker_;
    }

private:
    // Guards call_ and worker_.
    mutable std::mutex mutex_;
    FrameReport call_;
    FrameReport worker_;
};

}  // namespace qvar
