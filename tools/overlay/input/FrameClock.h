#pragma once

#include <cstddef>
#include <optional>
#include <vector>

namespace overlay {

/// The one clock of a video run: every frame gets a time (seconds from the
/// first frame) on the stream's own clock, and every packet written, video
/// and KLV, gets a strictly increasing time.
///
/// A frame without a time stamp is shown one frame duration after the one
/// before. A time that goes backwards, or jumps ahead by more than
/// kLargestStepFrames frame durations, is not the stream's clock but damage (a
/// flipped bit, two recordings joined, a sender that restarted): the frame
/// is then shown one frame duration after the one before, the clock goes on
/// from there, and the repair is counted. The output thus keeps the stream's
/// frame rate through any fault. Not thread-safe.
class FrameClock {
public:
    /// A jump ahead of more than this many frame durations is a fault.
    static constexpr double kLargestStepFrames = 5.0;
    /// Steps shorter than this part of a frame duration are a fault too:
    /// an output's frames cannot lie closer than its frame rate.
    static constexpr double kShortestStepFrames = 0.5;

    /// framesPerSecond > 0; klvStreams: the metadata streams whose packet
    /// times are kept increasing, each on its own.
    explicit FrameClock(double framesPerSecond, std::size_t klvStreams = 0);

    /// The output time (seconds, 0 for the first frame) of the next frame,
    /// whose stream time (seconds) is streamTime when it has one. skipped:
    /// frames of the stream left out just before it (by the run itself),
    /// whose time is neither a fault nor a loss.
    double frameTime(std::optional<double> streamTime, std::size_t skipped = 0);

    /// The output time (seconds) of a KLV packet of metadata stream `stream`
    /// going out with the frame placed last: its own stream time moved as
    /// that frame's was, when it has one, else the frame's; always later than
    /// the stream's packet before. Call after frameTime for its frame.
    double klvTime(std::size_t stream, std::optional<double> streamTime);

    /// Frames missing from the stream: the whole frame durations in the gaps
    /// between frames that are apart by more than one and a half frame
    /// durations but not so far as to be a fault, and not followed by a time
    /// that goes back (then the gap's time was damaged).
    std::size_t lost() const { return lost_; }
    /// Frames whose stream time was repaired (backwards, a jump, too close).
    std::size_t repaired() const { return repaired_; }
    /// Frames without a stream time.
    std::size_t untimed() const { return untimed_; }
    double frameDuration() const { return frameDuration_; }

private:
    double frameDuration_;
    // The last frame's output time and the offset that maps stream times
    // onto output times since the last repair.
    std::optional<double> lastOutput_;
    std::optional<double> offset_;
    std::optional<double> lastStream_;
    std::vector<std::optional<double>> lastKlv_;
    std::size_t repaired_ = 0;
    std::size_t untimed_ = 0;
    std::size_t lost_ = 0;
    std::size_t lastGap_ = 0;  // frames counted lost at the step before
};

}  // namespace overlay
