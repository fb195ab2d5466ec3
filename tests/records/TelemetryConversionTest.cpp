/*
 * Checks how a packed telemetry record becomes a GeoInfo: where each field sits, its width, sign
 * and scale, and which elements are smoothed. Tests build a record as raw bytes at written-out
 * offsets, turn it into a TelemetryRecord and pass it to toGeoInfo or decodeTelemetryRecord. The
 * filters carry history from one record to the next, so most tests take a fresh set per conversion
 * to compare unsmoothed values. The tests on smoothing feed one set of filters a run of records in
 * order. The last tests fill the struct through its members and place it at unaligned addresses.
 */
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <ostream>

#include <gtest/gtest.h>

#include "qv_ar_engine/Records.h"
#include "support/TelemetryBytes.h"

namespace {

using Bytes = std::array<unsigned char, sizeof(qvar::TelemetryRecord)>;

// Writes value little-endian into width bytes at offset. The offsets in this
// file are the host's record layout, written out: they check the library's.
void put(Bytes& bytes, std::size_t offset, std::size_t width, int64_t value) {
    // The cast to unsigned keeps the two's complement bits, so a negative value can be cut to its
    // low bytes: -523 in two bytes is 0xFDF5, stored as F5 FD. There is no range check here;
    // offset + width must stay within the record, and a value too big for width loses its high
    // bytes.
    testsupport::putLittleEndian(bytes.data() + offset, static_cast<uint64_t>(value), static_cast<int>(width));
}

qvar::TelemetryRecord recordFrom(const Bytes& bytes) { return testsupport::recordFromBytes(bytes.data()); }

// Builds new filters on each call, so the record is the first they see and comes back unsmoothed.
// That makes results of separate calls comparable bit for bit.
qvar::GeoInfo convert(const Bytes& bytes) {
    const qvar::TelemetryFilters filters = qvar::makeTelemetryFilters();
    return qvar::toGeoInfo(recordFrom(bytes), filters);
}

// A record with every read field non-zero.
Bytes typicalRecord() {
    // Starting from zeros leaves offsets 20 to 29 and 36 to 43 at zero, which the tests on
    // reserved bytes and on the struct's layout rely on.
    Bytes bytes{};
    put(bytes, 0, 2, 31415);
    put(bytes, 2, 2, -523);
    put(bytes, 4, 2, 87);
    put(bytes, 6, 4, 473729000);
    put(bytes, 10, 4, 85386000);
    put(bytes, 14, 4, 123456);
    put(bytes, 18, 2, 10472);
    put(bytes, 30, 2, -1571);
    put(bytes, 32, 2, -15708);
    put(bytes, 34, 2, 12);
    put(bytes, 44, 2, 408);
    return bytes;
}

TEST(TelemetryConversion, ReservedBytesAreNotRead) {
    const Bytes zeros = typicalRecord();
    Bytes noise = zeros;
    // The gap between field of view (18 to 19) and gimbal yaw (from 30). The pattern gives a
    // non-zero byte at all ten offsets, for example 0x41 at offset 20, so a read from here would
    // change the result.
    for (std::size_t offset = 20; offset < 30; ++offset) {
        noise[offset] = static_cast<unsigned char>(0xA5 ^ (offset * 37));
    }
    // The second gap, between gimbal roll and ground height, filled with 0xDB down to 0xD4.
    for (std::size_t offset = 36; offset < 44; ++offset) {
        noise[offset] = static_cast<unsigned char>(0xFF - offset);
    }
    EXPECT_EQ(convert(noise), convert(zeros));
}

TEST(TelemetryConversion, ExamplesFromRawBytes) {
    Bytes bytes{};
    // Bytes are spelled out instead of going through put, so the byte order is checked without the
    // helper: 0x00989680 is 10 000 000, times 1e-7 gives 1.0.
    const unsigned char latitude[4] = {0x80, 0x96, 0x98, 0x00};  // 10 000 000
    std::memcpy(bytes.data() + 6, latitude, sizeof latitude);
    const unsigned char altitude[4] = {0x6A, 0xFF, 0xFF, 0xFF};  // -150
    std::memcpy(bytes.data() + 14, altitude, sizeof altitude);
    // 0xFFFF tells an unsigned field from a signed one: unsigned it is 65535 and gives 6.5535,
    // signed it would be -1 and give -0.0001.
    bytes[18] = 0xFF;
    bytes[19] = 0xFF;
    const qvar::GeoInfo geo = convert(bytes);
    EXPECT_EQ(geo[qvar::kLatitude], 1.0);
    EXPECT_EQ(geo[qvar::kAltitude], -1.5);
    EXPECT_DOUBLE_EQ(geo[qvar::kFieldOfView], 6.5535);
}

struct FieldCase {
    const char* name;
    std::size_t offset;
    std::size_t width;
    // Wide enough for both the signed 32-bit fields and the unsigned 16-bit one without changing
    // the value.
    int64_t raw;
    std::size_t index;  // GeoInfo element
    double expected;
};

// Names the row in failure messages.
void PrintTo(const FieldCase& row, std::ostream* out) { *out << row.name; }

class FieldScale : public ::testing::TestWithParam<FieldCase> {};

// With a single field set, an element fed from the wrong offset, or a field that is too wide and
// leaks into a neighbour, shows up as a non-zero value elsewhere.
TEST_P(FieldScale, FieldAloneLandsScaledInItsElement) {
    const FieldCase& field = GetParam();
    Bytes bytes{};
    put(bytes, field.offset, field.width, field.raw);
    const qvar::GeoInfo geo = convert(bytes);
    for (std::size_t i = 0; i < geo.size(); ++i) {
        if (i == field.index) {
            // Allows a few last-place units, since the expected decimal literal need not have the
            // same bits as raw times scale.
            EXPECT_DOUBLE_EQ(geo[i], field.expected);
        } else {
            EXPECT_EQ(geo[i], 0.0) << "element " << i;
        }
    }
}

// The rows include the ends of the signed ranges, and 40000 for field of view, which does not fit
// a signed 16-bit integer. The row name becomes part of the test name, so it must be unique and
// hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Fields, FieldScale,
    ::testing::Values(FieldCase{"PlatformYaw", 0, 2, -31416, qvar::kYaw, -3.1416},
                      FieldCase{"PlatformYawMinimum", 0, 2, -32768, qvar::kYaw, -3.2768},
                      FieldCase{"PlatformPitch", 2, 2, 1234, qvar::kPitch, 0.1234},
                      FieldCase{"PlatformRoll", 4, 2, -77, qvar::kRoll, -0.0077},
                      FieldCase{"Latitude", 6, 4, -337654321, qvar::kLatitude, -33.7654321},
                      FieldCase{"Longitude", 10, 4, 1799999999, qvar::kLongitude, 179.9999999},
                      FieldCase{"LongitudeMinimum", 10, 4, INT32_MIN, qvar::kLongitude, -214.7483648},
                      FieldCase{"Altitude", 14, 4, 1234567, qvar::kAltitude, 12345.67},
                      FieldCase{"FieldOfView", 18, 2, 40000, qvar::kFieldOfView, 4.0},
                      FieldCase{"GimbalYaw", 30, 2, 15708, qvar::kGimbalYaw, 1.5708},
                      FieldCase{"GimbalPitch", 32, 2, -15708, qvar::kGimbalPitch, -1.5708},
                      FieldCase{"GimbalRoll", 34, 2, -32768, qvar::kGimbalRoll, -3.2768},
                      FieldCase{"GroundHeight", 44, 2, -412, qvar::kGroundHeight, -412.0},
                      FieldCase{"GroundHeightMaximum", 44, 2, 32767, qvar::kGroundHeight, 32767.0}),
    [](const ::testing::TestParamInfo<FieldCase>& info) { return info.param.name; });

