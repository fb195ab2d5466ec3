#include "toolkit/Util/DiagnosticLine.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <utility>

#include "qv_ar_engine/Diagnostics.h"

namespace toolkit {
namespace {

// The installed sink. Lines are written from every thread of the process,
// up to its very end (pool threads stop at exit), so the state is never
// destroyed.
struct SinkState {
    // Guards sink.
    std::mutex mutex;
    std::shared_ptr<const qvar::DiagnosticSink> sink;
    // Whether sink is set: the one check on every line without a sink.
    std::atomic<bool> installed{false};
};

SinkState& sinkState() {
    static SinkState* const state = new SinkState;
    return *state;
}

}  // namespace

bool sendToDiagnosticSink(std::string_view text) {
    SinkState& state = sinkState();
    if (!state.installed.load(std::memory_order_acquire)) {
        return false;
    }
    std::shared_ptr<const qvar::DiagnosticSink> sink;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        sink = state.sink;
    }
    if (!sink) {
        return false;
    }
    // Called without the lock, so that the sink may write, log or install
    // another sink without waiting for itself.
    try {
        (*sink)(text);
    } catch (...) {
    }
    return true;
}

bool diagnosticSinkInstalled() { return sinkState().installed.load(std::memory_order_acquire); }

}  // namespace toolkit

namespace qvar {

void setDiagnosticSink(DiagnosticSink sink) {
    std::shared_ptr<const DiagnosticSink> installed;
    if (sink) {
        installed = std::make_shared<const DiagnosticSink>(std::move(sink));
    }
    toolkit::SinkState& state = toolkit::sinkState();
    std::shared_ptr<const DiagnosticSink> previous;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        previous = std::move(state.sink);
        state.sink = std::move(installed);
        state.installed.store(state.sink != nullptr, std::memory_order_release);
    }
    // The previous sink is released here, outside the lock (its destructor
    // may be the host's code).
}

}  // namespace qvar
