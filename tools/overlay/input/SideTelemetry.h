#pragma once

// Telemetry that comes beside a video rather than inside it: a drone's
// subtitle file (or the same text from the video's own subtitle stream), a
// CSV in the user's own column names, or a telemetry file in the tool's own
// format. It hands each video frame the record of its time.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include <opencv2/core.hpp>

#include "overlay/OverlayOptions.h"
#include "overlay/input/MappedTelemetryCsv.h"
#include "overlay/input/SubtitleTelemetry.h"
#include "overlay/input/TelemetryFile.h"

namespace overlay {

struct SideTelemetryOptions {
    std::string path;
    TelemetryFormat format = TelemetryFormat::kAuto;
    std::string columns;     ///< a column mapping (MappedTelemetryCsv.h); empty: the tool's own CSV columns
    double timeOffset = 0.0;  ///< seconds added to a frame's time to give the telemetry's
    std::optional<double> horizontalFieldOfView;
    double frameAspect = 16.0 / 9.0;
    std::function<std::optional<double>(double latitude, double longitude)> groundHeightAt;
    bool strict = false;  ///< a subtitle block that cannot be read is an error
};

/// Whether a telemetry file is read as drone subtitles: format kSubtitles, or
/// kAuto and a name ending in ".srt" (any case).
bool isSubtitleTelemetry(const std::string& path, TelemetryFormat format);

class SideTelemetry {
public:
    /// Reads options.path. Throws InputError (naming the file, the block or
    /// line and the field) for a file it cannot use, ColumnMappingError is
    /// reported as an InputError too.
    static SideTelemetry read(const SideTelemetryOptions& options);

    /// Subtitle text already read, such as a video's own subtitle stream;
    /// name is used in messages.
    static SideTelemetry fromSubtitles(const std::string& text, const std::string& name,
                                       const SideTelemetryOptions& options);

    /// The record of frame `index` shown at `seconds` from the video's start
    /// (subtitles and mapped CSV pair by time, the tool's own telemetry files,
    /// which carry no times, by frame number); nothing where the telemetry has
    /// none for it.
    std::optional<TelemetryFrame> frameAt(std::size_t index, double seconds) const;

    /// One line for the run's summary: which source, and what was read.
    std::string describe() const;

    /// Seconds since 1970 (UTC) of the video's start by the telemetry's own
    /// clock: the first subtitle block's date and time less its start, where
    /// it writes one; nothing otherwise.
    std::optional<double> startTime() const;

private:
    std::string name_;
    std::string kind_;
    std::optional<SubtitleTelemetry> subtitles_;
    std::optional<MappedTelemetry> mapped_;
    std::vector<TelemetryFrame> rows_;
};

/// The telemetry a video run takes from beside the video: options.telemetry
/// when given (it wins over the video's own KLV or subtitles); else, for a
/// video file without KLV (ownKlvOrLive false), its own subtitle stream when
/// it has one; else nothing (the video's KLV is the telemetry). size: the
/// video's frame size, whose aspect the focal length's field of view takes.
std::optional<SideTelemetry> telemetryBesideVideo(const OverlayOptions& options, bool ownKlvOrLive, cv::Size size);

}  // namespace overlay