struct ScaleCase {
    const char* name;
    std::size_t offset;
    std::size_t width;
    int64_t raw;
    std::size_t index;  // GeoInfo element
    double scale;       // the field's unit
    double stepsPerUnit;  // 1 / scale as a literal: dividing by it gives other bits for this raw
};

void PrintTo(const ScaleCase& row, std::ostream* out) { *out << row.name; }

class ScaleIsAMultiplication : public ::testing::TestWithParam<ScaleCase> {};

// Compares bits, not nearness: replacing the multiplication by a division would pass the tolerant
// test above but fail here.
TEST_P(ScaleIsAMultiplication, IntegerTimesTheUnitExactly) {
    const ScaleCase& field = GetParam();
    const double raw = static_cast<double>(field.raw);
    // Many raw values give the same double either way and would prove nothing. With 35, the
    // quotient 35 / 100.0 is the double nearest 0.35 while 35 * 0.01 is a different one. A new row
    // needs a raw value that passes this check.
    ASSERT_NE(raw * field.scale, raw / field.stepsPerUnit) << "the row must tell the two apart";
    Bytes bytes{};
    put(bytes, field.offset, field.width, field.raw);
    EXPECT_EQ(qvar::decodeTelemetryRecord(recordFrom(bytes))[field.index], raw * field.scale);
    EXPECT_EQ(convert(bytes)[field.index], raw * field.scale);
}

