#pragma once

// The 46 bytes a host sends for one frame's telemetry, built field by field,
// shared by the test programs that drive the engines as a host would.

#include <cstdint>
#include <cstring>

#include "qv_ar_engine/Records.h"

namespace testsupport {

inline void putLittleEndian(unsigned char* bytes, uint64_t value, int width) {
    for (int i = 0; i < width; ++i) {
        bytes[i] = static_cast<unsigned char>(value >> (8 * i));
    }
}

/// The record of `raw`, any struct with the record's fields in its own integer
/// units (yaw, pitch, roll, latitude, longitude, altitude, fieldOfView,
/// gimbalYaw, gimbalPitch, gimbalRoll, groundHeight). The reserved bytes hold
/// `reservedFill`, which must not matter to the library.
template <typename Raw>
qvar::TelemetryRecord encodeTelemetry(const Raw& raw, unsigned char reservedFill = 0) {
    unsigned char bytes[sizeof(qvar::TelemetryRecord)];
    std::memset(bytes, reservedFill, sizeof bytes);
    putLittleEndian(bytes + 0, static_cast<uint16_t>(raw.yaw), 2);
    putLittleEndian(bytes + 2, static_cast<uint16_t>(raw.pitch), 2);
    putLittleEndian(bytes + 4, static_cast<uint16_t>(raw.roll), 2);
    putLittleEndian(bytes + 6, static_cast<uint32_t>(raw.latitude), 4);
    putLittleEndian(bytes + 10, static_cast<uint32_t>(raw.longitude), 4);
    putLittleEndian(bytes + 14, static_cast<uint32_t>(raw.altitude), 4);
    putLittleEndian(bytes + 18, static_cast<uint16_t>(raw.fieldOfView), 2);
    putLittleEndian(bytes + 30, static_cast<uint16_t>(raw.gimbalYaw), 2);
    putLittleEndian(bytes + 32, static_cast<uint16_t>(raw.gimbalPitch), 2);
    putLittleEndian(bytes + 34, static_cast<uint16_t>(raw.gimbalRoll), 2);
    putLittleEndian(bytes + 44, static_cast<uint16_t>(raw.groundHeight), 2);
    qvar::TelemetryRecord record;
    std::memcpy(&record, bytes, sizeof record);
    return record;
}

}  // namespace testsupport
