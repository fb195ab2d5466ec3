#pragma once

#include <functional>

namespace qvmarker {

/// Runs `step` once per process: concurrent first callers run it exactly once
/// and the others wait for it. If it throws, the exception reaches the caller
/// and the next call runs a step again.
void applyPoolSettingsOnce(const std::function<void()>& step);

/// The marker engine's settings of the library's pool of event-loop threads:
/// one poller per hardware thread, no processor binding. Only records them;
/// the pool is built at its first use.
void recordPoolSettings();

}  // namespace qvmarker
