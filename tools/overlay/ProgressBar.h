#pragma once

#include <chrono>
#include <cstddef>
#include <ostream>

namespace overlay {

/// Rendering progress on the tool's message stream: frame count, frames per
/// second and the time left. On a terminal one line is redrawn in place;
/// otherwise (a log file) a line is written at every tenth of the work.
class ProgressBar {
public:
    ProgressBar(std::ostream& out, std::size_t total, bool enabled, bool interactive);

    /// done frames of total are finished.
    void update(std::size_t done);
    /// Ends the redrawn line.
    void finish();

private:
    void draw(std::size_t done, double elapsedSeconds);

    std::ostream& out_;
    std::size_t total_;
    bool enabled_;
    bool interactive_;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point lastDraw_;
    std::size_t lastTenth_ = 0;
    bool drawn_ = false;
};

}  // namespace overlay
