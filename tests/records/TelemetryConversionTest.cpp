/*
 * Checks the telemetry record in both directions: raw bytes to the engine's scaled values, and
 * engineering values in degrees and metres back to bytes. The decoding half fills a byte array
 * field by field, copies it into a record and compares the converted elements with expected
 * numbers. The encoding half starts from a values struct, reads the resulting integers back out of
 * the record's bytes, and closes with random round trips through both directions. Smoothing state
 * lives in the filters object handed to the conversion, so a test that wants unsmoothed output
 * needs fresh filters, and a test of smoothing must keep one object across its records.
 */
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <random>
#include <string>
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
    // The cast to unsigned keeps the two's complement bit pattern, and only the low width bytes
    // are stored. For example, -523 in two bytes becomes 0xFDF5, stored as F5 FD. A value too
    // large for the width would be cut without notice, so callers pass values that fit.
    testsupport::putLittleEndian(bytes.data() + offset, static_cast<uint64_t>(value), static_cast<int>(width));
}

qvar::TelemetryRecord recordFrom(const Bytes& bytes) { return testsupport::recordFromBytes(bytes.data()); }

// Makes new filters on each call, so the record is their first sample and comes back unsmoothed.
// That lets the tests compare elements with raw integer times unit, whatever was converted before.
qvar::GeoInfo convert(const Bytes& bytes) {
    const qvar::TelemetryFilters filters = qvar::makeTelemetryFilters();
    return qvar::toGeoInfo(recordFrom(bytes), filters);
}

