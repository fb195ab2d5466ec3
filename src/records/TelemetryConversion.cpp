/*
 * Converts telemetry between a packed record of scaled integers and floating-point values.
 * Encoding takes angles in degrees, scales them to integer steps, range-checks them and writes
 * them byte by byte, giving no record if one field does not fit. Decoding goes the other way
 * through a byte copy of the record and yields radians, which a second decoder turns back into
 * degrees. The filtered conversion builds on the same radian decoding, so the field layout is read
 * in one place.
 */
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>

#include "qv_ar_engine/EngineConstants.h"
#include "qv_ar_engine/Telemetry.h"

namespace qvar {
namespace {

// The record's fields, read from its bytes: little-endian whatever the host's
// byte order, and without ever forming a misaligned pointer.
struct RecordBytes {
    unsigned char bytes[sizeof(TelemetryRecord)];

    explicit RecordBytes(const TelemetryRecord& record) { std::memcpy(bytes, &record, sizeof bytes); }

    uint32_t unsigned32(std::size_t offset) const {
        // The casts come before the shifts because a byte promotes to signed int, where a top byte
        // of 0x80 or more shifted by 24 would overflow.
        return static_cast<uint32_t>(bytes[offset]) | static_cast<uint32_t>(bytes[offset + 1]) << 8 |
               static_cast<uint32_t>(bytes[offset + 2]) << 16 | static_cast<uint32_t>(bytes[offset + 3]) << 24;
    }
    uint16_t unsigned16(std::size_t offset) const {
        return static_cast<uint16_t>(bytes[offset] | bytes[offset + 1] << 8);
    }
    int32_t signed32(std::size_t offset) const { return static_cast<int32_t>(unsigned32(offset)); }
    // Reinterprets the same bits as two's complement, so 0xFFFF reads as -1.
    int16_t signed16(std::size_t offset) const { return static_cast<int16_t>(unsigned16(offset)); }
};

// The record's steps per unit: the inverses of its scales, each exact in a
// double, so that a value is scaled by one rounding only.
constexpr double kAngleStepsPerRadian = 1e4;
// A longitude of 180 degrees becomes 1800000000 steps, within the 2147483647 that a signed 32-bit
// field can hold.
constexpr double kPositionStepsPerDegree = 1e7;
constexpr double kAltitudeStepsPerMetre = 100.0;
constexpr double kGroundStepsPerMetre = 1.0;

// Writes `steps`, rounded half away from zero, as the little-endian integer of
// the field at `offset`; false when it is not finite or the field's integer
// type cannot hold it.
template <typename Integer>
bool store(unsigned char* record, std::size_t offset, double steps) {
    const double rounded = std::round(steps);
    // Written as a negated conjunction so that a NaN, for which both comparisons are false, is
    // refused too. The limits of 16-bit and 32-bit integers are exact in a double, so the bounds
    // are sharp.
    if (!(rounded >= static_cast<double>(std::numeric_limits<Integer>::min()) &&
          rounded <= static_cast<double>(std::numeric_limits<Integer>::max()))) {
        return false;
    }
    // Reached only after the range check, as converting an out-of-range double is undefined. Going
    // through int64_t lets a negative value wrap: -1 becomes 0xFFFFFFFF, whose low two bytes are
    // the 16-bit -1.
    const auto raw = static_cast<uint32_t>(static_cast<int64_t>(rounded));
    for (std::size_t byte = 0; byte < sizeof(Integer); ++byte) {
        record[offset + byte] = static_cast<unsigned char>(raw >> (8 * byte));
    }
    return true;
}

// An angle in degrees as the record's steps of 1e-4 radians.
double angleSteps(double degrees) { return degrees * kDegreesToRadians * kAngleStepsPerRadian; }

}  // namespace

// An angle of 90 degrees is 15707.96 steps, rounded to 15708 (0x3D5C) and stored as 5C 3D. A
// signed angle field ends at 32767 steps, about 187.7 degrees, so 190 degrees (33161 steps) yields
// nullopt; angles are not wrapped.
std::optional<TelemetryRecord> encodeTelemetryRecord(const TelemetryValues& values) {
    // Starts zeroed, so a byte that no field covers has a fixed value in the result.
    unsigned char bytes[sizeof(TelemetryRecord)] = {};
    // The chain stops at the first field that does not fit; the partly written bytes are local and
    // are dropped.
    const bool stored =
        store<int16_t>(bytes, offsetof(TelemetryRecord, platformYaw), angleSteps(values.platformYaw)) &&
        store<int16_t>(bytes, offsetof(TelemetryRecord, platformPitch), angleSteps(values.platformPitch)) &&
        store<int16_t>(bytes, offsetof(TelemetryRecord, platformRoll), angleSteps(values.platformRoll)) &&
        store<int32_t>(bytes, offsetof(TelemetryRecord, latitude), values.latitude * kPositionStepsPerDegree) &&
        store<int32_t>(bytes, offsetof(TelemetryRecord, longitude), values.longitude * kPositionStepsPerDegree) &&
        store<int32_t>(bytes, offsetof(TelemetryRecord, altitude), values.altitude * kAltitudeStepsPerMetre) &&
        store<uint16_t>(bytes, offsetof(TelemetryRecord, fieldOfView), angleSteps(values.fieldOfView)) &&
        store<int16_t>(bytes, offsetof(TelemetryRecord, gimbalYaw), angleSteps(values.gimbalYaw)) &&
        store<int16_t>(bytes, offsetof(TelemetryRecord, gimbalPitch), angleSteps(values.gimbalPitch)) &&
        store<int16_t>(bytes, offsetof(TelemetryRecord, gimbalRoll), angleSteps(values.gimbalRoll)) &&
        store<int16_t>(bytes, offsetof(TelemetryRecord, groundHeight), values.groundHeight * kGroundStepsPerMetre);
    if (!stored) {
        return std::nullopt;
    }
    TelemetryRecord record;
    std::memcpy(&record, bytes, sizeof record);
    return record;
}

// Values come back quantised: 90 degrees encoded as 15708 steps returns as about 90.0002.
// Position, altitude and ground height need no unit change.
TelemetryValues decodeTelemetryValues(const TelemetryRecord& telemetry) {
    const GeoInfo geo = decodeTelemetryRecord(telemetry);
    TelemetryValues values;
    values.platformYaw = geo[kYaw] * kRadiansToDegrees;
    values.platformPitch = geo[kPitch] * kRadiansToDegrees;
    values.platformRoll = geo[kRoll] * kRadiansToDegrees;
    values.latitude = geo[kLatitude];
    values.longitude = geo[kLongitude];
    values.altitude = geo[kAltitude];
    values.fieldOfView = geo[kFieldOfView] * kRadiansToDegrees;
    values.gimbalYaw = geo[kGimbalYaw] * kRadiansToDegrees;
    values.gimbalPitch = geo[kGimbalPitch] * kRadiansToDegrees;
    values.gimbalRoll = geo[kGimbalRoll] * kRadiansToDegrees;
    values.groundHeight = geo[kGroundHeight];
    return values;
}

GeoInfo decodeTelemetryRecord(const TelemetryRecord& telemetry) {
    const RecordBytes record(telemetry);
    // For signed fields only: a field of view of 40000 steps read this way would turn into -25536.
    const auto angle = [&record](std::size_t offset) {
        return static_cast<double>(record.signed16(offset)) * kTelemetryAngleScale;
    };
    const auto position = [&record](std::size_t offset) {
        return static_cast<double>(record.signed32(offset)) * kTelemetryPositionScale;
    };
    GeoInfo geo{};
    geo[kYaw] = angle(offsetof(TelemetryRecord, platformYaw));
    geo[kPitch] = angle(offsetof(TelemetryRecord, platformPitch));
    geo[kRoll] = angle(offsetof(TelemetryRecord, platformRoll));
    geo[kLatitude] = position(offsetof(TelemetryRecord, latitude));
    geo[kLongitude] = position(offsetof(TelemetryRecord, longitude));
    geo[kAltitude] =
        static_cast<double>(record.signed32(offsetof(TelemetryRecord, altitude))) * kTelemetryAltitudeScale;
    // The only unsigned field.
    geo[kFieldOfView] =
        static_cast<double>(record.unsigned16(offsetof(TelemetryRecord, fieldOfView))) * kTelemetryAngleScale;
    geo[kGimbalYaw] = angle(offsetof(TelemetryRecord, gimbalYaw));
    geo[kGimbalPitch] = angle(offsetof(TelemetryRecord, gimbalPitch));
    geo[kGimbalRoll] = angle(offsetof(TelemetryRecord, gimbalRoll));
    geo[kGroundHeight] = static_cast<double>(record.signed16(offsetof(TelemetryRecord, groundHeight))) *
                         kTelemetryGroundHeightScale;
    return geo;
}

// The five filter slots are dereferenced unchecked, so they must all be set. They work on radians.
GeoInfo toGeoInfo(const TelemetryRecord& telemetry, const TelemetryFilters& filters) {
    GeoInfo geo = decodeTelemetryRecord(telemetry);
    geo[kYaw] = filters[0]->filter(geo[kYaw]);
    geo[kPitch] = filters[1]->filter(geo[kPitch]);
    geo[kRoll] = filters[2]->filter(geo[kRoll]);
    // Slots 3 and 4 serve the gimbal; its roll, like the position, heights and field of view,
    // passes through unfiltered.
    geo[kGimbalYaw] = filters[3]->filter(geo[kGimbalYaw]);
    geo[kGimbalPitch] = filters[4]->filter(geo[kGimbalPitch]);
    return geo;
}

}  // namespace qvar
