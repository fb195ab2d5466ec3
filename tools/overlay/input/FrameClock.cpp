#include "overlay/input/FrameClock.h"

#include <algorithm>
#include <cmath>

namespace overlay {
namespace {

// Apart from the frame before by at least this much (seconds), so that a
// muxer's time base of 90 kHz sees distinct, increasing times.
constexpr double kSmallestKlvStep = 1e-4;
// Frames apart by more than this many frame durations have frames missing
// between them.
constexpr double kMissingFrameSteps = 1.5;

}  // namespace

FrameClock::FrameClock(double framesPerSecond, std::size_t klvStreams)
    : frameDuration_(1.0 / framesPerSecond), lastKlv_(klvStreams) {}

double FrameClock::frameTime(std::optional<double> streamTime, std::size_t skipped) {
    if (!lastOutput_) {
        lastOutput_ = 0.0;
        if (streamTime) {
            offset_ = -*streamTime;
            lastStream_ = streamTime;
        } else {
            ++untimed_;
        }
        return *lastOutput_;
    }
    const double next = *lastOutput_ + frameDuration_ * static_cast<double>(skipped + 1);
    if (!streamTime) {
        ++untimed_;
        // The stream's times, when they come back, go on from here.
        offset_.reset();
        lastOutput_ = next;
        return next;
    }
    if (!offset_) {
        offset_ = next - *streamTime;
        lastStream_ = streamTime;
        lastOutput_ = next;
        return next;
    }
    const double step = *streamTime - *lastStream_;
    lastStream_ = streamTime;
    const double skippedSeconds = frameDuration_ * static_cast<double>(skipped);
    if (step < kShortestStepFrames * frameDuration_ + skippedSeconds ||
        step > kLargestStepFrames * frameDuration_ + skippedSeconds) {
        // A time that goes back right after a gap shows the gap's time was
        // the damaged one, not frames lost.
        if (step < 0.0) lost_ -= std::min(lost_, lastGap_);
        lastGap_ = 0;
        ++repaired_;
        offset_ = next - *streamTime;
        lastOutput_ = next;
        return next;
    }
    const double durations = (step - skippedSeconds) / frameDuration_;
    lastGap_ = durations > kMissingFrameSteps ? static_cast<std::size_t>(std::llround(durations)) - 1 : 0;
    lost_ += lastGap_;
    lastOutput_ = *streamTime + *offset_;
    return *lastOutput_;
}

double FrameClock::klvTime(std::size_t stream, std::optional<double> streamTime) {
    if (stream >= lastKlv_.size()) lastKlv_.resize(stream + 1);
    const double frame = lastOutput_.value_or(0.0);
    double time = frame;
    // A packet's own time counts when it lies near its frame; a packet far
    // from it carries a damaged time and goes with its frame.
    if (streamTime && offset_) {
        const double own = *streamTime + *offset_;
        if (own >= frame - kLargestStepFrames * frameDuration_ && own <= frame + frameDuration_) time = own;
    }
    std::optional<double>& last = lastKlv_[stream];
    if (last) time = std::max(time, *last + kSmallestKlvStep);
    time = std::max(time, 0.0);
    last = time;
    return time;
}

}  // namespace overlay
