/*
 * Converts telemetry between engineering units and the library's packed record. One table
 * describes each field's place, integer range and scales, and both directions index it by
 * TelemetryField. Encoding uses the table to find a value that does not fit and name its column,
 * then leaves the actual packing to the library. Decoding lets the library apply its scales first
 * and then only changes units, so the results are the numbers the library itself sees.
 */
#include "overlay/input/TelemetryEncoding.h"

#include <cmath>
#include <cstddef>
#include <limits>
#include <optional>
#include <sstream>
#include <type_traits>

#include "qv_ar_engine/EngineConstants.h"
#include "qv_ar_engine/Telemetry.h"

namespace overlay {
namespace {

// Record steps per library unit, for encoding; decoding multiplies by the
// library's own scales (qv_ar_engine/Records.h).
constexpr double kAngleStepsPerRadian = 1e4;
// The factors here are written out separately from the library's scales and have to stay their
// reciprocals. Otherwise the range check in encodeTelemetry would judge a different integer from
// the one the library stores.
constexpr double kPositionStepsPerDegree = 1e7;
constexpr double kAltitudeStepsPerMetre = 100.0;
constexpr double kGroundHeightStepsPerMetre = 1.0;

// The field of the record that a member of TelemetryRecord is: its offset and
// width, taken from the record's own declaration.
#define QVAR_RECORD_FIELD(member) \
    offsetof(qvar::TelemetryRecord, member), sizeof(qvar::TelemetryRecord::member), \
        std::is_signed<decltype(qvar::TelemetryRecord::member)>::value, \
        static_cast<long long>(std::numeric_limits<decltype(qvar::TelemetryRecord::member)>::min()), \
        static_cast<long long>(std::numeric_limits<decltype(qvar::TelemetryRecord::member)>::max())

// Filled by position from QVAR_RECORD_FIELD, so the members must keep the order of the macro's
// five expressions. long long holds the limits of signed and unsigned fields alike.
struct FieldPlace {
    std::size_t offset;
    std::size_t width;
    bool isSigned;
    long long rawMinimum;
    long long rawMaximum;
};

// The result is also filled by position and follows the member order of TelemetryFieldLayout. The
// four scales share one type, so swapping two of them would compile without complaint.
TelemetryFieldLayout layoutOf(const char* column, const char* unit, const FieldPlace& place, double toLibraryUnit,
                              double fromLibraryUnit, double stepsPerUnit, double unitsPerStep) {
    return {column,       unit,          place.offset,   place.width,     place.isSigned,  toLibraryUnit,
            fromLibraryUnit, stepsPerUnit, unitsPerStep, place.rawMinimum, place.rawMaximum};
}

// Goes through radians: 90 degrees is 1.570796 radians, which rounds to 15708 steps and decodes to
// about 90.0002 degrees.
TelemetryFieldLayout angle(const char* column, const FieldPlace& place) {
    return layoutOf(column, "degrees", place, qvar::kDegreesToRadians, qvar::kRadiansToDegrees, kAngleStepsPerRadian,
                    qvar::kTelemetryAngleScale);
}

// The library keeps latitude and longitude in degrees, so the unit factors are 1 and only the step
// scale acts: 47.3769 degrees becomes 473769000 steps.
TelemetryFieldLayout position(const char* column, const FieldPlace& place) {
    return layoutOf(column, "degrees", place, 1.0, 1.0, kPositionStepsPerDegree, qvar::kTelemetryPositionScale);
}

// Built on first use, so that other units' static objects may use the layout.
const std::array<TelemetryFieldLayout, kTelemetryFieldCount>& layoutTable() {
    // Rows must follow the order of TelemetryField, because callers index the table with it.
    // kGeoIndexOf and the CSV's kRowDecimals depend on the same order, so a new field has to be
    // added at the same position in each.
    static const std::array<TelemetryFieldLayout, kTelemetryFieldCount> table = {
        angle("yaw_deg", {QVAR_RECORD_FIELD(platformYaw)}),
        angle("pitch_deg", {QVAR_RECORD_FIELD(platformPitch)}),
        angle("roll_deg", {QVAR_RECORD_FIELD(platformRoll)}),
        position("latitude_deg", {QVAR_RECORD_FIELD(latitude)}),
        position("longitude_deg", {QVAR_RECORD_FIELD(longitude)}),
        layoutOf("altitude_m", "metres", {QVAR_RECORD_FIELD(altitude)}, 1.0, 1.0, kAltitudeStepsPerMetre,
                 qvar::kTelemetryAltitudeScale),
        angle("fov_deg", {QVAR_RECORD_FIELD(fieldOfView)}),
        angle("gimbal_yaw_deg", {QVAR_RECORD_FIELD(gimbalYaw)}),
        angle("gimbal_pitch_deg", {QVAR_RECORD_FIELD(gimbalPitch)}),
        angle("gimbal_roll_deg", {QVAR_RECORD_FIELD(gimbalRoll)}),
        layoutOf("ground_height_m", "metres", {QVAR_RECORD_FIELD(groundHeight)}, 1.0, 1.0,
                 kGroundHeightStepsPerMetre, qvar::kTelemetryGroundHeightScale),
    };
    return table;
}

#undef QVAR_RECORD_FIELD

// The element of the library's GeoInfo that holds each field.
constexpr std::array<qvar::GeoIndex, kTelemetryFieldCount> kGeoIndexOf = {
    qvar::kYaw,       qvar::kPitch,     qvar::kRoll,        qvar::kLatitude,   qvar::kLongitude,   qvar::kAltitude,
    qvar::kFieldOfView, qvar::kGimbalYaw, qvar::kGimbalPitch, qvar::kGimbalRoll, qvar::kGroundHeight};

// Works the integer limits back into engineering units, so the message can be compared with what
// the user wrote. A raw maximum of 32767 in an angle field would be 3.2767 radians and print as
// 187.741 degrees.
std::string describeRange(const TelemetryFieldLayout& layout, double value) {
    std::ostringstream text;
    text << layout.column << " = " << value << " is outside the telemetry record's range "
         << static_cast<double>(layout.rawMinimum) * layout.unitsPerStep * layout.fromLibraryUnit << " to "
         << static_cast<double>(layout.rawMaximum) * layout.unitsPerStep * layout.fromLibraryUnit << " " << layout.unit;
    return text.str();
}

}  // namespace

const std::array<TelemetryFieldLayout, kTelemetryFieldCount>& telemetryLayout() { return layoutTable(); }

qvar::TelemetryRecord encodeTelemetry(const TelemetryValues& values) {
    // The first value the record cannot hold is named with its column; the
    // library's encoder then lays out the record.
    for (std::size_t field = 0; field < kTelemetryFieldCount; ++field) {
        const TelemetryFieldLayout& layout = layoutTable()[field];
        const double value = values[field];
        // Checked first so that a NaN or an infinity gets its own message instead of a range it
        // could not be compared with.
        if (!std::isfinite(value)) {
            throw TelemetryRangeError(static_cast<TelemetryField>(field),
                                      std::string(layout.column) + " is not a finite number");
        }
        // Rounding comes before the comparison, so a value less than half a step beyond the limit
        // is still accepted and stored as the limit.
        const double steps = std::round(value * layout.toLibraryUnit * layout.stepsPerUnit);
        // Compared as doubles, before any conversion to an integer, since converting a double that
        // the integer type cannot hold is undefined in C++. A product that overflows to infinity
        // fails the upper comparison.
        if (!(steps >= static_cast<double>(layout.rawMinimum) && steps <= static_cast<double>(layout.rawMaximum))) {
            throw TelemetryRangeError(static_cast<TelemetryField>(field), describeRange(layout, value));
        }
    }
    // The values go in unscaled, in degrees and metres; steps above served only for the check.
    qvar::TelemetryValues engineering;
    engineering.platformYaw = values[kYawField];
    engineering.platformPitch = values[kPitchField];
    engineering.platformRoll = values[kRollField];
    engineering.latitude = values[kLatitudeField];
    engineering.longitude = values[kLongitudeField];
    engineering.altitude = values[kAltitudeField];
    engineering.fieldOfView = values[kFieldOfViewField];
    engineering.gimbalYaw = values[kGimbalYawField];
    engineering.gimbalPitch = values[kGimbalPitchField];
    engineering.gimbalRoll = values[kGimbalRollField];
    engineering.groundHeight = values[kGroundHeightField];
    const std::optional<qvar::TelemetryRecord> record = qvar::encodeTelemetryRecord(engineering);
    // The encoder reports no particular field, so the first one stands in for the error's field
    // and the message names no column.
    if (!record) {
        throw TelemetryRangeError(kYawField, "the telemetry values do not fit the telemetry record");
    }
    return *record;
}

TelemetryValues decodeTelemetry(const qvar::TelemetryRecord& record) {
    const qvar::GeoInfo geo = qvar::decodeTelemetryRecord(record);
    TelemetryValues values{};
    for (std::size_t field = 0; field < kTelemetryFieldCount; ++field) {
        // The decoder has already applied unitsPerStep, so multiplying by it here would scale
        // twice. kGeoIndexOf is needed because GeoInfo is indexed by GeoIndex, not by
        // TelemetryField.
        values[field] = geo[kGeoIndexOf[field]] * layoutTable()[field].fromLibraryUnit;
    }
    return values;
}

}  // namespace overlay
