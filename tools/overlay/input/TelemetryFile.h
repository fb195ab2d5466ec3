#pragma once

// Reading per-frame telemetry: a CSV in engineering units or a file of
// consecutive 46-byte telemetry records.

#include <string>
#include <vector>

#include "overlay/input/TelemetryFrame.h"

namespace overlay {

enum class TelemetryFormat {
    kAuto,    ///< CSV when the file name ends in ".csv" (any case), else binary records
    kCsv,     ///< see TelemetryCsv.h
    kBinary,  ///< consecutive 46-byte records, no header
    kSubtitles,  ///< a drone's subtitle telemetry (SubtitleTelemetry.h), with a video only
};

/// Splits bytes into records; fileName is used in messages. Throws InputError
/// when the size is not a positive multiple of the record's 46 bytes, and
/// naming the record (from 1) for a value outside the range the library can
/// work with (TelemetryLimits.h).
std::vector<TelemetryFrame> parseTelemetryRecords(const std::string& bytes, const std::string& fileName);

/// Reads the file in the given format. Throws InputError for a missing or
/// unreadable file and for every problem of its content.
std::vector<TelemetryFrame> readTelemetry(const std::string& path, TelemetryFormat format);

}  // namespace overlay
