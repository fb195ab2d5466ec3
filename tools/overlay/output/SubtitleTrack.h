#pragma once

// A video file copied, without re-encoding, into an MP4 that also carries a
// text subtitle track (mov_text), as a drone writes its telemetry beside the
// picture.

#include <string>
#include <vector>

namespace overlay {

/// One subtitle: its text and its time range in seconds from the video's
/// first frame.
struct SubtitleCue {
    double start;
    double end;
    std::string text;
};

/// Copies the video stream of `input` into the MP4 file `output` and adds a
/// mov_text subtitle track of the cues (in order of start). Throws
/// std::runtime_error naming the file when either cannot be used.
void writeVideoWithSubtitles(const std::string& input, const std::vector<SubtitleCue>& cues,
                             const std::string& output);

}  // namespace overlay