INSTANTIATE_TEST_SUITE_P(Fields, ScaleIsAMultiplication,
                         ::testing::Values(ScaleCase{"PlatformYaw", 0, 2, -32762, qvar::kYaw, 1e-4, 1e4},
                                           ScaleCase{"GimbalRoll", 34, 2, 3, qvar::kGimbalRoll, 1e-4, 1e4},
                                           ScaleCase{"FieldOfView", 18, 2, 3, qvar::kFieldOfView, 1e-4, 1e4},
                                           ScaleCase{"Latitude", 6, 4, 13, qvar::kLatitude, 1e-7, 1e7},
                                           ScaleCase{"Longitude", 10, 4, -13, qvar::kLongitude, 1e-7, 1e7},
                                           ScaleCase{"Altitude", 14, 4, 35, qvar::kAltitude, 0.01, 100.0}),
                         [](const ::testing::TestParamInfo<ScaleCase>& info) { return info.param.name; });

TEST(TelemetryConversion, DecodeSmoothsNothingAndIsWhatFreshFiltersReturnFirst) {
    const qvar::TelemetryFilters filters = qvar::makeTelemetryFilters();
    Bytes bytes = typicalRecord();
    for (int k = 0; k < 12; ++k) {
        // The largest raw value is 11000 at k = 11, well inside the signed 16-bit range.
        put(bytes, 0, 2, 1000 * k);   // platform yaw
        put(bytes, 32, 2, -500 * k);  // gimbal pitch
        const qvar::GeoInfo decoded = qvar::decodeTelemetryRecord(recordFrom(bytes));
        EXPECT_EQ(decoded[qvar::kYaw], static_cast<double>(1000 * k) * 1e-4) << "record " << k;
        EXPECT_EQ(decoded[qvar::kGimbalPitch], static_cast<double>(-500 * k) * 1e-4) << "record " << k;
        // convert uses filters that have seen nothing, so equality here shows that a first record
        // passes through them unchanged.
        EXPECT_EQ(decoded, convert(bytes)) << "record " << k;
        // The result is dropped on purpose; the call feeds the shared filters, whose history the
        // check after the loop depends on.
        qvar::toGeoInfo(recordFrom(bytes), filters);
    }
    // The same filters, now past their warm-up, smooth.
    EXPECT_NE(qvar::toGeoInfo(recordFrom(bytes), filters)[qvar::kYaw],
              qvar::decodeTelemetryRecord(recordFrom(bytes))[qvar::kYaw]);
}

