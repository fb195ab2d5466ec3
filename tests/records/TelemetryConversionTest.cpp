#include <cstring>

#include <gtest/gtest.h>

#include "qv_ar_engine/Records.h"

namespace {

qvar::TelemetryRecord recordFromBytes(const unsigned char (&bytes)[46]) {
    qvar::TelemetryRecord record;
    std::memcpy(&record, bytes, sizeof record);
    return record;
}

TEST(TelemetryConversion, ScaledFieldsFromLittleEndianBytes) {
    unsigned char bytes[46] = {};
    const unsigned char latitude[4] = {0x80, 0x96, 0x98, 0x00};  // 10 000 000
    std::memcpy(bytes + 6, latitude, 4);
    const int32_t altitude = -150;
    const unsigned char altitudeBytes[4] = {static_cast<unsigned char>(altitude & 0xFF),
                                            static_cast<unsigned char>((altitude >> 8) & 0xFF),
                                            static_cast<unsigned char>((altitude >> 16) & 0xFF),
                                            static_cast<unsigned char>((altitude >> 24) & 0xFF)};
    std::memcpy(bytes + 14, altitudeBytes, 4);
    bytes[18] = 0xFF;
    bytes[19] = 0xFF;
    auto filters = qvar::makeTelemetryFilters();
    const qvar::GeoInfo geo = qvar::toGeoInfo(recordFromBytes(bytes), filters);
    EXPECT_EQ(geo[qvar::kLatitude], 10000000.0 * 1e-7);
    EXPECT_EQ(geo[qvar::kAltitude], -150.0 * 0.01);
    EXPECT_EQ(geo[qvar::kFieldOfView], 65535.0 * 1e-4);
}

}  // namespace
