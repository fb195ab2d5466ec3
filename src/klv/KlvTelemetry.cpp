#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>

#include "klv/KlvTelemetry.h"

namespace qvar {
namespace klv {
namespace {

constexpr double kDegreesToRadians = 0.017453292519943295;
// The record's steps per unit: angles 1e-4 radians, positions 1e-7 degrees,
// altitude 0.01 metres, ground height 1 metre.
constexpr double kAngleStepsPerRadian = 1e4;
constexpr double kPositionStepsPerDegree = 1e7;
constexpr double kAltitudeStepsPerMetre = 100.0;
constexpr double kGroundStepsPerMetre = 1.0;
constexpr std::uint32_t kPlatformPitchTag = 6;
constexpr std::uint32_t kPlatformRollTag = 7;
constexpr std::uint32_t kRelativeElevationTag = 19;

// An angle in degrees wrapped to (-180, 180].
double wrapDegrees(double degrees) {
    double wrapped = std::fmod(degrees, 360.0);
    if (wrapped <= -180.0) wrapped += 360.0;
    if (wrapped > 180.0) wrapped -= 360.0;
    return wrapped;
}

// Writes value, rounded half away from zero, as the little-endian integer of
// the field at offset; false when the integer type cannot hold it.
template <typename Integer>
bool store(unsigned char* record, std::size_t offset, double value) {
    const double steps = std::round(value);
    if (!(steps >= static_cast<double>(std::numeric_limits<Integer>::min()) &&
          steps <= static_cast<double>(std::numeric_limits<Integer>::max()))) {
        return false;
    }
    const auto raw = static_cast<std::uint32_t>(static_cast<std::int64_t>(steps));
    for (std::size_t byte = 0; byte < sizeof(Integer); ++byte) {
        record[offset + byte] = static_cast<unsigned char>(raw >> (8 * byte));
    }
    return true;
}

template <typename Integer>
bool storeAngle(unsigned char* record, std::size_t offset, double degrees) {
    return store<Integer>(record, offset, wrapDegrees(degrees) * kDegreesToRadians * kAngleStepsPerRadian);
}

// The library's EGM96 geoid, looked for once per process; null when its grid
// is not installed.
const Geoid* libraryGeoid() {
    static const std::shared_ptr<const Geoid> geoid = []() -> std::shared_ptr<const Geoid> {
        try {
            return Geoid::egm96();
        } catch (const std::invalid_argument&) {
            return nullptr;
        }
    }();
    return geoid.get();
}

}  // namespace

TelemetryConversion convertTelemetry(const UasDatalinkSet& set) { return convertTelemetry(set, libraryGeoid()); }

std::optional<TelemetryRecord> toTelemetryRecord(const UasDatalinkSet& set) { return convertTelemetry(set).record; }

TelemetryConversion convertTelemetry(const UasDatalinkSet& set, const Geoid* geoid) {
    TelemetryConversion conversion;
    if (!set.platformHeading || !set.horizontalFieldOfView || !set.sensorLatitude || !set.sensorLongitude) {
        return conversion;
    }
    // Altitude and ground height of one datum: mean sea level and the WGS 84
    // ellipsoid differ by up to about 100 m. The record's heights are above
    // mean sea level (the elevation model and the datasets take them so), so
    // ellipsoid heights are brought there with the geoid: the sensor's at its
    // position, the ground's at the frame centre (at the sensor's position
    // when the packet does not give the centre).
    std::optional<double> altitude;
    std::optional<double> groundHeight;
    if (set.sensorTrueAltitude) {
        altitude = set.sensorTrueAltitude;
        groundHeight = set.frameCenterElevation;
    } else {
        altitude = set.sensorEllipsoidHeight;
        groundHeight = set.frameCenterEllipsoidHeight;
        if (!altitude || !groundHeight) return conversion;
        if (geoid != nullptr) {
            const bool centreGiven = set.frameCenterLatitude && set.frameCenterLongitude;
            const double centreLatitude = centreGiven ? *set.frameCenterLatitude : *set.sensorLatitude;
            const double centreLongitude = centreGiven ? *set.frameCenterLongitude : *set.sensorLongitude;
            *altitude -= geoid->undulation(*set.sensorLatitude, *set.sensorLongitude);
            *groundHeight -= geoid->undulation(centreLatitude, centreLongitude);
            conversion.heights = RecordHeights::kFromEllipsoid;
        } else {
            conversion.heights = RecordHeights::kEllipsoidKept;
        }
    }
    if (!altitude || !groundHeight) return conversion;

    // An item that said "out of range" is a value beyond its range, not a
    // zero: without the full-range item that replaces it there is no record.
    const auto outOfRange = [&set](std::uint32_t tag) {
        return std::find(set.outOfRange.begin(), set.outOfRange.end(), tag) != set.outOfRange.end();
    };
    if ((!set.platformPitchFullRange && outOfRange(kPlatformPitchTag)) ||
        (!set.platformRollFullRange && outOfRange(kPlatformRollTag)) || outOfRange(kRelativeElevationTag)) {
        return conversion;
    }
    const double pitch = set.platformPitchFullRange ? *set.platformPitchFullRange : set.platformPitch.value_or(0.0);
    const double roll = set.platformRollFullRange ? *set.platformRollFullRange : set.platformRoll.value_or(0.0);

    unsigned char bytes[sizeof(TelemetryRecord)] = {};
    const bool stored =
        storeAngle<std::int16_t>(bytes, offsetof(TelemetryRecord, platformYaw), *set.platformHeading) &&
        storeAngle<std::int16_t>(bytes, offsetof(TelemetryRecord, platformPitch), pitch) &&
        storeAngle<std::int16_t>(bytes, offsetof(TelemetryRecord, platformRoll), roll) &&
        store<std::int32_t>(bytes, offsetof(TelemetryRecord, latitude), *set.sensorLatitude * kPositionStepsPerDegree) &&
        store<std::int32_t>(bytes, offsetof(TelemetryRecord, longitude),
                            *set.sensorLongitude * kPositionStepsPerDegree) &&
        store<std::int32_t>(bytes, offsetof(TelemetryRecord, altitude), *altitude * kAltitudeStepsPerMetre) &&
        // The field of view is not wrapped: 0 to 180 degrees is already its range.
        store<std::uint16_t>(bytes, offsetof(TelemetryRecord, fieldOfView),
                             *set.horizontalFieldOfView * kDegreesToRadians * kAngleStepsPerRadian) &&
        storeAngle<std::int16_t>(bytes, offsetof(TelemetryRecord, gimbalYaw), set.sensorRelativeAzimuth.value_or(0.0)) &&
        storeAngle<std::int16_t>(bytes, offsetof(TelemetryRecord, gimbalPitch),
                                 set.sensorRelativeElevation.value_or(0.0)) &&
        storeAngle<std::int16_t>(bytes, offsetof(TelemetryRecord, gimbalRoll), set.sensorRelativeRoll.value_or(0.0)) &&
        store<std::int16_t>(bytes, offsetof(TelemetryRecord, groundHeight), *groundHeight * kGroundStepsPerMetre);
    if (!stored) return conversion;
    TelemetryRecord record;
    std::memcpy(&record, bytes, sizeof record);
    conversion.record = record;
    return conversion;
}

}  // namespace klv
}  // namespace qvar
