#pragma once

// The telemetry record in engineering units, and the conversion to and from
// the record's scaled integers.

#include <array>
#include <cstddef>
#include <stdexcept>
#include <string>

#include "qv_ar_engine/Records.h"

namespace overlay {

/// The record's fields in the order of their bytes in the record.
enum TelemetryField : std::size_t {
    kYawField,           ///< platform yaw, degrees
    kPitchField,         ///< platform pitch, degrees
    kRollField,          ///< platform roll, degrees
    kLatitudeField,      ///< degrees
    kLongitudeField,     ///< degrees
    kAltitudeField,      ///< metres
    kFieldOfViewField,   ///< horizontal field of view, degrees
    kGimbalYawField,     ///< degrees, relative to the aircraft body
    kGimbalPitchField,   ///< degrees
    kGimbalRollField,    ///< degrees
    kGroundHeightField,  ///< height of the reference ground plane, metres
    kTelemetryFieldCount
};

/// One frame's telemetry in engineering units, indexed by TelemetryField:
/// angles, latitude and longitude in degrees, heights in metres.
using TelemetryValues = std::array<double, kTelemetryFieldCount>;

/// How one field is stored in the 46-byte record.
struct TelemetryFieldLayout {
    const char* column;    ///< the field's column name in a telemetry CSV
    const char* unit;      ///< "degrees" or "metres"
    std::size_t offset;    ///< byte offset in the record
    std::size_t width;     ///< 2 or 4 bytes, little-endian
    bool isSigned;         ///< two's complement, else unsigned
    double toLibraryUnit;    ///< engineering unit to the library's unit (degrees to radians for angles)
    double fromLibraryUnit;  ///< the library's unit to the engineering unit
    double stepsPerUnit;     ///< record steps per library unit
    double unitsPerStep;     ///< library units per record step, the scale the library applies
    long long rawMinimum;  ///< smallest integer the field holds
    long long rawMaximum;  ///< largest integer the field holds
};

/// The layout of every field, indexed by TelemetryField.
const std::array<TelemetryFieldLayout, kTelemetryFieldCount>& telemetryLayout();

/// A value that the record cannot hold: not finite, or beyond the range of its
/// field's integer after scaling. what() names the field, the value and the
/// range.
class TelemetryRangeError : public std::out_of_range {
public:
    TelemetryRangeError(TelemetryField field, const std::string& message)
        : std::out_of_range(message), field_(field) {}
    TelemetryField field() const { return field_; }

private:
    TelemetryField field_;
};

/// Scales every value to its field's integer, rounding to the nearest step
/// (a ground height of 412.4 m is stored as 412 m), and lays the integers out
/// little-endian; the reserved bytes are zero. Throws TelemetryRangeError for
/// the first value the record cannot hold.
qvar::TelemetryRecord encodeTelemetry(const TelemetryValues& values);

/// The record's fields in engineering units, with the scales the library
/// applies (an angle is raw x 1e-4 radians, shown here in degrees). No
/// smoothing.
TelemetryValues decodeTelemetry(const qvar::TelemetryRecord& record);

}  // namespace overlay
