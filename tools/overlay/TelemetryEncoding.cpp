/*
 * Converts telemetry values in the columns' units to the binary record and back. One layout table
 * drives both directions: it gives a field's place, width, sign, unit factors, step and raw
 * limits, so a change to a row alters encoding and decoding alike. Encoding refuses what does not
 * fit instead of clamping it, and decoding returns values rounded to the record's steps.
 */
#include "overlay/TelemetryEncoding.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <sstream>

namespace overlay {
namespace {

constexpr double kDegreesToRadians = 0.017453292519943295;
constexpr double kRadiansToDegrees = 57.29577951308232;
// The record's steps: angles 1e-4 radians, positions 1e-7 degrees, altitude
// 0.01 metres, ground height 1 metre.
constexpr double kAngleStepsPerRadian = 1e4;
constexpr double kAngleStep = 1e-4;
constexpr double kPositionStepsPerDegree = 1e7;
constexpr double kPositionStep = 1e-7;
constexpr double kAltitudeStepsPerMetre = 100.0;
constexpr double kAltitudeStep = 0.01;

constexpr long long kInt16Min = INT16_MIN, kInt16Max = INT16_MAX;
constexpr long long kUint16Max = UINT16_MAX;
constexpr long long kInt32Min = INT32_MIN, kInt32Max = INT32_MAX;

// Angles are degrees outside and radians in the record, in two bytes. The signed form reaches
// about 187.7 degrees either way, the unsigned one 0 to about 375.5. A yaw of 90 degrees is
// 1.570796 radians and is stored as 15708.
TelemetryFieldLayout angle(const char* column, std::size_t offset, bool isSigned = true) {
    return {column,
            "degrees",
            offset,
            2,
            isSigned,
            kDegreesToRadians,
            kRadiansToDegrees,
            kAngleStepsPerRadian,
            kAngleStep,
            isSigned ? kInt16Min : 0,
            isSigned ? kInt16Max : kUint16Max};
}

TelemetryFieldLayout position(const char* column, std::size_t offset) {
    return {column, "degrees", offset, 4, true, 1.0, 1.0, kPositionStepsPerDegree, kPositionStep, kInt32Min, kInt32Max};
}

// Built on first use, so that other units' static objects may use the layout.
const std::array<TelemetryFieldLayout, kTelemetryFieldCount>& layoutTable() {
    // A row's position is its TelemetryField value, since the encoder casts the index to that type
    // and the values are indexed the same way. Reordering rows would swap fields without an error.
    static const std::array<TelemetryFieldLayout, kTelemetryFieldCount> table = {
    angle("yaw_deg", 0),
    angle("pitch_deg", 2),
    angle("roll_deg", 4),
    position("latitude_deg", 6),
    position("longitude_deg", 10),
    TelemetryFieldLayout{"altitude_m", "metres", 14, 4, true, 1.0, 1.0, kAltitudeStepsPerMetre, kAltitudeStep,
                         kInt32Min, kInt32Max},
    angle("fov_deg", 18, false),
    angle("gimbal_yaw_deg", 30),
    angle("gimbal_pitch_deg", 32),
    angle("gimbal_roll_deg", 34),
    TelemetryFieldLayout{"ground_height_m", "metres", 44, 2, true, 1.0, 1.0, 1.0, 1.0, kInt16Min, kInt16Max},
    };
    return table;
}

// Turns the raw limits back into the column's unit, so that the message compares like with like:
// for yaw it names -187.747 to 187.741 degrees.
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
    // Starts at zero, so bytes of the record that no table row covers come out as 0.
    unsigned char bytes[sizeof(qvar::TelemetryRecord)] = {};
    for (std::size_t field = 0; field < kTelemetryFieldCount; ++field) {
        const TelemetryFieldLayout& layout = layoutTable()[field];
        const double value = values[field];
        // Caught here so that NaN and infinity get their own message rather than one about the
        // range.
        if (!std::isfinite(value)) {
            throw TelemetryRangeError(static_cast<TelemetryField>(field),
                                      std::string(layout.column) + " is not a finite number");
        }
        const double steps = std::round(value * layout.toLibraryUnit * layout.stepsPerUnit);
        // Tested after rounding and before the cast to an integer, which would be undefined for a
        // value too large for it. The limits themselves are allowed.
        if (!(steps >= static_cast<double>(layout.rawMinimum) && steps <= static_cast<double>(layout.rawMaximum))) {
            throw TelemetryRangeError(static_cast<TelemetryField>(field), describeRange(layout, value));
        }
        // Two's complement bit pattern of the integer, least significant byte first.
        const auto raw = static_cast<uint32_t>(static_cast<int64_t>(steps));
        // Writes the low width bytes whatever the machine's byte order: -2 in a two-byte field
        // becomes FE FF.
        for (std::size_t byte = 0; byte < layout.width; ++byte) {
            bytes[layout.offset + byte] = static_cast<unsigned char>(raw >> (8 * byte));
        }
    }
    qvar::TelemetryRecord record;
    std::memcpy(&record, bytes, sizeof record);
    return record;
}

// The inverse of encodeTelemetry up to rounding: the 15708 stored for 90 degrees comes back as
// about 90.0002.
TelemetryValues decodeTelemetry(const qvar::TelemetryRecord& record) {
    unsigned char bytes[sizeof(qvar::TelemetryRecord)];
    std::memcpy(bytes, &record, sizeof bytes);
    TelemetryValues values{};
    for (std::size_t field = 0; field < kTelemetryFieldCount; ++field) {
        const TelemetryFieldLayout& layout = layoutTable()[field];
        uint32_t raw = 0;
        for (std::size_t byte = 0; byte < layout.width; ++byte) {
            raw |= static_cast<uint32_t>(bytes[layout.offset + byte]) << (8 * byte);
        }
        double integer;
        // The narrow cast restores the sign: bytes FE FF assemble to 65534, which is -2 as a
        // signed field and stays 65534 as an unsigned one.
        if (layout.width == 2) {
            integer = layout.isSigned ? static_cast<double>(static_cast<int16_t>(raw))
                                      : static_cast<double>(static_cast<uint16_t>(raw));
        } else {
            // The sign flag is not consulted here, because the table's four-byte fields are all
            // signed; an unsigned one would need its own case.
            integer = static_cast<double>(static_cast<int32_t>(raw));
        }
        values[field] = integer * layout.unitsPerStep * layout.fromLibraryUnit;
    }
    return values;
}

}  // namespace overlay
