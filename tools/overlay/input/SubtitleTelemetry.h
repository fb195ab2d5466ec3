#pragma once

// Telemetry that consumer drones write beside their video as subtitles (an
// .SRT file, or the same text as the video's subtitle stream). Each block is
//
//   12
//   00:00:00,367 --> 00:00:00,400
//   <font size="28">FrameCnt: 12, DiffTime: 33ms
//   2024-05-06 14:22:31.123
//   [iso: 100] [focal_len: 24.00] [dzoom_ratio: 1.00] [latitude: 46.12345]
//   [longitude: 7.54321] [rel_alt: 120.500 abs_alt: 1650.200]
//   [gb_yaw: 130.6 gb_pitch: -26.5 gb_roll: 0.0] [drone_yaw: 128.1 ...]</font>
//
// or, in the older one-line form, "GPS(lon,lat,alt) BAROMETER:rel" with the
// date and time on a line of their own. Fields are "name: number" pairs
// inside brackets; names the reader does not use are passed over.
//
// The record is made as follows. The gimbal angles of this format are
// absolute (relative to north and level): without the drone's own angles the
// platform is level and north-facing and the gimbal angles go into the record
// as they are; with them, the drone's angles are the platform attitude and
// the gimbal's attitude relative to the platform is computed from the two
// rotations. The altitude is abs_alt; the ground height is abs_alt - rel_alt
// (the take-off point) unless an elevation model gives it. The horizontal
// field of view comes from the 35 mm equivalent focal length (times the
// digital zoom), taken as referring to the 43.27 mm diagonal of a 36 x 24 mm
// frame, and the video frame's aspect; an override in degrees replaces it.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "overlay/input/TelemetryFrame.h"

namespace overlay {

/// How the focal_len field is written: millimetres ("24.00"), tenths of a
/// millimetre ("240", some models), or decided per value: a value written
/// without a fraction and of kFocalTenthsThreshold or more is in tenths.
enum class FocalLengthScale { kAuto, kMillimetres, kTenthsOfMillimetres };

struct SubtitleTelemetryOptions {
    /// Width over height of the video frame (16:9 when not known).
    double frameAspect = 16.0 / 9.0;
    /// The horizontal field of view (degrees) instead of the focal length's.
    std::optional<double> horizontalFieldOfView;
    /// The ground height (metres) at a latitude and longitude (degrees), from
    /// an elevation model; nothing where the model has no value (the take-off
    /// point's height is used there).
    std::function<std::optional<double>(double latitude, double longitude)> groundHeightAt;
    FocalLengthScale focalLengthScale = FocalLengthScale::kAuto;
    /// A block that cannot be read is an error instead of skipped.
    bool strict = false;
};

/// One readable subtitle block.
struct SubtitleBlock {
    long number;                   ///< the block's counter as written
    long line;                     ///< the line of the counter in the file, from 1
    double start;                  ///< seconds from the video's start
    double end;                    ///< seconds, after start
    std::optional<long> frameCount;  ///< FrameCnt / SrtCnt, where written
    std::string dateTime;          ///< the date-time line as written, or empty
    /// Latitude, longitude (degrees) and altitude (metres) as written, where
    /// the block gives them.
    std::optional<double> latitude, longitude, altitude;
    /// The record for the frames inside [start, end); nothing when the block
    /// lacks what the record needs (see SubtitleTelemetry's counts).
    std::optional<TelemetryFrame> frame;
};

struct SubtitleTelemetry {
    std::vector<SubtitleBlock> blocks;  ///< the readable blocks, in order of start time
    std::size_t skippedBlocks = 0;      ///< blocks that could not be read
    std::string firstSkipped;           ///< "block N (line L): <problem>" of the first, or empty
    std::size_t blocksWithoutPosition = 0;     ///< no latitude and longitude, or 0, 0 (no fix)
    std::size_t blocksWithoutAttitude = 0;     ///< no gimbal pitch
    std::size_t blocksWithoutFieldOfView = 0;  ///< no focal length and no override
    std::size_t blocksWithoutHeight = 0;       ///< no altitude, or no ground height

    /// The record of the frame shown at `seconds` from the video's start: the
    /// block whose time range holds it (the later one where two overlap), or
    /// nothing when no block holds it or that block gave no record. Block
    /// times are written to the millisecond, so a range is widened by half a
    /// millisecond on either side.
    const TelemetryFrame* frameAt(double seconds) const;
};

/// The value at or above which an auto-scaled focal length written without
/// a fraction is read as tenths of a millimetre.
constexpr double kFocalTenthsThreshold = 100.0;

/// The horizontal field of view (degrees) of a 35 mm equivalent focal length
/// (millimetres) for a frame of the given aspect (width over height), the
/// focal length taken as referring to the 43.27 mm diagonal of a 36 x 24 mm
/// frame.
double horizontalFieldOfViewFromFocalLength(double focalLength35mm, double frameAspect);

/// Parses subtitle text; fileName is used in messages only. A block that
/// cannot be read (garbled, or cut short at the end of a recording) is
/// skipped and counted, or with options.strict an InputError naming the
/// file, the block's line and number, and the field. A text without a single
/// readable block is always an InputError.
SubtitleTelemetry parseSubtitleTelemetry(const std::string& text, const std::string& fileName,
                                         const SubtitleTelemetryOptions& options = {});

/// Reads and parses a subtitle file; InputError also when it cannot be read.
SubtitleTelemetry readSubtitleTelemetry(const std::string& path, const SubtitleTelemetryOptions& options = {});

}  // namespace overlay
