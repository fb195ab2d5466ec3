#pragma once

// A video's own stream copied, packet for packet (no re-encoding), into an
// MPEG transport stream beside a synchronous KLV metadata stream made for it.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace overlay {

struct KlvMuxCounts {
    std::size_t videoPackets = 0;
    std::size_t klvPackets = 0;
    double seconds = 0.0;  ///< of video muxed: the last frame's time plus one frame
};

/// The KLV packet (a whole local set) of the frame shown at `seconds` from
/// the video's first frame, the `frame`th in presentation order; empty for
/// none.
using KlvForFrame = std::function<std::vector<std::uint8_t>(std::size_t frame, double seconds)>;

/// Copies the video stream of `input` into the transport stream `output`
/// (written under `staged` and left there: the caller names it) and adds a
/// synchronous KLV stream (stream type 0x15, each packet in a metadata
/// access-unit cell) with one packet per video frame at the frame's own
/// presentation time. Throws std::runtime_error naming the file that cannot
/// be read or written.
KlvMuxCounts muxKlvStream(const std::string& input, const std::string& staged, const KlvForFrame& klvFor);

/// The presentation times (seconds, from the first frame's) of the video
/// frames of `input`, in presentation order, read from its packets without
/// decoding. Throws std::runtime_error naming the file.
std::vector<double> videoFrameTimes(const std::string& input);

}  // namespace overlay
