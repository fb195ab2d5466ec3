/*
 * Pins down how TelemetryValues in engineering units become the bytes of a TelemetryRecord and
 * back. Raw integers are put into a record by hand and must survive decoding and encoding; chosen
 * values are compared with bytes written out in the tables, and one full set is read back through
 * qvar::toGeoInfo. Values beyond a field's range must raise TelemetryRangeError. The tests take
 * offsets, widths, raw limits and column names from telemetryLayout(), indexed by TelemetryField,
 * so its order must match that enumeration.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "overlay/input/TelemetryEncoding.h"
#include "qv_ar_engine/Records.h"

namespace overlay {
namespace {

constexpr double kDegreesToRadians = 0.017453292519943295;

// A vector lets gtest compare whole records at once and print their bytes when they differ.
std::vector<unsigned char> bytesOf(const qvar::TelemetryRecord& record) {
    std::vector<unsigned char> bytes(sizeof record);
    std::memcpy(bytes.data(), &record, sizeof record);
    return bytes;
}

// Builds the record without encodeTelemetry, so the round trip does not rest on the encoder alone.
// Bytes outside the field stay zero.
qvar::TelemetryRecord recordWithField(const TelemetryFieldLayout& layout, int64_t raw) {
    unsigned char bytes[sizeof(qvar::TelemetryRecord)] = {};
    for (std::size_t byte = 0; byte < layout.width; ++byte) {
        // The cast to unsigned gives the two's complement pattern, least significant byte first:
        // raw -2 in a 2-byte field becomes FE FF.
        bytes[layout.offset + byte] = static_cast<unsigned char>(static_cast<uint64_t>(raw) >> (8 * byte));
    }
    qvar::TelemetryRecord record;
    std::memcpy(&record, bytes, sizeof record);
    return record;
}

// Every integer of the 16-bit fields, and the ends, the middle and a seeded
// sample of the 32-bit ones.
std::vector<int64_t> rawValuesOf(const TelemetryFieldLayout& layout) {
    std::vector<int64_t> raws;
    if (layout.width == 2) {
        // The 64-bit counter can step past rawMaximum and end the loop; a 16-bit one would wrap at
        // the top of its range.
        for (int64_t raw = layout.rawMinimum; raw <= layout.rawMaximum; ++raw) raws.push_back(raw);
        return raws;
    }
    // The random sample would hardly ever hit the limits or the change of sign, so these are
    // listed outright.
    raws = {layout.rawMinimum, layout.rawMinimum + 1, -1, 0, 1, layout.rawMaximum - 1, layout.rawMaximum};
    std::mt19937_64 random(46);
    std::uniform_int_distribution<int64_t> any(layout.rawMinimum, layout.rawMaximum);
    for (int i = 0; i < 20000; ++i) raws.push_back(any(random));
    return raws;
}

TEST(TelemetryEncoding, EveryFieldSurvivesDecodingAndEncodingUnchanged) {
    for (std::size_t field = 0; field < kTelemetryFieldCount; ++field) {
        const TelemetryFieldLayout& layout = telemetryLayout()[field];
        SCOPED_TRACE(layout.column);
        for (const int64_t raw : rawValuesOf(layout)) {
            const qvar::TelemetryRecord record = recordWithField(layout, raw);
            // Decoding yields a double that may fall a hair below the exact multiple, so the
            // encoder must round to the nearest step; cutting off would lose one.
            const qvar::TelemetryRecord again = encodeTelemetry(decodeTelemetry(record));
            // ASSERT stops at the first bad value instead of reporting up to 65536 of them for one
            // field.
            ASSERT_EQ(bytesOf(again), bytesOf(record)) << "raw " << raw;
        }
    }
}

TEST(TelemetryEncoding, TheLibraryReadsBackTheEngineeringValues) {
    TelemetryValues values{};
    values[kYawField] = -179.95;
    values[kPitchField] = 3.5;
    values[kRollField] = -12.25;
    values[kLatitudeField] = -33.8567844;
    values[kLongitudeField] = 151.2152967;
    values[kAltitudeField] = 512.37;
    values[kFieldOfViewField] = 62.5;
    values[kGimbalYawField] = 90.0;
    values[kGimbalPitchField] = -45.0;
    values[kGimbalRollField] = 1.25;
    values[kGroundHeightField] = -28.0;

    // Fresh filters pass their first sample through unchanged.
    const qvar::GeoInfo geo = qvar::toGeoInfo(encodeTelemetry(values), qvar::makeTelemetryFilters());

    // Half of the 1e-4 rad step is the most that rounding can shift an angle. For example, 62.5
    // degrees is 1.09083 rad, stored as 10908 and read back as 1.0908.
    const double halfAngleStep = 0.5e-4;
    EXPECT_NEAR(geo[qvar::kYaw], values[kYawField] * kDegreesToRadians, halfAngleStep);
    EXPECT_NEAR(geo[qvar::kPitch], values[kPitchField] * kDegreesToRadians, halfAngleStep);
    EXPECT_NEAR(geo[qvar::kRoll], values[kRollField] * kDegreesToRadians, halfAngleStep);
    // Latitude and longitude stay in degrees, with steps of 1e-7; altitude below has steps of 0.01
    // m.
    EXPECT_NEAR(geo[qvar::kLatitude], values[kLatitudeField], 0.5e-7);
    EXPECT_NEAR(geo[qvar::kLongitude], values[kLongitudeField], 0.5e-7);
    EXPECT_NEAR(geo[qvar::kAltitude], values[kAltitudeField], 0.005);
    EXPECT_NEAR(geo[qvar::kFieldOfView], values[kFieldOfViewField] * kDegreesToRadians, halfAngleStep);
    EXPECT_NEAR(geo[qvar::kGimbalYaw], values[kGimbalYawField] * kDegreesToRadians, halfAngleStep);
    EXPECT_NEAR(geo[qvar::kGimbalPitch], values[kGimbalPitchField] * kDegreesToRadians, halfAngleStep);
    EXPECT_NEAR(geo[qvar::kGimbalRoll], values[kGimbalRollField] * kDegreesToRadians, halfAngleStep);
    // Exact, because ground height is stored in whole metres and -28 is one.
    EXPECT_EQ(geo[qvar::kGroundHeight], values[kGroundHeightField]);
}

struct ByteCase {
    TelemetryField field;
    double value;
    // Needs as many entries as the field is wide, since the test indexes it by the byte's distance
    // from the offset.
    std::vector<unsigned char> expected;  // the field's bytes, least significant first
};

class TelemetryEncodingBytes : public testing::TestWithParam<ByteCase> {};

TEST_P(TelemetryEncodingBytes, FieldIsLaidOutLittleEndianAtItsOffset) {
    const ByteCase& c = GetParam();
    TelemetryValues values{};
    values[c.field] = c.value;
    const std::vector<unsigned char> bytes = bytesOf(encodeTelemetry(values));
    const TelemetryFieldLayout& layout = telemetryLayout()[c.field];
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const bool inField = i >= layout.offset && i < layout.offset + layout.width;
        // The other fields are left at 0 and must encode to zero bytes, so a field that spills
        // into its neighbour is caught.
        const unsigned char expected = inField ? c.expected[i - layout.offset] : 0;
        EXPECT_EQ(bytes[i], expected) << "byte " << i;
    }
}

// Latitude 1.0 is 10000000 steps, 0x00989680, and altitude -1.5 is -150 steps, 0xFFFFFF6A. FF FF
// appears twice on purpose: it is 65535 in the unsigned field of view but -1 in the signed yaw.
INSTANTIATE_TEST_SUITE_P(
    Fields, TelemetryEncodingBytes,
    testing::Values(ByteCase{kLatitudeField, 1.0, {0x80, 0x96, 0x98, 0x00}},
                    ByteCase{kAltitudeField, -1.5, {0x6A, 0xFF, 0xFF, 0xFF}},
                    ByteCase{kFieldOfViewField, 65535e-4 * 57.29577951308232, {0xFF, 0xFF}},
                    ByteCase{kYawField, -1e-4 * 57.29577951308232, {0xFF, 0xFF}},
                    ByteCase{kGimbalPitchField, -90.0, {0xA4, 0xC2}},  // -15708
                    ByteCase{kGroundHeightField, 412.4, {0x9C, 0x01}},  // rounded to 412
                    ByteCase{kLongitudeField, -180.0, {0x00, 0x2E, 0xB6, 0x94}}),
    [](const testing::TestParamInfo<ByteCase>& info) {
        // The column alone serves as test name, so a second case for the same field would need
        // something added to keep names unique.
        return std::string(telemetryLayout()[info.param.field].column);
    });

struct RangeCase {
    TelemetryField field;
    double value;
};

class TelemetryEncodingRange : public testing::TestWithParam<RangeCase> {};

TEST_P(TelemetryEncodingRange, ValueTheRecordCannotHoldIsRefusedNamingItsField) {
    TelemetryValues values{};
    values[GetParam().field] = GetParam().value;
    try {
        encodeTelemetry(values);
        FAIL() << "no error";
    } catch (const TelemetryRangeError& error) {
        EXPECT_EQ(error.field(), GetParam().field);
        EXPECT_NE(std::string(error.what()).find(telemetryLayout()[GetParam().field].column), std::string::npos)
            << error.what();
    }
}

// Each ordered comparison with NaN is false, so a check that looks only for "too small" or "too
// large" would let it through.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Limits apply to the rounded raw value. Roll 187.75 degrees gives 32768.56 steps, rounded to
// 32769 and over 32767; altitude 21474836.48 gives 2147483648, one too many for 32 bits.
INSTANTIATE_TEST_SUITE_P(Fields, TelemetryEncodingRange,
                         testing::Values(RangeCase{kRollField, 187.75}, RangeCase{kRollField, -187.75},
                                         RangeCase{kYawField, 360.0}, RangeCase{kFieldOfViewField, -0.01},
                                         RangeCase{kFieldOfViewField, 375.5}, RangeCase{kLatitudeField, 214.75},
                                         RangeCase{kLongitudeField, -214.75},
                                         RangeCase{kAltitudeField, 21474836.48},
                                         RangeCase{kGroundHeightField, 32767.5},
                                         RangeCase{kGroundHeightField, -32768.6},
                                         RangeCase{kGimbalRollField, kNaN}, RangeCase{kAltitudeField, kInfinity},
                                         RangeCase{kLatitudeField, -kInfinity}),
                         [](const testing::TestParamInfo<RangeCase>& info) {
                             // The index keeps names apart where a field has several cases.
                             return std::string(telemetryLayout()[info.param.field].column) + "_" +
                                    std::to_string(info.index);
                         });

TEST(TelemetryEncoding, ValuesAtTheEndsOfTheRangeAreKept) {
    TelemetryValues values{};
    values[kRollField] = 187.74;
    values[kFieldOfViewField] = 375.48;
    values[kGroundHeightField] = -32768.4;
    values[kAltitudeField] = 21474836.47;
    const TelemetryValues decoded = decodeTelemetry(encodeTelemetry(values));
    EXPECT_NEAR(decoded[kRollField], 187.74, 0.003);
    EXPECT_NEAR(decoded[kFieldOfViewField], 375.48, 0.003);
    EXPECT_EQ(decoded[kGroundHeightField], -32768.0);
    EXPECT_NEAR(decoded[kAltitudeField], 21474836.47, 1e-6);
}

}  // namespace
}  // namespace overlay
