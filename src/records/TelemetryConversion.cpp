#include <cstring>

#include "qv_ar_engine/Records.h"

namespace qvar {
namespace {

constexpr double kAngleScale = 1e-4;     // radians per unit
constexpr double kPositionScale = 1e-7;  // degrees per unit
constexpr double kAltitudeScale = 0.01;  // metres per unit
constexpr double kGroundScale = 1.0;     // metres per unit

// The record's fields, read from its bytes: little-endian whatever the host's
// byte order, and without ever forming a misaligned pointer.
struct RecordBytes {
    unsigned char bytes[sizeof(TelemetryRecord)];

    explicit RecordBytes(const TelemetryRecord& record) { std::memcpy(bytes, &record, sizeof bytes); }

    uint32_t unsigned32(std::size_t offset) const {
        return static_cast<uint32_t>(bytes[offset]) | static_cast<uint32_t>(bytes[offset + 1]) << 8 |
               static_cast<uint32_t>(bytes[offset + 2]) << 16 | static_cast<uint32_t>(bytes[offset + 3]) << 24;
    }
    uint16_t unsigned16(std::size_t offset) const {
        return static_cast<uint16_t>(bytes[offset] | bytes[offset + 1] << 8);
    }
    int32_t signed32(std::size_t offset) const { return static_cast<int32_t>(unsigned32(offset)); }
    int16_t signed16(std::size_t offset) const { return static_cast<int16_t>(unsigned16(offset)); }
};

}  // namespace

GeoInfo toGeoInfo(const TelemetryRecord& telemetry, const TelemetryFilters& filters) {
    const RecordBytes record(telemetry);
    GeoInfo geo{};
    geo[kYaw] = static_cast<double>(record.signed16(0)) * kAngleScale;
    geo[kPitch] = static_cast<double>(record.signed16(2)) * kAngleScale;
    geo[kRoll] = static_cast<double>(record.signed16(4)) * kAngleScale;
    geo[kLatitude] = static_cast<double>(record.signed32(6)) * kPositionScale;
    geo[kLongitude] = static_cast<double>(record.signed32(10)) * kPositionScale;
    geo[kAltitude] = static_cast<double>(record.signed32(14)) * kAltitudeScale;
    geo[kFieldOfView] = static_cast<double>(record.unsigned16(18)) * kAngleScale;
    geo[kGimbalYaw] = static_cast<double>(record.signed16(30)) * kAngleScale;
    geo[kGimbalPitch] = static_cast<double>(record.signed16(32)) * kAngleScale;
    geo[kGimbalRoll] = static_cast<double>(record.signed16(34)) * kAngleScale;
    geo[kGroundHeight] = static_cast<double>(record.signed16(44)) * kGroundScale;

    geo[kYaw] = filters[0]->filter(geo[kYaw]);
    geo[kPitch] = filters[1]->filter(geo[kPitch]);
    geo[kRoll] = filters[2]->filter(geo[kRoll]);
    geo[kGimbalYaw] = filters[3]->filter(geo[kGimbalYaw]);
    geo[kGimbalPitch] = filters[4]->filter(geo[kGimbalPitch]);
    return geo;
}

}  // namespace qvar
