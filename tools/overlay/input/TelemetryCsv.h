#pragma once

// Telemetry as a CSV file in engineering units: a header row naming the
// columns (in any order, each of telemetryLayout()'s columns exactly once),
// then one row per frame. Blank lines and lines starting with '#' are skipped.
//
//   yaw_deg,pitch_deg,roll_deg,latitude_deg,longitude_deg,altitude_m,fov_deg,
//   gimbal_yaw_deg,gimbal_pitch_deg,gimbal_roll_deg,ground_height_m

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "overlay/input/TelemetryFrame.h"

namespace overlay {

/// Parses CSV text; fileName is used in messages only. Throws InputError
/// naming the file, the line and the problem for a missing or unknown or
/// repeated column, a row with another number of fields than the header, a
/// field that is not a number, a value the telemetry record cannot hold, and
/// with checkLimits a value outside the range the library can work with
/// (TelemetryLimits.h). A file without rows is an error too. Text echoed from
/// the file is made printable and cut short.
std::vector<TelemetryFrame> parseTelemetryCsv(const std::string& text, const std::string& fileName,
                                              bool checkLimits = true);

/// Reads and parses a CSV file, limits checked; InputError also when it
/// cannot be read.
std::vector<TelemetryFrame> readTelemetryCsv(const std::string& path);

/// The header row, columns in record order, without a line end.
std::string telemetryCsvHeader();

/// One row in record order with the precision of the record's steps (so that
/// parsing the row gives the same record), without a line end.
std::string telemetryCsvRow(const TelemetryValues& values);

/// The fields of one CSV line, each without surrounding blanks.
std::vector<std::string> splitCsvFields(const std::string& line);

/// Calls `row` with the fields and the 1-based line number of every line of
/// `text` that is neither blank nor a comment ('#' first), in order; a byte
/// order mark before the first line and a carriage return before each line
/// end are dropped.
void forEachCsvRow(const std::string& text, const std::function<void(const std::vector<std::string>&, long)>& row);

/// The number a CSV field holds (an explicit plus sign allowed), or nothing
/// when the whole field is not one number.
std::optional<double> parseCsvNumber(const std::string& field);

}  // namespace overlay
