/*
 * Matches frames by address under one mutex: reset arms the wait, the matching publish stores the
 * report, and wait returns a copy.
 */
#include "ar/ResultHandoff.h"

#include "toolkit/Util/DiagnosticLine.h"

namespace qvar {

void ResultHandoff::reset(const InputFrame& awaited) {
    std::lock_guard<std::mutex> lock(resultMutex);
    awaited_ = &awaited;
    ready_ = false;
    report_ = FrameReport();
}

void ResultHandoff::publish(const InputFrame& frame, const FrameReport& report) {
    {
        std::lock_guard<std::mutex> lock(resultMutex);
        if (&frame != awaited_) {
            return;
        }
        // Disarmed so that a later frame allocated at the same address cannot replace this report.
        awaited_ = nullptr;
        report_ = report;
        ready_ = true;
    }
    _ar_result_cond.notify_one();
}

FrameReport ResultHandoff::wait() {
    std::unique_lock<std::mutex> lock(resultMutex);
    toolkit::writeDiagnosticLine("_ar_result_cond.wait!");
    // The predicate returns at once when publish ran first, and absorbs spurious wakeups.
    _ar_result_cond.wait(lock, [this] { return ready_; });
    toolkit::writeDiagnosticLine("_ar_result_cond.wait finish!");
    return report_;
}

}  // namespace qvar
