#pragma once

// The text of a video file's own subtitle stream (an MP4's mov_text track, a
// Matroska SubRip track), as subtitle-file text, so that a drone's telemetry
// written there reads as its .SRT file beside the video would.

#include <optional>
#include <string>

namespace overlay {

/// The first text subtitle stream of the file at path as SubRip text: one
/// block per packet, numbered from 1, its time range the packet's presentation
/// time and duration counted from the video stream's first frame. Nothing
/// when the file cannot be opened, has no such stream or the stream is empty.
std::optional<std::string> readEmbeddedSubtitles(const std::string& path);

/// A time in seconds as SubRip writes it: "HH:MM:SS,mmm".
std::string subripTime(double seconds);

}  // namespace overlay
