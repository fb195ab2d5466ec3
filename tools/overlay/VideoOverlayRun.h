#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "overlay/OverlayOptions.h"
#include "overlay/OverlayRun.h"

namespace overlay {

/// What a run on a video did, beyond what every run reports.
struct VideoOverlaySummary {
    OverlaySummary overlay;              ///< engine, frames written, drawn, refused, library time
    std::string output;                  ///< what was written (a video file, a folder, or both)
    std::optional<std::string> footprintFile;  ///< the footprint file written (overlay.footprints frames)
    std::size_t klvRead = 0;             ///< packets of the local-set KLV stream read
    std::size_t klvRejected = 0;         ///< of them refused (checksum, decoding)
    std::size_t withoutTelemetry = 0;    ///< frames passed through unannotated: no usable telemetry
    std::size_t dropped = 0;             ///< frames of a live stream dropped because the output fell behind
    bool stopped = false;                ///< a live stream ended by an interrupt, its output finished
    double decodeSeconds = 0.0;          ///< reading and decoding the video
    double librarySeconds = 0.0;         ///< the library's calls
    double drawingSeconds = 0.0;         ///< drawing overlay and caption
    double encodeSeconds = 0.0;          ///< encoding and writing (video or PNG)
    double wallSeconds = 0.0;            ///< the whole run
    /// Drawn frames whose telemetry carries its own frame centre (ST 0601
    /// tags 23 and 24) and whose centre the library located, and the
    /// horizontal distance (metres) between the two: sum and largest.
    std::size_t centresCompared = 0;
    double centreDistanceSum = 0.0;
    double centreDistanceMax = 0.0;
};

/// Overlays a video (file or live stream, OverlayOptions::video): its frames
/// are decoded on a reader thread with at most a few frames in flight, each
/// frame takes the telemetry of the video's KLV stream, goes through the
/// engine, gets the overlay drawn and is written to options.out: an .mp4
/// (H.264), a .ts (H.264 with the input's KLV carried along), or else a
/// folder of PNGs; with options.pngOut also PNGs there; with options.results
/// one JSON line per annotated frame (time from the first frame); with
/// options.footprints a footprint file (FootprintFile) with one feature per
/// annotated frame and its KLV time stamp; with options.elevation the library
/// reads the model, named in a copy of the settings (given or generated). An
/// existing output is refused unless options.overwrite. Frames without usable
/// telemetry pass through unannotated. A live stream never waits for a slow
/// output: a frame that finds the queue full pushes out the oldest, which is
/// counted as dropped. interrupted is polled between frames: a file run then
/// throws Interrupted and leaves nothing behind, a live run ends and finishes
/// its output. Throws InputError for bad input (naming the file) and
/// std::runtime_error for other failures; a failed run leaves no output.
VideoOverlaySummary renderVideoOverlay(const OverlayOptions& options, std::ostream& messages,
                                       bool progressIsInteractive, const std::function<bool()>& interrupted);

/// The summary's lines for the user.
std::vector<std::string> describeVideoSummary(const VideoOverlaySummary& summary);

}  // namespace overlay