TEST(TelemetryConversion, SmoothsPlatformAnglesAndGimbalYawAndPitchEachOnItsOwn) {
    // Every field grows linearly with the record number k = 1..10, each at its
    // own rate; after ten records a smoothed element is the mean (5.5 steps),
    // an unsmoothed one the tenth raw value (10 steps).
    struct Series {
        std::size_t offset;
        std::size_t width;
        // Raw units added per record, before scaling.
        int64_t rate;
        std::size_t index;
        double scale;
        bool smoothed;
    };
    // The rates all differ in size, so an element averaged with another field's history would miss
    // its expected value.
    const Series series[] = {
        {0, 2, 100, qvar::kYaw, 1e-4, true},           {2, 2, -30, qvar::kPitch, 1e-4, true},
        {4, 2, 7, qvar::kRoll, 1e-4, true},            {6, 4, 1000, qvar::kLatitude, 1e-7, false},
        {10, 4, -2000, qvar::kLongitude, 1e-7, false}, {14, 4, 50, qvar::kAltitude, 0.01, false},
        {18, 2, 300, qvar::kFieldOfView, 1e-4, false}, {30, 2, 1100, qvar::kGimbalYaw, 1e-4, true},
        {32, 2, -900, qvar::kGimbalPitch, 1e-4, true}, {34, 2, 40, qvar::kGimbalRoll, 1e-4, false},
        {44, 2, 3, qvar::kGroundHeight, 1.0, false},
    };
    // One set for the whole run; creating it inside the loop would lose the history and leave the
    // smoothed elements at 10 steps.
    const qvar::TelemetryFilters filters = qvar::makeTelemetryFilters();
    qvar::GeoInfo geo{};
    for (int k = 1; k <= 10; ++k) {
        Bytes bytes{};
        for (const Series& s : series) {
            put(bytes, s.offset, s.width, s.rate * k);
        }
        geo = qvar::toGeoInfo(recordFrom(bytes), filters);
    }
    for (const Series& s : series) {
        const double steps = s.smoothed ? 5.5 : 10.0;
        // Yaw, smoothed, should reach 100 * 5.5 * 1e-4 = 0.055; gimbal roll, unsmoothed, 40 * 10 *
        // 1e-4 = 0.04. The tolerance covers rounding in the mean.
        EXPECT_NEAR(geo[s.index], static_cast<double>(s.rate) * steps * s.scale, 1e-12) << "element " << s.index;
    }
}

TEST(TelemetryConversion, FieldsWrittenThroughTheStructLandAtTheirOffsets) {
    // A host fills the record through its members; the bytes must be where
    // the layout puts them.
    qvar::TelemetryRecord record{};
    // These values repeat those in typicalRecord, so a change to one must be made in the other.
    record.platformYaw = 31415;
    record.platformPitch = -523;
    record.platformRoll = 87;
    record.latitude = 473729000;
    record.longitude = 85386000;
    record.altitude = 123456;
    record.fieldOfView = 10472;
    record.gimbalYaw = -1571;
    record.gimbalPitch = -15708;
    record.gimbalRoll = 12;
    record.groundHeight = 408;
    const Bytes expected = typicalRecord();
    Bytes actual;
    std::memcpy(actual.data(), &record, sizeof record);
    EXPECT_EQ(actual, expected);
}

TEST(TelemetryConversion, RecordAtOddAddressesConvertsLikeAnAlignedOne) {
    const Bytes bytes = typicalRecord();
    const qvar::GeoInfo aligned = convert(bytes);
    // The eight spare bytes leave room for the largest shift, 7, and the alignment makes shift the
    // exact distance from a multiple of eight.
    alignas(8) unsigned char buffer[sizeof(qvar::TelemetryRecord) + 8];
    for (std::size_t shift = 1; shift < 8; ++shift) {
        // The record object lives at buffer + shift, so its 32-bit fields sit
        // at addresses that are not multiples of four.
        auto* record = new (buffer + shift) qvar::TelemetryRecord;
        // Fills the record in place by bytes, since the placement new above sets no values.
        std::memcpy(buffer + shift, bytes.data(), bytes.size());
        const qvar::TelemetryFilters filters = qvar::makeTelemetryFilters();
        EXPECT_EQ(qvar::toGeoInfo(*record, filters), aligned) << "shift " << shift;
        qvar::TelemetryRecord copy;
        std::memcpy(&copy, buffer + shift, sizeof copy);
        // A second set of filters, so that this conversion too is the first its filters see, as it
        // was for the aligned result.
        const qvar::TelemetryFilters copyFilters = qvar::makeTelemetryFilters();
        EXPECT_EQ(qvar::toGeoInfo(copy, copyFilters), aligned) << "shift " << shift;
    }
}

}  // namespace