// A record with every read field non-zero.
Bytes typicalRecord() {
    // Zeroing first matters: bytes 20 to 29 and 36 to 43 are not written below, and other tests
    // compare the whole array or replace just those bytes.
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

// Fills the two gaps between the fields with noise and expects the same result as with zeros. A
// field read at a wrong offset or with too great a width would pick up some of the noise.
TEST(TelemetryConversion, ReservedBytesAreNotRead) {
    const Bytes zeros = typicalRecord();
    Bytes noise = zeros;
    // The formula gives a different-from-zero byte at each of these ten offsets, so each one
    // really changes against the zero record. At offset 20, for instance, 20 * 37 = 740 has the
    // low byte 0xE4, and 0xA5 ^ 0xE4 = 0x41.
    for (std::size_t offset = 20; offset < 30; ++offset) {
        noise[offset] = static_cast<unsigned char>(0xA5 ^ (offset * 37));
    }
    for (std::size_t offset = 36; offset < 44; ++offset) {
        noise[offset] = static_cast<unsigned char>(0xFF - offset);
    }
    EXPECT_EQ(convert(noise), convert(zeros));
}

// Spells the bytes out by hand instead of using put, so that a wrong byte order in the helper
// could not cancel out against the same error in the conversion. 0x00989680 is 10 000 000, times
// 1e-7 gives 1 degree; 0xFFFFFF6A is -150, times 0.01 gives -1.5 m.
TEST(TelemetryConversion, ExamplesFromRawBytes) {
    Bytes bytes{};
    const unsigned char latitude[4] = {0x80, 0x96, 0x98, 0x00};  // 10 000 000
    std::memcpy(bytes.data() + 6, latitude, sizeof latitude);
    const unsigned char altitude[4] = {0x6A, 0xFF, 0xFF, 0xFF};  // -150
    std::memcpy(bytes.data() + 14, altitude, sizeof altitude);
    // Both bytes 0xFF make 65535 in an unsigned field, hence 6.5535. Read as signed, the field
    // would be -1 and the result -0.0001.
    bytes[18] = 0xFF;
    bytes[19] = 0xFF;
    const qvar::GeoInfo geo = convert(bytes);
    EXPECT_EQ(geo[qvar::kLatitude], 1.0);
    EXPECT_EQ(geo[qvar::kAltitude], -1.5);
    EXPECT_DOUBLE_EQ(geo[qvar::kFieldOfView], 6.5535);
}

// One row sets a single field: raw goes into width bytes at offset, and expected must appear at
// index in the converted result.
struct FieldCase {
    const char* name;
    std::size_t offset;
    std::size_t width;
    int64_t raw;
    std::size_t index;  // GeoInfo element
    double expected;
};

// Names the row in failure messages.
void PrintTo(const FieldCase& row, std::ostream* out) { *out << row.name; }

class FieldScale : public ::testing::TestWithParam<FieldCase> {};

// With one field set and the rest of the record zero, each other element must be exactly 0.0. This
// catches swapped elements as well as a read that overlaps a neighbouring field.
TEST_P(FieldScale, FieldAloneLandsScaledInItsElement) {
    const FieldCase& field = GetParam();
    Bytes bytes{};
    put(bytes, field.offset, field.width, field.raw);
    const qvar::GeoInfo geo = convert(bytes);
    for (std::size_t i = 0; i < geo.size(); ++i) {
        if (i == field.index) {
            EXPECT_DOUBLE_EQ(geo[i], field.expected);
        } else {
            EXPECT_EQ(geo[i], 0.0) << "element " << i;
        }
    }
}

// The rows at the type limits pin down signedness and width. 40000 in the field of view exceeds
// 32767, so a signed read would give -2.5536 instead of 4.0, while the yaw row with -32768 needs a
// signed read to give -3.2768. The row names become part of the test names, so they must be unique
// and made of letters and digits.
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

// Like FieldCase, but holds the unit instead of the finished result, so the test can compute the
// expected value bit for bit. The raw values are picked so that multiplying by scale and dividing
// by stepsPerUnit round differently.
struct ScaleCase {
    const char* name;
    std::size_t offset;
    std::size_t width;
    int64_t raw;
    std::size_t index;  // GeoInfo element
    double scale;       // the field's unit
    double stepsPerUnit;  // 1 / scale as a literal: dividing by it gives other bits for this raw
};

// GoogleTest finds this overload through the type's namespace, so it has to stay beside ScaleCase.
// Without it a failure would show the row as raw bytes.
void PrintTo(const ScaleCase& row, std::ostream* out) { *out << row.name; }

class ScaleIsAMultiplication : public ::testing::TestWithParam<ScaleCase> {};

// Requires exact equality, which fixes the arithmetic itself and not just its accuracy. With raw
// 3, 3 * 1e-4 comes out one ulp above 3 / 1e4, so an implementation that divides would fail here.
TEST_P(ScaleIsAMultiplication, IntegerTimesTheUnitExactly) {
    const ScaleCase& field = GetParam();
    const double raw = static_cast<double>(field.raw);
    // Guards the table: a new row whose product and quotient round to the same double would pass
    // under either arithmetic and prove nothing.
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

// Runs two conversions side by side: decoding without filters, and converting with filters that
// are new for each record. They must agree exactly on each of twelve changing records. A third,
// long-lived set of filters is fed the same records to show at the end that smoothing does set in.
TEST(TelemetryConversion, DecodeSmoothsNothingAndIsWhatFreshFiltersReturnFirst) {
    const qvar::TelemetryFilters filters = qvar::makeTelemetryFilters();
    Bytes bytes = typicalRecord();
    for (int k = 0; k < 12; ++k) {
        put(bytes, 0, 2, 1000 * k);   // platform yaw
        put(bytes, 32, 2, -500 * k);  // gimbal pitch
        const qvar::GeoInfo decoded = qvar::decodeTelemetryRecord(recordFrom(bytes));
        EXPECT_EQ(decoded[qvar::kYaw], static_cast<double>(1000 * k) * 1e-4) << "record " << k;
        EXPECT_EQ(decoded[qvar::kGimbalPitch], static_cast<double>(-500 * k) * 1e-4) << "record " << k;
        EXPECT_EQ(decoded, convert(bytes)) << "record " << k;
        // The result is dropped on purpose; the call only moves the shared filters past their
        // ten-sample warm-up for the check after the loop. There the last record goes in a second
        // time, so the yaw window holds k = 3 to 11 and 11 again: mean 7.4 steps, or 0.74 rad,
        // against 1.1 rad decoded.
        qvar::toGeoInfo(recordFrom(bytes), filters);
    }
    // The same filters, now past their warm-up, smooth.
    EXPECT_NE(qvar::toGeoInfo(recordFrom(bytes), filters)[qvar::kYaw],
              qvar::decodeTelemetryRecord(recordFrom(bytes))[qvar::kYaw]);
}

// The differing rates also show that no two angles share a filter, since mixed samples would give
// another mean. Yaw at rate 100 must end at 5.5 * 100 * 1e-4 = 0.055 rad, where the unsmoothed
// value would be 0.1 rad.
TEST(TelemetryConversion, SmoothsPlatformAnglesAndGimbalYawAndPitchEachOnItsOwn) {
    // Every field grows linearly with the record number k = 1..10, each at its
    // own rate; after ten records a smoothed element is the mean (5.5 steps),
    // an unsmoothed one the tenth raw value (10 steps).
    struct Series {
        std::size_t offset;
        std::size_t width;
        int64_t rate;
        std::size_t index;
        double scale;
        bool smoothed;
    };
    // Of the six angles, gimbal roll alone is listed as unsmoothed. The largest step between
    // records is 1100 * 1e-4 = 0.11 rad, far below pi, so no heading is unwrapped and the plain
    // mean applies.
    const Series series[] = {
        {0, 2, 100, qvar::kYaw, 1e-4, true},           {2, 2, -30, qvar::kPitch, 1e-4, true},
        {4, 2, 7, qvar::kRoll, 1e-4, true},            {6, 4, 1000, qvar::kLatitude, 1e-7, false},
        {10, 4, -2000, qvar::kLongitude, 1e-7, false}, {14, 4, 50, qvar::kAltitude, 0.01, false},
        {18, 2, 300, qvar::kFieldOfView, 1e-4, false}, {30, 2, 1100, qvar::kGimbalYaw, 1e-4, true},
        {32, 2, -900, qvar::kGimbalPitch, 1e-4, true}, {34, 2, 40, qvar::kGimbalRoll, 1e-4, false},
        {44, 2, 3, qvar::kGroundHeight, 1.0, false},
    };
    // Created once outside the loop, because the ten samples have to gather in the same filters.
    // New filters per record would return the tenth value for each element.
    const qvar::TelemetryFilters filters = qvar::makeTelemetryFilters();
    qvar::GeoInfo geo{};
    for (int k = 1; k <= 10; ++k) {
        Bytes bytes{};
        for (const Series& s : series) {
            put(bytes, s.offset, s.width, s.rate * k);
        }
        // Each pass overwrites geo, so the checks below see the tenth result, the first one for
        // which the window is full.
        geo = qvar::toGeoInfo(recordFrom(bytes), filters);
    }
    for (const Series& s : series) {
        const double steps = s.smoothed ? 5.5 : 10.0;
        EXPECT_NEAR(geo[s.index], static_cast<double>(s.rate) * steps * s.scale, 1e-12) << "element " << s.index;
    }
}

// Ties the struct's members to the offsets written out in typicalRecord. The record starts zeroed
// so that the reserved bytes match too, and the comparison of whole arrays expects a little-endian
// machine.
TEST(TelemetryConversion, FieldsWrittenThroughTheStructLandAtTheirOffsets) {
    // A host fills the record through its members; the bytes must be where
    // the layout puts them.
    qvar::TelemetryRecord record{};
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

// Shifts 1 to 7 from an 8-byte aligned buffer cover each possible misalignment within eight bytes,
// and the 8 spare bytes leave room for the largest shift. Constructing the record at an odd
// address requires a type whose alignment is 1, so adding a member that raises the alignment would
// break this use.
TEST(TelemetryConversion, RecordAtOddAddressesConvertsLikeAnAlignedOne) {
    const Bytes bytes = typicalRecord();
    const qvar::GeoInfo aligned = convert(bytes);
    alignas(8) unsigned char buffer[sizeof(qvar::TelemetryRecord) + 8];
    for (std::size_t shift = 1; shift < 8; ++shift) {
        // The record object lives at buffer + shift, so its 32-bit fields sit
        // at addresses that are not multiples of four.
        auto* record = new (buffer + shift) qvar::TelemetryRecord;
        std::memcpy(buffer + shift, bytes.data(), bytes.size());
        // Each conversion gets its own filters: reused ones would start averaging once ten records
        // had gone through, and the exact comparison would no longer test just the reading of the
        // fields.
        const qvar::TelemetryFilters filters = qvar::makeTelemetryFilters();
        EXPECT_EQ(qvar::toGeoInfo(*record, filters), aligned) << "shift " << shift;
        qvar::TelemetryRecord copy;
        std::memcpy(&copy, buffer + shift, sizeof copy);
        const qvar::TelemetryFilters copyFilters = qvar::makeTelemetryFilters();
        EXPECT_EQ(qvar::toGeoInfo(copy, copyFilters), aligned) << "shift " << shift;
    }
}

}  // namespace

// Encoding engineering values into the record: each value in degrees or
// metres becomes its field's integer, rounded half away from zero, at the
// host's offsets.
namespace {

// One row sets the member that value points to, in degrees or metres, and names the integer
// expected at offset. isUnsigned tells fieldAt how to read that integer back.
struct EncodedField {
    const char* name;
    double qvar::TelemetryValues::*value;
    double input;
    std::size_t offset;
    std::size_t width;
    int64_t expected;  // the field's integer
    bool isUnsigned;
};

// The inverse of put: assembles the integer from little-endian bytes, independently of the
// struct's members. Width is 2 or 4 here.
int64_t fieldAt(const qvar::TelemetryRecord& record, std::size_t offset, std::size_t width, bool isUnsigned) {
    Bytes bytes;
    std::memcpy(bytes.data(), &record, bytes.size());
    uint64_t raw = 0;
    for (std::size_t i = 0; i < width; ++i) {
        raw |= static_cast<uint64_t>(bytes[offset + i]) << (8 * i);
    }
    if (isUnsigned) {
        return static_cast<int64_t>(raw);
    }
    // Extends the sign without branching: flipping the top bit and subtracting its weight maps the
    // upper half of the range to negatives. For -524 in two bytes, raw is 65012, flipped 32244,
    // and 32244 - 32768 = -524. For 87 the flip adds 32768 and the subtraction removes it again.
    const uint64_t sign = uint64_t{1} << (8 * width - 1);
    return static_cast<int64_t>(raw ^ sign) - static_cast<int64_t>(sign);
}

class TelemetryEncoding : public ::testing::TestWithParam<EncodedField> {};

// Sets one member and leaves the others at their defaults, which must encode to zero. The byte
// loop therefore covers both the neighbouring fields and the reserved bytes.
TEST_P(TelemetryEncoding, ValueLandsRoundedInItsFieldAlone) {
    const EncodedField& field = GetParam();
    qvar::TelemetryValues values;
    values.*field.value = field.input;
    const std::optional<qvar::TelemetryRecord> record = qvar::encodeTelemetryRecord(values);
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(fieldAt(*record, field.offset, field.width, field.isUnsigned), field.expected);
    // Every other byte stays zero.
    Bytes bytes;
    std::memcpy(bytes.data(), &*record, bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i < field.offset || i >= field.offset + field.width) {
            EXPECT_EQ(bytes[i], 0) << "byte " << i;
        }
    }
}

using V = qvar::TelemetryValues;
INSTANTIATE_TEST_SUITE_P(
    Fields, TelemetryEncoding,
    ::testing::Values(
        // 10 degrees are 0.17453292519943295 rad: 1745.33 steps.
        EncodedField{"PlatformYaw", &V::platformYaw, 10.0, 0, 2, 1745, false},
        EncodedField{"PlatformYawNegative", &V::platformYaw, -179.9, 0, 2, -31398, false},
        EncodedField{"PlatformPitch", &V::platformPitch, -3.0, 2, 2, -524, false},
        EncodedField{"PlatformRoll", &V::platformRoll, 0.5, 4, 2, 87, false},
        EncodedField{"Latitude", &V::latitude, 47.3729, 6, 4, 473729000, false},
        EncodedField{"LatitudeHalfStepUp", &V::latitude, 0.00000025, 6, 4, 3, false},
        EncodedField{"LatitudeHalfStepDown", &V::latitude, -0.00000025, 6, 4, -3, false},
        EncodedField{"Longitude", &V::longitude, -122.4194155, 10, 4, -1224194155, false},
        EncodedField{"Altitude", &V::altitude, 1234.565, 14, 4, 123457, false},
        EncodedField{"AltitudeBelowSeaLevel", &V::altitude, -12.345, 14, 4, -1235, false},
        EncodedField{"FieldOfView", &V::fieldOfView, 60.0, 18, 2, 10472, true},
        EncodedField{"FieldOfViewBeyondSignedRange", &V::fieldOfView, 300.0, 18, 2, 52360, true},
        EncodedField{"GimbalYaw", &V::gimbalYaw, 45.0, 30, 2, 7854, false},
        EncodedField{"GimbalPitch", &V::gimbalPitch, -90.0, 32, 2, -15708, false},
        EncodedField{"GimbalRoll", &V::gimbalRoll, 1.0, 34, 2, 175, false},
        EncodedField{"GroundHeight", &V::groundHeight, 541.5, 44, 2, 542, false},
        EncodedField{"GroundHeightNegative", &V::groundHeight, -2.5, 44, 2, -3, false}),
    [](const ::testing::TestParamInfo<EncodedField>& info) { return std::string(info.param.name); });

struct RefusedValue {
    const char* name;
    double qvar::TelemetryValues::*value;
    double input;
};

class TelemetryEncodingRefusal : public ::testing::TestWithParam<RefusedValue> {};

// First asserts that the unchanged values do encode, so the later refusal can only come from the
// one member replaced. A value out of range must yield an empty optional, not a clamped or wrapped
// field.
TEST_P(TelemetryEncodingRefusal, ValueTheRecordCannotHoldGivesNoRecord) {
    const RefusedValue& refused = GetParam();
    qvar::TelemetryValues values;
    values.latitude = 47.0;
    values.fieldOfView = 60.0;
    ASSERT_TRUE(qvar::encodeTelemetryRecord(values).has_value());
    values.*refused.value = refused.input;
    EXPECT_FALSE(qvar::encodeTelemetryRecord(values).has_value());
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();
// The finite rows lie just outside or clearly outside their fields. 187.75 degrees is about
// 32768.6 steps against a limit of 32767, and a ground height of 32767.5 rounds to 32768. NaN
// needs rows of its own because it compares false with both limits, so a test for "below minimum
// or above maximum" would let it through.
INSTANTIATE_TEST_SUITE_P(
    Values, TelemetryEncodingRefusal,
    ::testing::Values(RefusedValue{"YawNaN", &V::platformYaw, kNaN},
                      RefusedValue{"YawBeyondTheField", &V::platformYaw, 187.75},
                      RefusedValue{"PitchBelowTheField", &V::platformPitch, -187.76},
                      RefusedValue{"RollInfinite", &V::platformRoll, kInfinity},
                      RefusedValue{"LatitudeBeyondTheField", &V::latitude, 214.75},
                      RefusedValue{"LongitudeNegativeInfinity", &V::longitude, -kInfinity},
                      RefusedValue{"AltitudeBeyondTheField", &V::altitude, 21474836.48},
                      RefusedValue{"FieldOfViewNegative", &V::fieldOfView, -0.01},
                      RefusedValue{"FieldOfViewBeyondTheField", &V::fieldOfView, 375.5},
                      RefusedValue{"GimbalYawNaN", &V::gimbalYaw, kNaN},
                      RefusedValue{"GimbalPitchBeyondTheField", &V::gimbalPitch, -200.0},
                      RefusedValue{"GimbalRollBeyondTheField", &V::gimbalRoll, 190.0},
                      RefusedValue{"GroundHeightBeyondTheField", &V::groundHeight, 32767.5},
                      RefusedValue{"GroundHeightBelowTheField", &V::groundHeight, -32768.5}),
    [](const ::testing::TestParamInfo<RefusedValue>& info) { return std::string(info.param.name); });

// The counterpart to the refusals: the last integer at an end of a field's range must still be
// accepted. The angles go from radians to degrees and back, so the limit check has to tolerate the
// tiny conversion error; 32767e-4 rad is about 187.741 degrees and must return to exactly 32767.
TEST(TelemetryEncoding, ExtremesOfEachFieldAreHeld) {
    qvar::TelemetryValues values;
    values.platformYaw = 32767e-4 * 57.29577951308232;
    values.platformPitch = -32768e-4 * 57.29577951308232;
    values.fieldOfView = 65535e-4 * 57.29577951308232;
    values.latitude = 214.7483647;
    values.longitude = -214.7483648;
    values.altitude = 21474836.47;
    values.groundHeight = -32768.0;
    const std::optional<qvar::TelemetryRecord> record = qvar::encodeTelemetryRecord(values);
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(fieldAt(*record, 0, 2, false), 32767);
    EXPECT_EQ(fieldAt(*record, 2, 2, false), -32768);
    EXPECT_EQ(fieldAt(*record, 18, 2, true), 65535);
    EXPECT_EQ(fieldAt(*record, 6, 4, false), 2147483647);
    EXPECT_EQ(fieldAt(*record, 10, 4, false), -2147483648LL);
    EXPECT_EQ(fieldAt(*record, 14, 4, false), 2147483647);
    EXPECT_EQ(fieldAt(*record, 44, 2, false), -32768);
}

// Every record whose reserved bytes are zero comes back unchanged through
// its engineering values.
TEST(TelemetryEncoding, RandomRecordsSurviveDecodingAndEncoding) {
    // The fixed seed gives the same records on each run and platform, as the standard defines this
    // generator's output, so a failing record number can be reproduced.
    std::mt19937_64 random(20270102);
    for (int i = 0; i < 20000; ++i) {
        Bytes bytes{};
        // These are the eight 16-bit fields, filled with arbitrary bit patterns across their full
        // range; put keeps the low two bytes, so signed and unsigned fields need no distinction.
        // The 32-bit fields follow in the next loop, and the reserved bytes stay zero because
        // encoding writes zeros there.
        for (std::size_t offset : {0u, 2u, 4u, 18u, 30u, 32u, 34u, 44u}) {
            put(bytes, offset, 2, static_cast<int64_t>(random() & 0xFFFF));
        }
        for (std::size_t offset : {6u, 10u, 14u}) {
            put(bytes, offset, 4, static_cast<int64_t>(random() & 0xFFFFFFFF));
        }
        const qvar::TelemetryRecord record = recordFrom(bytes);
        const std::optional<qvar::TelemetryRecord> again =
            qvar::encodeTelemetryRecord(qvar::decodeTelemetryValues(record));
        ASSERT_TRUE(again.has_value()) << "record " << i;
        // Comparing all bytes demands that the floating-point error of decoding and encoding stays
        // under half a step, so that rounding restores the original integer in each field.
        ASSERT_EQ(std::memcmp(&*again, &record, sizeof record), 0) << "record " << i;
    }
}

// Random engineering values come back within half a step of each field.
TEST(TelemetryEncoding, RandomValuesComeBackWithinHalfAStep) {
    std::mt19937_64 random(47);
    // Captures the generator by reference so that each call advances the same sequence. How the
    // distribution turns its output into doubles is left to the standard library, so the values
    // may differ between platforms despite the seed.
    const auto uniform = [&random](double low, double high) {
        return std::uniform_real_distribution<double>(low, high)(random);
    };
    // One angle step of 1e-4 rad expressed in degrees, about 0.00573, because the values compared
    // below are in degrees.
    const double angleStep = 1e-4 * 57.29577951308232;  // degrees
    for (int i = 0; i < 20000; ++i) {
        qvar::TelemetryValues values;
        // Each range stays inside what its field can hold, since a refused value would stop the
        // test at has_value. Yaw goes up to 187 degrees, close to the field's limit of about
        // 187.74, and the field of view starts at 0 because its field has no negatives.
        values.platformYaw = uniform(-187.0, 187.0);
        values.platformPitch = uniform(-90.0, 90.0);
        values.platformRoll = uniform(-90.0, 90.0);
        values.latitude = uniform(-90.0, 90.0);
        values.longitude = uniform(-180.0, 180.0);
        values.altitude = uniform(-900.0, 20000.0);
        values.fieldOfView = uniform(0.0, 180.0);
        values.gimbalYaw = uniform(-180.0, 180.0);
        values.gimbalPitch = uniform(-180.0, 180.0);
        values.gimbalRoll = uniform(-180.0, 180.0);
        values.groundHeight = uniform(-500.0, 9000.0);
        const std::optional<qvar::TelemetryRecord> record = qvar::encodeTelemetryRecord(values);
        ASSERT_TRUE(record.has_value());
        const qvar::TelemetryValues back = qvar::decodeTelemetryValues(*record);
        // Needed because an input may lie almost exactly between two steps, where floating-point
        // error alone could push the difference past half a step. It is 2% of the tightest bound,
        // 0.5e-7 degrees, so an error of a whole step still fails.
        const double tolerance = 1e-9;  // relative slack of the conversions
        ASSERT_LE(std::fabs(back.platformYaw - values.platformYaw), angleStep / 2 + tolerance);
        ASSERT_LE(std::fabs(back.platformPitch - values.platformPitch), angleStep / 2 + tolerance);
        ASSERT_LE(std::fabs(back.platformRoll - values.platformRoll), angleStep / 2 + tolerance);
        ASSERT_LE(std::fabs(back.latitude - values.latitude), 0.5e-7 + tolerance);
        ASSERT_LE(std::fabs(back.longitude - values.longitude), 0.5e-7 + tolerance);
        ASSERT_LE(std::fabs(back.altitude - values.altitude), 0.005 + tolerance);
        ASSERT_LE(std::fabs(back.fieldOfView - values.fieldOfView), angleStep / 2 + tolerance);
        ASSERT_LE(std::fabs(back.gimbalYaw - values.gimbalYaw), angleStep / 2 + tolerance);
        ASSERT_LE(std::fabs(back.gimbalPitch - values.gimbalPitch), angleStep / 2 + tolerance);
        ASSERT_LE(std::fabs(back.gimbalRoll - values.gimbalRoll), angleStep / 2 + tolerance);
        ASSERT_LE(std::fabs(back.groundHeight - values.groundHeight), 0.5 + tolerance);
    }
}

// Exact equality ties the two decoders together: the degrees must be the engine's already scaled
// radians times this same constant, since folding both factors into one could change the last bit.
// Latitude, longitude, altitude and ground height have no angle conversion and must match
// unchanged.
TEST(TelemetryEncoding, DecodedValuesAreTheEnginesInDegrees) {
    const qvar::TelemetryRecord record = recordFrom(typicalRecord());
    const qvar::GeoInfo geo = qvar::decodeTelemetryRecord(record);
    const qvar::TelemetryValues values = qvar::decodeTelemetryValues(record);
    EXPECT_EQ(values.platformYaw, geo[qvar::kYaw] * 57.29577951308232);
    EXPECT_EQ(values.platformPitch, geo[qvar::kPitch] * 57.29577951308232);
    EXPECT_EQ(values.platformRoll, geo[qvar::kRoll] * 57.29577951308232);
    EXPECT_EQ(values.latitude, geo[qvar::kLatitude]);
    EXPECT_EQ(values.longitude, geo[qvar::kLongitude]);
    EXPECT_EQ(values.altitude, geo[qvar::kAltitude]);
    EXPECT_EQ(values.fieldOfView, geo[qvar::kFieldOfView] * 57.29577951308232);
    EXPECT_EQ(values.gimbalYaw, geo[qvar::kGimbalYaw] * 57.29577951308232);
    EXPECT_EQ(values.gimbalPitch, geo[qvar::kGimbalPitch] * 57.29577951308232);
    EXPECT_EQ(values.gimbalRoll, geo[qvar::kGimbalRoll] * 57.29577951308232);
    EXPECT_EQ(values.groundHeight, geo[qvar::kGroundHeight]);
}

}  // namespace
