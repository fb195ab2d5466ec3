#pragma once

// The toolkit's two cheap clocks. A detached background thread, the stamp
// thread, refreshes them about every half millisecond:
//  - the wall clock: microseconds and milliseconds since 1970-01-01 00:00 UTC;
//  - the monotonic clock: starts at 0 and grows only by the stamp thread's
//    accepted steps (more than 0 and less than one second), so it never goes
//    back when the system time is set back, and ignores forward jumps of a
//    second or more.
// Reading either clock is one atomic load; the system time is read only by the
// stamp thread and by wallClock().

#include <atomic>
#include <cstdint>

namespace toolkit {

/// One set of clock values, each a 64-bit atomic written by the stamp thread
/// alone and read by any thread without a lock. No ordering between the four
/// values is kept: a reader may see the microseconds and milliseconds of
/// different passes.
struct ClockValues {
    std::atomic<uint64_t> wallMicroseconds{0};      ///< microseconds since 1970 (UTC)
    std::atomic<uint64_t> wallMilliseconds{0};      ///< wallMicroseconds / 1000
    std::atomic<uint64_t> monotonicMicroseconds{0}; ///< sum of the accepted steps
    std::atomic<uint64_t> monotonicMilliseconds{0}; ///< monotonicMicroseconds / 1000
};

/// Longest step (microseconds, exclusive) that the stamp thread adds to the
/// monotonic clock; longer steps and backward steps are reported and dropped.
constexpr int64_t kLongestStampStepUs = 1000000;

/// Pause of the stamp thread between two passes (microseconds).
constexpr int64_t kStampIntervalUs = 500;

/// One pass of the stamp thread over `clocks`: stores `nowUs` as the wall time
/// and, when the step `nowUs - previousUs` lies strictly between 0 and one
/// second, adds it to the monotonic clock. A nonzero step outside that range is
/// reported at Warn level as "Stamp expired is abnormal: <step>" and leaves the
/// monotonic clock unchanged. Both arguments are microseconds since 1970.
void stampPass(ClockValues &clocks, uint64_t previousUs, uint64_t nowUs);

/// Microseconds of the wall clock (`systemTime` true) or of the monotonic clock
/// (false), as last stored by the stamp thread. The first call of this or of
/// nowMilliseconds starts the stamp thread. Any thread.
uint64_t nowMicroseconds(bool systemTime);

/// Milliseconds of the wall clock (`systemTime` true) or of the monotonic clock
/// (false). The first call starts the stamp thread. Any thread.
uint64_t nowMilliseconds(bool systemTime);

/// Starts the stamp thread once per process (it is detached and runs until the
/// process ends) and returns true; later calls return true at once. Safe when
/// several threads arrive at once.
bool initMillisecondThread();

/// A wall-clock instant as whole seconds since 1970 (UTC) and the microseconds
/// within that second (0..999999). Unsigned, so the seconds last until 2106.
struct WallTime {
    uint32_t seconds = 0;
    uint32_t microseconds = 0;
};

/// The system time now, read at each call (not from the stamp thread).
WallTime wallClock();

/// The system time now in microseconds since 1970 (UTC), read at each call.
uint64_t systemMicroseconds();

} // namespace toolkit
