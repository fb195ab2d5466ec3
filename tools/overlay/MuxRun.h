#pragma once

// The multiplexer run: a video and its telemetry from beside it into an MPEG
// transport stream with a synchronous MISB ST 0601 KLV stream.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "overlay/OverlayOptions.h"
#include "overlay/input/TelemetryFrame.h"
#include "qv_ar_engine/GroundFootprint.h"

namespace overlay {

/// The local set of one frame: the record's items (heading, attitude,
/// position, altitude, fields of view, gimbal angles, the ground height as the
/// frame centre's elevation), the precision time stamp, the frame centre and
/// the four corner points of the frame's footprint (those where its rays meet
/// the ground), encoded with its checksum.
std::vector<std::uint8_t> muxedLocalSet(const TelemetryFrame& frame, cv::Size size, std::uint64_t timestamp,
                                        const qvar::FrameFootprint& footprint);

struct MuxSummary {
    std::string output;
    std::string telemetrySource;
    std::size_t frames = 0;            ///< video frames copied
    std::size_t klvPackets = 0;        ///< KLV packets written, one per frame with telemetry
    std::size_t withoutTelemetry = 0;  ///< frames the telemetry has no record for
    double videoSeconds = 0.0;
    double wallSeconds = 0.0;
};

/// Writes options.mux from options.video and the telemetry beside it
/// (options.telemetry, or the video's own subtitle stream). The video stream
/// is copied as it is; nothing is written on failure. Throws InputError for
/// bad input (naming the file) and std::runtime_error for other failures.
MuxSummary runMux(const OverlayOptions& options);

std::vector<std::string> describeMuxSummary(const MuxSummary& summary);

}  // namespace overlay
