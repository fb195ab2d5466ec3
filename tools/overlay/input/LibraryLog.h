#pragma once

#include <cstddef>
#include <string>

namespace overlay {

/// FFmpeg's own log lines, taken from the library instead of its raw
/// printing to standard error: each message at the level FFmpeg is set to
/// (quietLibraries: errors) is counted and made one line ("h264: error while
/// decoding MB 3 2"), so that a run reports them in its summary in the tool's
/// style. Process-wide, as FFmpeg's log is; thread-safe.
class LibraryLog {
public:
    /// Routes FFmpeg's log here (once per process; later calls do nothing).
    static void install();

    /// Messages taken since the process started.
    static std::size_t count();
    /// The first message taken since the process started, one line; empty
    /// when none.
    static std::string first();
    /// The latest message taken, one line; empty when none.
    static std::string last();
};

}  // namespace overlay
