#pragma once

// Telemetry as a CSV file in the user's own column names and units, such as a
// flight controller's or a drone app's log. A column mapping names, for the
// tool's fields, the column that holds each and its unit:
//
//   time=Time,lat=GPS_Lat,lon=GPS_Lon,alt=Alt_MSL:ft,yaw=Heading,
//   gimbal_pitch=Gimbal_Pitch:rad,fov=HFOV,ground=Home_Alt:ft
//
// Fields: time, lat, lon, alt, yaw, pitch, roll, fov, gimbal_yaw,
// gimbal_pitch, gimbal_roll, ground. Units after the last ':' of an entry:
// deg or rad for angles (lat, lon, the attitude angles, fov; deg when none is
// given), m or ft for heights (alt, ground; m when none), s for time.
// time, lat, lon, alt and gimbal_pitch must be mapped; fov unless an override
// is given, ground unless an elevation model is; the other angles are 0 where
// not mapped. The time column holds seconds (taken as written) or ISO 8601
// date-times (counted from the first row's). Rows pair with frames by time:
// a frame at t seconds from the video's start takes the telemetry at
// t + timeOffset, interpolated between the rows around it (angles on the
// circle). Columns the mapping does not name are passed over.

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "overlay/input/TelemetryFrame.h"

namespace overlay {

enum class ColumnUnit { kDegrees, kRadians, kMetres, kFeet, kSeconds };

/// One field's column and unit.
struct MappedColumn {
    std::string column;
    ColumnUnit unit;
};

/// The column of each record field (nothing where not mapped) and of the time.
struct ColumnMapping {
    std::array<std::optional<MappedColumn>, kTelemetryFieldCount> fields;
    std::optional<MappedColumn> time;
};

/// A mapping that cannot be used: what() names the field (its key in the
/// mapping) and the problem.
class ColumnMappingError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

/// Parses "key=Column[:unit],..." (blanks around the parts are ignored).
/// Throws ColumnMappingError for an entry without '=', an unknown key, a key
/// given twice, an empty column name, an unknown unit or one that does not
/// fit the field.
ColumnMapping parseColumnMapping(const std::string& text);

struct MappedTelemetryOptions {
    /// Seconds added to a frame's time (from the video's start) to give the
    /// time on the telemetry's clock.
    double timeOffset = 0.0;
    /// The horizontal field of view (degrees) instead of a fov column.
    std::optional<double> horizontalFieldOfView;
    /// The ground height (metres) at a latitude and longitude (degrees) from
    /// an elevation model; where it gives one, it replaces the ground column.
    std::function<std::optional<double>(double latitude, double longitude)> groundHeightAt;
    /// The gimbal columns are relative to north and level (as drones log
    /// them), not to the platform: the gimbal's attitude relative to the
    /// platform is computed from the two.
    bool absoluteGimbal = false;
};

/// One row, in the tool's units (TelemetryField order).
struct MappedRow {
    double time;  ///< seconds on the telemetry's clock
    TelemetryValues values;
    long line;
};

struct MappedTelemetry {
    std::vector<MappedRow> rows;  ///< in increasing time
    double timeOffset = 0.0;

    /// The telemetry of the frame at `seconds` from the video's start,
    /// interpolated between the two rows around seconds + timeOffset (its
    /// line that of the earlier row); nothing before the first row's time or
    /// after the last's.
    std::optional<TelemetryFrame> frameAt(double seconds) const;
};

/// Parses CSV text with a column mapping; fileName is used in messages only.
/// Throws InputError naming the file, the line and the field for a mapping
/// that cannot be used or names a column the header lacks (at the header's
/// line), a value that is not a number or not a time, a time not after the
/// previous row's, and a value the record cannot hold or the library cannot
/// work with. A file without rows is an error too.
MappedTelemetry parseMappedTelemetryCsv(const std::string& text, const std::string& fileName,
                                        const std::string& mapping, const MappedTelemetryOptions& options = {});

/// Reads and parses a CSV file; InputError also when it cannot be read.
MappedTelemetry readMappedTelemetryCsv(const std::string& path, const std::string& mapping,
                                       const MappedTelemetryOptions& options = {});

/// Seconds since 1970-01-01T00:00:00Z of an ISO 8601 date-time
/// ("2024-05-06T14:22:31.125Z", a ' ' for the 'T', an offset such as +02:00
/// or +0200, none taken as UTC); nothing for any other text.
std::optional<double> parseIsoDateTime(const std::string& text);

}  // namespace overlay
