/*
 * Checks how a decoded UAS datalink set becomes a telemetry record: which item feeds which field,
 * how values are scaled, wrapped and rounded, and which sets give no record. The tests build on a
 * complete set that converts and change a few items, so a failure points at those items. Later
 * tests call convertTelemetry, which also reports where the heights came from and accepts a geoid,
 * and one of them compares its record byte for byte with that of toTelemetryRecord.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "input/Geoid.h"
#include "klv/KlvTelemetry.h"
#include "qv_ar_engine/Klv.h"

namespace {

using qvar::TelemetryRecord;
using qvar::klv::RecordHeights;
using qvar::klv::TelemetryConversion;
using qvar::klv::UasDatalinkSet;

constexpr double kDegToRad = 0.017453292519943295;

// A set with every item the conversion reads.
UasDatalinkSet fullSet() {
    // The full-range pitch and roll and the frame centre's position stay unset here; tests that
    // need them add them. Both height pairs are present with different values (378.78 and 30
    // against 425.5 and 77), so a result shows which pair was used.
    UasDatalinkSet set;
    set.platformHeading = 30.0;
    set.platformPitch = 2.0;
    set.platformRoll = -4.0;
    set.sensorLatitude = 47.2653878;
    set.sensorLongitude = 11.3961448;
    set.sensorTrueAltitude = 378.78;
    set.horizontalFieldOfView = 73.7;
    set.sensorRelativeAzimuth = 10.0;
    set.sensorRelativeElevation = -37.0;
    set.sensorRelativeRoll = 1.5;
    set.frameCenterElevation = 30.0;
    set.sensorEllipsoidHeight = 425.5;
    set.frameCenterEllipsoidHeight = 77.0;
    return set;
}

// The record's steps, rounded half away from zero.
std::int64_t angleSteps(double degrees) { return std::llround(degrees * kDegToRad * 1e4); }

TEST(KlvTelemetry, FillsEveryFieldFromItsItem) {
    const std::optional<TelemetryRecord> record = qvar::klv::toTelemetryRecord(fullSet());
    ASSERT_TRUE(record.has_value());
    // 30 degrees are 0.5236 radians, so 5236 steps. The unary plus hands the macro a promoted copy
    // of the field instead of a reference into the record.
    EXPECT_EQ(+record->platformYaw, angleSteps(30.0));
    EXPECT_EQ(+record->platformPitch, angleSteps(2.0));
    EXPECT_EQ(+record->platformRoll, angleSteps(-4.0));
    // Degrees times 1e7, while the altitude below is metres times 100: 378.78 m become 37878.
    EXPECT_EQ(+record->latitude, 472653878);
    EXPECT_EQ(+record->longitude, 113961448);
    EXPECT_EQ(+record->altitude, 37878);
    EXPECT_EQ(+record->fieldOfView, angleSteps(73.7));
    EXPECT_EQ(+record->gimbalYaw, angleSteps(10.0));
    EXPECT_EQ(+record->gimbalPitch, angleSteps(-37.0));
    EXPECT_EQ(+record->gimbalRoll, angleSteps(1.5));
    EXPECT_EQ(+record->groundHeight, 30);
    // The comparisons take their length from the reserved fields, so this array must be at least
    // as long as the longer of them.
    const unsigned char zeros[10] = {};
    EXPECT_EQ(std::memcmp(record->reserved1, zeros, sizeof record->reserved1), 0);
    EXPECT_EQ(std::memcmp(record->reserved2, zeros, sizeof record->reserved2), 0);
}

TEST(KlvTelemetry, HeadingNearFullCircleWrapsToASmallNegativeYaw) {
    UasDatalinkSet set = fullSet();
    set.platformHeading = 359.99;
    set.sensorRelativeAzimuth = 270.0;
    set.sensorRelativeRoll = 359.0;
    const std::optional<TelemetryRecord> record = qvar::klv::toTelemetryRecord(set);
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(+record->platformYaw, -2);  // -0.01 degrees = -1.745 steps of 1e-4 radians
    // Angles above 180 lose a full turn: 270 becomes -90 degrees, or -15708 steps, and the roll of
    // 359 becomes -1 degree, or -175 steps.
    EXPECT_EQ(+record->gimbalYaw, angleSteps(-90.0));
    EXPECT_EQ(+record->gimbalRoll, angleSteps(-1.0));
    set.platformHeading = 180.0;  // the interval's closed end stays
    // Exactly 180 degrees gives +31416 steps; a wrap that closed the interval at the other end
    // would give -31416.
    EXPECT_EQ(+qvar::klv::toTelemetryRecord(set)->platformYaw, angleSteps(180.0));
}

TEST(KlvTelemetry, FullRangeAttitudeIsPreferred) {
    UasDatalinkSet set = fullSet();
    // The plain pitch of 2 and roll of -4 degrees are still in the set, so this shows precedence
    // and not just a fallback: 45 degrees give 7854 steps, -60 give -10472.
    set.platformPitchFullRange = 45.0;
    set.platformRollFullRange = -60.0;
    const std::optional<TelemetryRecord> record = qvar::klv::toTelemetryRecord(set);
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(+record->platformPitch, angleSteps(45.0));
    EXPECT_EQ(+record->platformRoll, angleSteps(-60.0));
}

TEST(KlvTelemetry, AltitudeAndGroundHeightComeFromOneDatum) {
    UasDatalinkSet set = fullSet();
    // Mean sea level whenever the sensor's true altitude is there.
    std::optional<TelemetryRecord> record = qvar::klv::toTelemetryRecord(set);
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(+record->altitude, 37878);
    EXPECT_EQ(+record->groundHeight, 30);

    // Else the ellipsoid pair, brought to mean sea level (the geoid lies
    // about 48 m above the ellipsoid here).
    set.sensorTrueAltitude.reset();
    record = qvar::klv::toTelemetryRecord(set);
    ASSERT_TRUE(record.has_value());
    // The geoid height is only approximate here, hence the tolerance. The ground height needs a
    // wider one because the record holds it in whole metres, which alone can shift it by half a
    // metre.
    EXPECT_NEAR(record->altitude * 0.01, 425.5 - 48.4, 0.2);
    EXPECT_NEAR(+record->groundHeight, 77.0 - 48.4, 1.0);

    // Never one of each: a sea-level altitude without a sea-level ground
    // height is no record, even with an ellipsoid ground height at hand.
    set = fullSet();
    // The ellipsoid pair is still complete, yet it is not used: the presence of the true altitude
    // alone settles the datum, and the ground height must then come from the same one.
    set.frameCenterElevation.reset();
    EXPECT_FALSE(qvar::klv::toTelemetryRecord(set).has_value());
}

TEST(KlvTelemetry, RoundsHalfAwayFromZero) {
    UasDatalinkSet set = fullSet();
    set.frameCenterElevation = -12.5;
    set.sensorTrueAltitude = 100.125;  // 10012.5 centimetres, as close as a double gets
    std::optional<TelemetryRecord> record = qvar::klv::toTelemetryRecord(set);
    ASSERT_TRUE(record.has_value());
    // Negative and positive halves are both tested because other rules agree on one side only:
    // rounding half up would give -12 here, and truncation would give 12 for the 12.5 below.
    EXPECT_EQ(+record->groundHeight, -13);
    EXPECT_EQ(+record->altitude, std::llround(100.125 * 100.0));
    set.frameCenterElevation = 12.5;
    EXPECT_EQ(+qvar::klv::toTelemetryRecord(set)->groundHeight, 13);
    set.sensorLatitude = -0.00000005;  // half a step of 1e-7 degrees
    EXPECT_EQ(+qvar::klv::toTelemetryRecord(set)->latitude, std::llround(-0.00000005 * 1e7));
    // The expected value above comes from the same floating-point product and would be 0 on both
    // sides if that fell just short of a half. This line makes sure that the half step really
    // rounds away from zero.
    EXPECT_NE(+qvar::klv::toTelemetryRecord(set)->latitude, 0);
}

// One way to spoil a full set. The change is a plain function pointer, so the lambdas in the table
// must not capture anything; the text serves as failure message and as source of the test's name.
struct Missing {
    const char* what;
    void (*change)(UasDatalinkSet&);
};

class NoRecord : public testing::TestWithParam<Missing> {};

TEST_P(NoRecord, WithoutWhatPlacesTheFrame) {
    UasDatalinkSet set = fullSet();
    // Shows that the set converts before the change, so the refusal afterwards is due to the
    // change alone.
    ASSERT_TRUE(qvar::klv::toTelemetryRecord(set).has_value());
    GetParam().change(set);
    EXPECT_FALSE(qvar::klv::toTelemetryRecord(set).has_value()) << GetParam().what;
}

// The cases cover items that are missing, items marked out of range and values the record cannot
// hold. A ground height of 40000 m, for instance, exceeds 32767, the largest signed 16-bit number.
INSTANTIATE_TEST_SUITE_P(
    KlvTelemetry, NoRecord,
    testing::Values(
        Missing{"heading", [](UasDatalinkSet& s) { s.platformHeading.reset(); }},
        Missing{"field of view", [](UasDatalinkSet& s) { s.horizontalFieldOfView.reset(); }},
        Missing{"latitude", [](UasDatalinkSet& s) { s.sensorLatitude.reset(); }},
        Missing{"longitude", [](UasDatalinkSet& s) { s.sensorLongitude.reset(); }},
        Missing{"any altitude",
                [](UasDatalinkSet& s) {
                    // Both altitudes have to go: without the true altitude alone, the ellipsoid
                    // pair would still give a record.
                    s.sensorTrueAltitude.reset();
                    s.sensorEllipsoidHeight.reset();
                }},
        Missing{"ellipsoid ground height",
                [](UasDatalinkSet& s) {
                    // Removing the true altitude sends the conversion to the ellipsoid pair, which
                    // then lacks its ground half. The sea-level ground height of 30 m is still
                    // there but must not fill the gap.
                    s.sensorTrueAltitude.reset();
                    s.frameCenterEllipsoidHeight.reset();
                }},
        Missing{"pitch out of range without tag 90",
                [](UasDatalinkSet& s) {
                    // A missing pitch by itself counts as zero; the tag in outOfRange is what
                    // turns it into a refusal. The roll and relative elevation cases work the same
                    // way.
                    s.platformPitch.reset();
                    s.outOfRange.push_back(6);
                }},
        Missing{"roll out of range without tag 91",
                [](UasDatalinkSet& s) {
                    s.platformRoll.reset();
                    s.outOfRange.push_back(7);
                }},
        Missing{"relative elevation out of range",
                [](UasDatalinkSet& s) {
                    s.sensorRelativeElevation.reset();
                    s.outOfRange.push_back(19);
                }},
        Missing{"latitude beyond the record", [](UasDatalinkSet& s) { s.sensorLatitude = 300.0; }},
        Missing{"altitude not a number", [](UasDatalinkSet& s) { s.sensorTrueAltitude = std::nan(""); }},
        Missing{"ground height beyond 16 bits", [](UasDatalinkSet& s) { s.frameCenterElevation = 40000.0; }}),
    [](const testing::TestParamInfo<Missing>& info) {
        // GoogleTest accepts only letters, digits and underscores in these names, and they must be
        // unique, so two texts must not differ in punctuation alone. "field of view" becomes
        // "field_of_view".
        std::string name = info.param.what;
        for (char& c : name) {
            // The cast matters because isalnum is undefined for negative values other than EOF,
            // which a signed char can hold.
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        }
        return name;
    });

TEST(KlvTelemetry, AbsentAttitudeItemsCountAsZero) {
    UasDatalinkSet set = fullSet();
    // Nothing is added to outOfRange, so these items are merely absent and read as level and
    // straight ahead. With their tags listed there, the set would be refused instead.
    set.platformPitch.reset();
    set.platformRoll.reset();
    set.sensorRelativeAzimuth.reset();
    set.sensorRelativeElevation.reset();
    set.sensorRelativeRoll.reset();
    const std::optional<TelemetryRecord> record = qvar::klv::toTelemetryRecord(set);
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(+record->platformPitch, 0);
    EXPECT_EQ(+record->platformRoll, 0);
    EXPECT_EQ(+record->gimbalYaw, 0);
    EXPECT_EQ(+record->gimbalPitch, 0);
    EXPECT_EQ(+record->gimbalRoll, 0);
}

TEST(KlvTelemetry, ReservedPitchWithFullRangeItemConverts) {
    UasDatalinkSet set = fullSet();
    set.platformPitch.reset();
    // The out-of-range mark alone would refuse the set; the full-range pitch lifts that, and 25
    // degrees become 4363 steps.
    set.outOfRange.push_back(6);
    set.platformPitchFullRange = 25.0;
    const std::optional<TelemetryRecord> record = qvar::klv::toTelemetryRecord(set);
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(+record->platformPitch, angleSteps(25.0));
}

// ------------------------------------------------------------ ellipsoid heights

// A packet with heights above the ellipsoid only (tags 75 and 78), the
// sensor at 47 N 11 E, where the geoid lies about 49.6 m above the ellipsoid.
UasDatalinkSet ellipsoidOnlySet() {
    UasDatalinkSet set = fullSet();
    set.sensorTrueAltitude.reset();
    set.frameCenterElevation.reset();
    set.sensorLatitude = 47.0;
    set.sensorLongitude = 11.0;
    // Chosen to give round results with the local geoid height: 1049.6 - 49.6 = 1000 m for the
    // sensor and 649.6 - 49.6 = 600 m for the ground.
    set.sensorEllipsoidHeight = 1049.6;
    set.frameCenterEllipsoidHeight = 649.6;
    return set;
}

struct EllipsoidCase {
    const char* name;
    std::optional<double> centreLatitude;   // tag 23
    std::optional<double> centreLongitude;  // tag 24
    double altitude;                        // expected, metres above mean sea level
    double groundHeight;                    // expected, metres above mean sea level
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// EllipsoidCase. Without it, failures would show the parameter as raw bytes.
void PrintTo(const EllipsoidCase& testCase, std::ostream* out) { *out << testCase.name; }

// Serves the parameterised test only. The plain tests further down share the name as a label and
// do not use this class.
class EllipsoidHeights : public testing::TestWithParam<EllipsoidCase> {};

// The record's heights are above mean sea level: taken as they stand, the
// camera sat 49.6 m too high and a nadir footprint was 10 % too wide.
TEST_P(EllipsoidHeights, BecomeHeightsAboveMeanSeaLevel) {
    UasDatalinkSet set = ellipsoidOnlySet();
    set.frameCenterLatitude = GetParam().centreLatitude;
    set.frameCenterLongitude = GetParam().centreLongitude;
    const TelemetryConversion conversion = qvar::klv::convertTelemetry(set);
    ASSERT_TRUE(conversion.record.has_value());
    EXPECT_EQ(conversion.heights, RecordHeights::kFromEllipsoid);
    EXPECT_NEAR(conversion.record->altitude * 0.01, GetParam().altitude, 0.1);
    // Half a metre allows for the rounding to whole metres: 632.4 m in the distant case is stored
    // as 632.
    EXPECT_NEAR(+conversion.record->groundHeight, GetParam().groundHeight, 0.5);
    // The record of the plain conversion is the same.
    const std::optional<TelemetryRecord> record = qvar::klv::toTelemetryRecord(set);
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(std::memcmp(&*record, &*conversion.record, sizeof(TelemetryRecord)), 0);
}

// The sensor's altitude stays at 1000 m in each case because its geoid height is taken at the
// sensor; only the ground height follows the frame centre.
INSTANTIATE_TEST_SUITE_P(
    KlvTelemetry, EllipsoidHeights,
    testing::Values(
        // Without the frame centre the ground is taken below the sensor.
        EllipsoidCase{"GroundBelowTheSensor", std::nullopt, std::nullopt, 1000.0, 600.0},
        EllipsoidCase{"GroundAtTheFrameCentre", 47.01, 11.02, 1000.0, 600.0},
        // A centre far off shows that the ground's geoid height is taken
        // there: 17.2 m at 0 N 0 E.
        EllipsoidCase{"GroundAtADistantFrameCentre", 0.0, 0.0, 1000.0, 649.6 - 17.2}),
    [](const testing::TestParamInfo<EllipsoidCase>& info) { return std::string(info.param.name); });

TEST(EllipsoidHeights, AreKeptAndSaidSoWithoutAGeoid) {
    const UasDatalinkSet set = ellipsoidOnlySet();
    // An explicit null means no geoid, unlike leaving the argument out, which uses the library's
    // own. The heights then pass through unshifted, 649.6 m rounding to 650, and the status tells
    // the caller so.
    const TelemetryConversion conversion = qvar::klv::convertTelemetry(set, nullptr);
    ASSERT_TRUE(conversion.record.has_value());
    EXPECT_EQ(conversion.heights, RecordHeights::kEllipsoidKept);
    EXPECT_EQ(+conversion.record->altitude, 104960);
    EXPECT_EQ(+conversion.record->groundHeight, 650);
}

TEST(EllipsoidHeights, AreNotUsedWhenMeanSeaLevelHeightsAreThere) {
    const TelemetryConversion conversion = qvar::klv::convertTelemetry(fullSet());
    ASSERT_TRUE(conversion.record.has_value());
    EXPECT_EQ(conversion.heights, RecordHeights::kMeanSeaLevel);
    // The ellipsoid altitude of 425.5 m is in the set too and would have given 42550.
    EXPECT_EQ(+conversion.record->altitude, 37878);
    EXPECT_EQ(+conversion.record->groundHeight, 30);
}

TEST(EllipsoidHeights, GeoidOfTheConversionIsTheLibrarysGeoid) {
    const UasDatalinkSet set = ellipsoidOnlySet();
    const auto geoid = qvar::Geoid::egm96();
    const TelemetryConversion withLibraryGeoid = qvar::klv::convertTelemetry(set);
    const TelemetryConversion withGeoid = qvar::klv::convertTelemetry(set, geoid.get());
    ASSERT_TRUE(withLibraryGeoid.record.has_value() && withGeoid.record.has_value());
    EXPECT_EQ(std::memcmp(&*withLibraryGeoid.record, &*withGeoid.record, sizeof(TelemetryRecord)), 0);
    // Ties the record to the geoid's own figure: the undulation is subtracted from the ellipsoid
    // height in metres before scaling to centimetres and rounding.
    EXPECT_EQ(+withGeoid.record->altitude, std::llround((1049.6 - geoid->undulation(47.0, 11.0)) * 100.0));
}

}  // namespace
