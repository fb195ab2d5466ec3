#pragma once

// The 46 bytes a host sends for one frame's telemetry, built field by field:
// the one raw-telemetry helper of the test programs that drive the engines as
// a host would. Fields are placed at their offsets in TelemetryRecord,
// least significant byte first, whatever the byte order of the machine.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "qv_ar_engine/Records.h"

namespace testsupport {

/// Writes the `width` low bytes of `value` at `bytes`, least significant first.
inline void putLittleEndian(unsigned char* bytes, uint64_t value, int width) {
    for (int i = 0; i < width; ++i) {
        bytes[i] = static_cast<unsigned char>(value >> (8 * i));
    }
}

/// The record whose bytes are the first sizeof(TelemetryRecord) of `bytes`.
inline qvar::TelemetryRecord recordFromBytes(const unsigned char* bytes) {
    qvar::TelemetryRecord record;
    std::memcpy(&record, bytes, sizeof record);
    return record;
}

/// The record of `raw`, any struct with the record's fields in its own integer
/// units (yaw, pitch, roll, latitude, longitude, altitude, fieldOfView,
/// gimbalYaw, gimbalPitch, gimbalRoll, groundHeight). The reserved bytes hold
/// `reservedFill`, which must not matter to the library.
template <typename Raw>
qvar::TelemetryRecord encodeTelemetry(const Raw& raw, unsigned char reservedFill = 0) {
    using qvar::TelemetryRecord;
    unsigned char bytes[sizeof(TelemetryRecord)];
    std::memset(bytes, reservedFill, sizeof bytes);
    const auto put = [&bytes](std::size_t offset, std::size_t width, auto value) {
        putLittleEndian(bytes + offset, static_cast<uint64_t>(value), static_cast<int>(width));
    };
    put(offsetof(TelemetryRecord, platformYaw), 2, static_cast<uint16_t>(raw.yaw));
    put(offsetof(TelemetryRecord, platformPitch), 2, static_cast<uint16_t>(raw.pitch));
    put(offsetof(TelemetryRecord, platformRoll), 2, static_cast<uint16_t>(raw.roll));
    put(offsetof(TelemetryRecord, latitude), 4, static_cast<uint32_t>(raw.latitude));
    put(offsetof(TelemetryRecord, longitude), 4, static_cast<uint32_t>(raw.longitude));
    put(offsetof(TelemetryRecord, altitude), 4, static_cast<uint32_t>(raw.altitude));
    put(offsetof(TelemetryRecord, fieldOfView), 2, static_cast<uint16_t>(raw.fieldOfView));
    put(offsetof(TelemetryRecord, gimbalYaw), 2, static_cast<uint16_t>(raw.gimbalYaw));
    put(offsetof(TelemetryRecord, gimbalPitch), 2, static_cast<uint16_t>(raw.gimbalPitch));
    put(offsetof(TelemetryRecord, gimbalRoll), 2, static_cast<uint16_t>(raw.gimbalRoll));
    put(offsetof(TelemetryRecord, groundHeight), 2, static_cast<uint16_t>(raw.groundHeight));
    return recordFromBytes(bytes);
}

/// A level aircraft at latitude 47, longitude 8, its camera looking straight
/// down (gimbal pitch -15708e-4 rad), horizontal field of view 1.0472 rad,
/// over ground at 0 m; the altitude is each user's own.
struct NadirTelemetry {
    int16_t yaw = 0;
    int16_t pitch = 0;
    int16_t roll = 0;
    int32_t latitude = 470000000;
    int32_t longitude = 80000000;
    int32_t altitude = 30000;  ///< 0.01 m
    uint16_t fieldOfView = 10472;
    int16_t gimbalYaw = 0;
    int16_t gimbalPitch = -15708;
    int16_t gimbalRoll = 0;
    int16_t groundHeight = 0;
};

}  // namespace testsupport
