#include <cstddef>
#include <cstring>

#include "qv_ar_engine/Records.h"

namespace qvar {
namespace {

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

GeoInfo decodeTelemetryRecord(const TelemetryRecord& telemetry) {
    const RecordBytes record(telemetry);
    GeoInfo geo{};
    geo[kYaw] = static_cast<double>(record.signed16(offsetof(TelemetryRecord, platformYaw))) * kTelemetryAngleScale;
    geo[kPitch] =
        static_cast<double>(record.signed16(offsetof(TelemetryRecord, platformPitch))) * kTelemetryAngleScale;
    geo[kRoll] = static_cast<double>(record.signed16(offsetof(TelemetryRecord, platformRoll))) * kTelemetryAngleScale;
    geo[kLatitude] =
        static_cast<double>(record.signed32(offsetof(TelemetryRecord, latitude))) * kTelemetryPositionScale;
    geo[kLongitude] =
        static_cast<double>(record.signed32(offsetof(TelemetryRecord, longitude))) * kTelemetryPositionScale;
    geo[kAltitude] =
        static_cast<double>(record.signed32(offsetof(TelemetryRecord, altitude))) * kTelemetryAltitudeScale;
    geo[kFieldOfView] =
        static_cast<double>(record.unsigned16(offsetof(TelemetryRecord, fieldOfView))) * kTelemetryAngleScale;
    geo[kGimbalYaw] = static_cast<double>(record.signed16(offsetof(TelemetryRecord, gimbalYaw))) * kTelemetryAngleScale;
    geo[kGimbalPitch] =
        static_cast<double>(record.signed16(offsetof(TelemetryRecord, gimbalPitch))) * kTelemetryAngleScale;
    geo[kGimbalRoll] =
        static_cast<double>(record.signed16(offsetof(TelemetryRecord, gimbalRoll))) * kTelemetryAngleScale;
    geo[kGroundHeight] =
        static_cast<double>(record.signed16(offsetof(TelemetryRecord, groundHeight))) * kTelemetryGroundHeightScale;
    return geo;
}

GeoInfo toGeoInfo(const TelemetryRecord& telemetry, const TelemetryFilters& filters) {
    GeoInfo geo = decodeTelemetryRecord(telemetry);
    geo[kYaw] = filters[0]->filter(geo[kYaw]);
    geo[kPitch] = filters[1]->filter(geo[kPitch]);
    geo[kRoll] = filters[2]->filter(geo[kRoll]);
    geo[kGimbalYaw] = filters[3]->filter(geo[kGimbalYaw]);
    geo[kGimbalPitch] = filters[4]->filter(geo[kGimbalPitch]);
    return geo;
}

}  // namespace qvar
