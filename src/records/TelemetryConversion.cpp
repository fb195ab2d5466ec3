/*
 * Turns a raw telemetry record into the GeoInfo values that GeoCamera::update reads. Decoding
 * copies the record's bytes, rebuilds each integer from them and scales it, keeping no state;
 * toGeoInfo then smooths five of the angles through filters that remember earlier frames, so its
 * result depends on the order of calls.
 */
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
        // Each byte is widened to unsigned before its shift, since a promoted int could overflow
        // at << 24. Bytes 78 56 34 12 (hex) give 0x12345678.
        return static_cast<uint32_t>(bytes[offset]) | static_cast<uint32_t>(bytes[offset + 1]) << 8 |
               static_cast<uint32_t>(bytes[offset + 2]) << 16 | static_cast<uint32_t>(bytes[offset + 3]) << 24;
    }
    uint16_t unsigned16(std::size_t offset) const {
        return static_cast<uint16_t>(bytes[offset] | bytes[offset + 1] << 8);
    }
    int32_t signed32(std::size_t offset) const { return static_cast<int32_t>(unsigned32(offset)); }
    // Reinterprets the 16 bits as two's complement: bytes FF FF give 65535 unsigned and -1 here.
    int16_t signed16(std::size_t offset) const { return static_cast<int16_t>(unsigned16(offset)); }
};

}  // namespace

GeoInfo decodeTelemetryRecord(const TelemetryRecord& telemetry) {
    const RecordBytes record(telemetry);
    const auto angle = [&record](std::size_t offset) {
        return static_cast<double>(record.signed16(offset)) * kTelemetryAngleScale;
    };
    const auto position = [&record](std::size_t offset) {
        return static_cast<double>(record.signed32(offset)) * kTelemetryPositionScale;
    };
    GeoInfo geo{};
    // offsetof carries only a field's place, so a field that changes width or signedness also
    // needs a different reader here.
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

// Call once per frame, in frame order: every call pushes a sample into each filter, and a repeated
// record would count twice in the mean. Gimbal roll, field of view, position and heights pass
// through unfiltered.
GeoInfo toGeoInfo(const TelemetryRecord& telemetry, const TelemetryFilters& filters) {
    GeoInfo geo = decodeTelemetryRecord(telemetry);
    // Each angle keeps its own filter slot; swapping two would average unrelated histories.
    geo[kYaw] = filters[0]->filter(geo[kYaw]);
    geo[kPitch] = filters[1]->filter(geo[kPitch]);
    geo[kRoll] = filters[2]->filter(geo[kRoll]);
    geo[kGimbalYaw] = filters[3]->filter(geo[kGimbalYaw]);
    geo[kGimbalPitch] = filters[4]->filter(geo[kGimbalPitch]);
    return geo;
}

}  // namespace qvar
