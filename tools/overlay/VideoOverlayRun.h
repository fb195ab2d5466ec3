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
    std::size_t ellipsoidHeights = 0;    ///< drawn frames whose KLV ellipsoid heights became mean sea level ones
    bool ellipsoidKept = false;          ///< a frame kept KLV ellipsoid heights as they stand (no geoid grid)
    std::size_t withoutTelemetry = 0;    ///< frames passed through unannotated: no usable telemetry
    std::size_t dropped = 0;             ///< frames of a live stream dropped because the output fell behind
    std::size_t lostUpstream = 0;        ///< frames missing from the stream itself (gaps in its times)
    std::size_t damagedPackets = 0;      ///< video packets the decoder refused, skipped
    std::size_t libraryMessages = 0;     ///< FFmpeg's own error messages during the run
    std::string firstLibraryMessage;     ///< the first of them, one line
    std::size_t timesRepaired = 0;       ///< frames whose time went backwards or jumped, put back in step
    std::size_t untimedFrames = 0;       ///< frames without a time stamp, placed one frame after the one before
    std::size_t sensorChanges = 0;       ///< changes of the field of view's aspect that brought a new engine
    std::size_t klvStreamsCarried = 0;   ///< KLV streams carried into a transport stream output
    std::string telemetrySource;         ///< which telemetry the frames took: its summary line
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
    /// Detections whose location the platform reports, and how far (metres)
    /// the library's lies from it on average and at most.
    std::size_t detectionsCompared = 0;
    double detectionDistanceSum = 0.0;
    double detectionDistanceMax = 0.0;
    /// Corner points the sensor reports, and how far (metres) the library's
    /// lie from them on average and at most.
    std::size_t cornersCompared = 0;
    double cornerDistanceSum = 0.0;
    double cornerDistanceMax = 0.0;
    double centreDistanceSum = 0.0;
    double centreDistanceMax = 0.0;
};

/// Overlays a video (file or live stream, OverlayOptions::video): its frames
/// are decoded on a reader thread (VideoFrameReader), each
/// frame takes the telemetry of the video's KLV stream, goes through the
/// engine, gets the overlay drawn and is written to options.out: an .mp4
/// (H.264), a .ts (H.264 with the input's KLV carried along), or else a
/// folder of PNGs; with options.pngOut also PNGs there; with options.results
/// one JSON line per annotated frame (time from the first frame); with
/// options.footprints a footprint file (FootprintFile) with one feature per
/// annotated frame and its KLV time stamp; with options.elevation the library
/// reads the model, named in a copy of the settings (given or generated). An
/// existing output is refused unless options.overwrite. Frames without usable
/// telemetry pass through unannotated. Every frame and KLV packet written
/// gets its time from one clock (FrameClock): times that go backwards or
/// jump are repaired and counted. Video packets the decoder refuses are
/// skipped and counted (options.strict: an error). Without settings, the
/// generated ones follow the telemetry's field of view: a change of its
/// aspect by more than kSensorChangeRatio brings a new engine (another
/// sensor). A live stream never waits for a slow output: a frame that finds
/// the queue full pushes out the oldest, which is counted as dropped.
/// interrupted is polled while the input opens and between frames: a file
/// run (or a live stream still opening) then
/// throws Interrupted and leaves nothing behind, a live run ends and finishes
/// its output. Throws InputError for bad input (naming the file) and
/// std::runtime_error for other failures; a failed run leaves no output.
/// A change of the telemetry's field of view aspect (horizontal to vertical)
/// beyond this part is another sensor.
constexpr double kSensorChangeRatio = 0.01;

/// Written once to the run's messages when KLV heights are ellipsoid heights
/// that no geoid grid could bring to mean sea level.
constexpr const char* kEllipsoidKeptWarning =
    "warning: the KLV heights are ellipsoid heights and no geoid grid was found: they are used as they stand, "
    "so the ground may lie up to about 100 m off";

VideoOverlaySummary renderVideoOverlay(const OverlayOptions& options, std::ostream& messages,
                                       bool progressIsInteractive, const std::function<bool()>& interrupted);

/// The summary's lines for the user.
std::vector<std::string> describeVideoSummary(const VideoOverlaySummary& summary);

}  // namespace overlay
