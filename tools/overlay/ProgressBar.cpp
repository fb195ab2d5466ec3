/*
 * Draws a text bar with frame count, speed and time left, computed from the start time and the
 * number of frames done. Updates are thinned out by time on a terminal and by tenths of the work
 * elsewhere.
 */
#include "overlay/ProgressBar.h"

#include <cmath>
#include <cstdio>
#include <string>

namespace overlay {
namespace {

constexpr int kBarWidth = 30;
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);

}  // namespace

// A total of 0 disables the bar, which keeps the divisions by total_ from dividing by zero.
ProgressBar::ProgressBar(std::ostream& out, std::size_t total, bool enabled, bool interactive)
    : out_(out),
      total_(total),
      enabled_(enabled && total > 0),
      interactive_(interactive),
      start_(std::chrono::steady_clock::now()),
      lastDraw_(start_) {}

void ProgressBar::update(std::size_t done) {
    if (!enabled_) return;
    const auto now = std::chrono::steady_clock::now();
    const double elapsed = std::chrono::duration<double>(now - start_).count();
    if (interactive_) {
        // The first and the last update are drawn regardless of the interval, so the bar ends on
        // the full count.
        if (done < total_ && drawn_ && now - lastDraw_ < kRedrawInterval) return;
        lastDraw_ = now;
        draw(done, elapsed);
        return;
    }
    // Rounds down: of 25 frames, frame 2 gives 0 and frame 3 gives 1, the first line. A total of 4
    // yields four lines, not ten.
    const std::size_t tenth = done * 10 / total_;
    if (tenth > lastTenth_) {
        lastTenth_ = tenth;
        draw(done, elapsed);
    }
}

void ProgressBar::finish() {
    if (enabled_ && interactive_ && drawn_) out_ << '\n' << std::flush;
    drawn_ = false;
}

void ProgressBar::draw(std::size_t done, double elapsedSeconds) {
    const double fraction = static_cast<double>(done) / static_cast<double>(total_);
    // Needs done <= total_, or the count of dots below would turn negative and become a huge size.
    const int filled = static_cast<int>(fraction * kBarWidth);
    const double framesPerSecond = elapsedSeconds > 0.0 ? static_cast<double>(done) / elapsedSeconds : 0.0;
    const double left = framesPerSecond > 0.0 ? static_cast<double>(total_ - done) / framesPerSecond : 0.0;

    char numbers[96];
    std::snprintf(numbers, sizeof numbers, " %zu/%zu frames  %.1f fps  %.0f s left", done, total_, framesPerSecond,
                  std::ceil(left));
    const std::string bar = "[" + std::string(static_cast<std::size_t>(filled), '#') +
                            std::string(static_cast<std::size_t>(kBarWidth - filled), '.') + "]";
    if (interactive_) {
        out_ << '\r' << bar << numbers << "\x1b[K" << std::flush;  // erase what is left of a longer line
    } else {
        out_ << bar << numbers << '\n' << std::flush;
    }
    drawn_ = true;
}

}  // namespace overlay
