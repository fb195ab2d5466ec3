#pragma once

// The sample flight as a consumer drone records it: the sample video's
// picture in an MP4 without KLV, with the telemetry as a subtitle track in
// the drone's text format, and the same text as an .SRT file beside it.

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "overlay/input/TelemetryFrame.h"

namespace overlay {

/// The subtitle text of one frame's telemetry as a drone writes it: position
/// to 7 decimals, heights to 3, the gimbal's attitude relative to north and
/// level and the drone's own attitude to one decimal of a degree, the
/// 35 mm equivalent focal length (of the field of view and the frame's
/// aspect, width over height) to 2 decimals. withDroneAngles: also the
/// drone's yaw, pitch and roll.
std::string droneSubtitleText(const TelemetryValues& values, double frameAspect, std::size_t frame,
                              bool withDroneAngles);

/// The 35 mm equivalent focal length (millimetres) of a horizontal field of
/// view (degrees) for a frame of the given aspect (width over height).
double focalLengthFromHorizontalFieldOfView(double horizontalFieldOfView, double frameAspect);

/// Copies the video of `transportStream` (the sample video, one frame per row
/// of `flight` at framesPerSecond, its first `frames` rows; 0: every row) into the MP4 `mp4` with the flight as a
/// subtitle track, and writes the same subtitles as `srt`. Throws InputError
/// for a flight it cannot read, std::runtime_error when a file cannot be
/// written.
void writeDroneSample(const std::string& transportStream, const std::string& flight, double framesPerSecond,
                      cv::Size size, std::size_t frames, bool withDroneAngles, const std::string& mp4,
                      const std::string& srt);

}  // namespace overlay
