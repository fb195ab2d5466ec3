/*
 * Checks how a flight log in CSV turns into telemetry rows and interpolated frames, guided by a
 * text that assigns columns and units to fields. The log tests go through parse(), which hands the
 * text to the reader under the name log.csv, and then look at the rows or ask frameAt() for a
 * moment of the video. One shared log and mapping serve as the base, and faulty inputs are made by
 * swapping a fragment of them. Refusals are checked by exception type and, in the table-driven
 * tests, by message text. The mapping parser, the date-time parser and reading from disk are also
 * tested directly.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "overlay/input/GimbalAttitude.h"
#include "overlay/input/InputError.h"
#include "overlay/input/MappedTelemetryCsv.h"
#include "ToolTestSupport.h"

namespace overlay {
namespace {

// 1e-4 radians in degrees, about 0.0057: the tolerance for interpolated angles.
constexpr double kAngleStepDeg = 1e-4 * 57.29577951308232;

// Entries read field=column, with an optional unit after a colon. Tests cut this text at its first
// and last comma, so time has to stay the first entry and ground the last.
const std::string kMapping =
    "time=Time,lat=GPS_Lat,lon=GPS_Lon,alt=Alt_MSL:ft,yaw=Heading,gimbal_pitch=Gimbal_Pitch:rad,fov=HFOV,"
    "ground=Home_Alt:ft";

// A flight log with columns the mapping passes over.
const std::string kLog =
    "Time,Battery,GPS_Lat,GPS_Lon,Alt_MSL,Heading,Gimbal_Pitch,HFOV,Home_Alt\n"
    "10.0,97,46.1000000,7.5000000,1640.42,170.0,-0.7853981634,70.0,1312.34\n"
    "10.5,97,46.1001000,7.5002000,1650.26,-170.0,-0.5235987756,70.0,1312.34\n"
    "11.0,96,46.1002000,7.5004000,1660.10,-150.0,-0.5235987756,72.0,1312.34\n";

// The file name given here is the one the expected error messages begin with.
MappedTelemetry parse(const std::string& text, const std::string& mapping = kMapping,
                      const MappedTelemetryOptions& options = {}) {
    return parseMappedTelemetryCsv(text, "log.csv", mapping, options);
}

TEST(MappedTelemetryCsv, RowsTakeTheMappedColumnsInTheirUnits) {
    const auto telemetry = parse(kLog);
    ASSERT_EQ(telemetry.rows.size(), 3u);
    const MappedRow& first = telemetry.rows[0];
    EXPECT_EQ(first.line, 2);
    EXPECT_EQ(first.time, 10.0);
    EXPECT_EQ(first.values[kLatitudeField], 46.1);
    EXPECT_NEAR(first.values[kAltitudeField], 1640.42 * 0.3048, 1e-9);
    EXPECT_NEAR(first.values[kGroundHeightField], 1312.34 * 0.3048, 1e-9);
    // The log gives -pi/4 rounded to ten decimals, which is up to 3e-9 degrees off, so an exact
    // comparison would fail.
    EXPECT_NEAR(first.values[kGimbalPitchField], -45.0, 1e-8);
    EXPECT_EQ(first.values[kYawField], 170.0);
    EXPECT_EQ(first.values[kFieldOfViewField], 70.0);
    // Unmapped angles are 0.
    EXPECT_EQ(first.values[kPitchField], 0.0);
    EXPECT_EQ(first.values[kGimbalYawField], 0.0);
}

TEST(MappedTelemetryCsv, FramesBetweenRowsAreInterpolatedWithAnglesOnTheCircle) {
    MappedTelemetryOptions options;
    options.timeOffset = 10.0;  // the log's clock reads 10 s at the video's start
    const auto telemetry = parse(kLog, kMapping, options);
    // Video time 0.25 plus the offset of 10 is 10.25 on the log's clock, halfway between the rows
    // at 10.0 and 10.5.
    const auto middle = telemetry.frameAt(0.25);
    ASSERT_TRUE(middle);
    // A frame between two rows carries the line number of the earlier one.
    EXPECT_EQ(middle->line, 2);
    EXPECT_NEAR(middle->values[kLatitudeField], 46.10005, 1e-7);
    EXPECT_NEAR(middle->values[kLongitudeField], 7.5001, 1e-7);
    EXPECT_NEAR(middle->values[kAltitudeField], (1640.42 + 1650.26) * 0.5 * 0.3048, 0.01);
    // Halfway from 170 to -170 by the short way is 180, which may come out with either sign, hence
    // the absolute value. A plain mean would give 0.
    EXPECT_NEAR(std::abs(middle->values[kYawField]), 180.0, kAngleStepDeg);  // not 0
    EXPECT_NEAR(middle->values[kGimbalPitchField], -37.5, kAngleStepDeg);

    const auto quarter = telemetry.frameAt(0.625);
    ASSERT_TRUE(quarter);
    EXPECT_EQ(quarter->line, 3);
    EXPECT_NEAR(quarter->values[kYawField], -165.0, kAngleStepDeg);
    EXPECT_NEAR(quarter->values[kFieldOfViewField], 70.5, kAngleStepDeg);

    const auto last = telemetry.frameAt(1.0);
    ASSERT_TRUE(last);
    EXPECT_NEAR(last->values[kYawField], -150.0, kAngleStepDeg);
    // The times of the first and last row still give a frame. Outside them the result is empty;
    // nothing is extrapolated.
    EXPECT_TRUE(telemetry.frameAt(0.0));
    EXPECT_FALSE(telemetry.frameAt(-0.01));
    EXPECT_FALSE(telemetry.frameAt(1.01));
}

TEST(MappedTelemetryCsv, CompassHeadingsFromZeroTo360AreWrapped) {
    const std::string log = "t,lat,lon,alt,hdg,gp,g\n0,46.1,7.5,600,350,-90,400\n1,46.1,7.5,600,10,-90,400\n";
    // No column is mapped to fov here, so the field of view has to come from the options, and it
    // shows up in the frames like a mapped value.
    const auto telemetry = parse(log, "time=t,lat=lat,lon=lon,alt=alt,yaw=hdg,gimbal_pitch=gp,ground=g",
                                 [] {
                                     MappedTelemetryOptions options;
                                     options.horizontalFieldOfView = 60.0;
                                     return options;
                                 }());
    // 350 is stored as 350 - 360 = -10. The next heading is 10, so the middle is 0 and not 180.
    EXPECT_EQ(telemetry.rows[0].values[kYawField], -10.0);
    const auto middle = telemetry.frameAt(0.5);
    ASSERT_TRUE(middle);
    EXPECT_NEAR(middle->values[kYawField], 0.0, kAngleStepDeg);
    EXPECT_NEAR(middle->values[kFieldOfViewField], 60.0, kAngleStepDeg);
}

TEST(MappedTelemetryCsv, IsoTimesCountFromTheFirstRow) {
    const std::string log =
        "When,GPS_Lat,GPS_Lon,Alt_MSL,Heading,Gimbal_Pitch,HFOV,Home_Alt\n"
        "2024-05-06T14:22:31.000+02:00,46.1,7.5,1640,0,-0.5,70,1300\n"
        "2024-05-06T12:22:32.000Z,46.2,7.5,1640,0,-0.5,70,1300\n";
    // Swaps the first entry of the shared mapping and keeps the rest from its first comma on.
    const auto telemetry = parse(log, "time=When" + kMapping.substr(kMapping.find(',')));
    ASSERT_EQ(telemetry.rows.size(), 2u);
    EXPECT_EQ(telemetry.rows[0].time, 0.0);
    // 14:22:31 at +02:00 is 12:22:31 UTC, so the second row is one second later although its clock
    // reading looks two hours earlier.
    EXPECT_EQ(telemetry.rows[1].time, 1.0);
    EXPECT_NEAR(telemetry.frameAt(0.5)->values[kLatitudeField], 46.15, 1e-7);
}

TEST(MappedTelemetryCsv, QuotedHeaderAndValuesRead) {
    // Quoted and bare fields are mixed within one row, and both have to read as numbers.
    const std::string log = "\"t\",\"lat\",\"lon\",\"alt\",\"gp\",\"fov\",\"g\"\n\"0.5\",\"46.1\",7.5,600,-90,60,400\n";
    const auto telemetry = parse(log, "time=t,lat=lat,lon=lon,alt=alt,gimbal_pitch=gp,fov=fov,ground=g");
    ASSERT_EQ(telemetry.rows.size(), 1u);
    EXPECT_EQ(telemetry.rows[0].time, 0.5);
    EXPECT_EQ(telemetry.rows[0].values[kLatitudeField], 46.1);
}

TEST(MappedTelemetryCsv, AbsoluteGimbalIsMadeRelativeToThePlatform) {
    const std::string log = "t,lat,lon,alt,yaw,pitch,roll,gy,gp,fov,g\n0,46.1,7.5,600,40,-3,2,100,-30,60,400\n";
    MappedTelemetryOptions options;
    options.absoluteGimbal = true;
    const auto telemetry = parse(log,
                                 "time=t,lat=lat,lon=lon,alt=alt,yaw=yaw,pitch=pitch,roll=roll,gimbal_yaw=gy,"
                                 "gimbal_pitch=gp,fov=fov,ground=g",
                                 options);
    const TelemetryValues& values = telemetry.rows.at(0).values;
    // Platform rotation times stored gimbal rotation must give back the logged absolute attitude.
    // The order of the factors matters, as rotations do not commute.
    const Rotation composed =
        multiply(rotationFromAttitude({values[kYawField], values[kPitchField], values[kRollField]}),
                 rotationFromAttitude({values[kGimbalYawField], values[kGimbalPitchField], values[kGimbalRollField]}));
    // The roll is 0 because no column is mapped to the gimbal's roll.
    const Rotation absolute = rotationFromAttitude({100.0, -30.0, 0.0});
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 3; ++column) EXPECT_NEAR(composed[row][column], absolute[row][column], 1e-12);
    }
    // With a level platform the relative yaw would be 100 - 40 = 60. The platform's pitch of -3
    // and roll of 2 move it slightly, hence the wide tolerance.
    EXPECT_NEAR(values[kGimbalYawField], 60.0, 3.0);
}

TEST(MappedTelemetryCsv, ElevationModelGivesTheGroundWhereItHasAHeight) {
    MappedTelemetryOptions options;
    // Has a height up to latitude 46.1001 and none beyond, so the third row, at 46.1002, must fall
    // back to the mapped ground column.
    options.groundHeightAt = [](double latitude, double) -> std::optional<double> {
        if (latitude > 46.1001) return std::nullopt;
        return 401.0;
    };
    const auto telemetry = parse(kLog, kMapping, options);
    EXPECT_EQ(telemetry.rows[0].values[kGroundHeightField], 401.0);
    EXPECT_NEAR(telemetry.rows[2].values[kGroundHeightField], 1312.34 * 0.3048, 1e-9);

    // Cuts off the last entry, the ground column. One row without any ground height is then enough
    // to refuse the whole log.
    const std::string withoutGround = kMapping.substr(0, kMapping.rfind(','));
    EXPECT_THROW(parse(kLog, withoutGround, options), InputError);  // no model height at row 3, no column
}

// One mapping text and whether it must parse. The name becomes part of the test's name, so it may
// hold only letters and digits.
struct MappingCase {
    const char* name;
    std::string mapping;
    bool valid;
    std::string message;  // part of the error
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of its
// raw bytes.
void PrintTo(const MappingCase& c, std::ostream* out) { *out << c.name; }

class ColumnMappingText : public testing::TestWithParam<MappingCase> {};

TEST_P(ColumnMappingText, ParsesOrNamesTheField) {
    if (GetParam().valid) {
        EXPECT_NO_THROW(parseColumnMapping(GetParam().mapping));
        return;
    }
    try {
        parseColumnMapping(GetParam().mapping);
        // Reached only when nothing was thrown. FAIL records the failure and returns, so the
        // handler below does not see it.
        FAIL() << "no error";
    } catch (const ColumnMappingError& error) {
        EXPECT_NE(std::string(error.what()).find(GetParam().message), std::string::npos) << error.what();
    }
}

// Blanks around names and units are ignored, and a comma at the very end is allowed, while an
// empty entry between two others is an error. A unit must be known and must also fit the kind of
// its field: feet for a height, but not seconds for an angle.
INSTANTIATE_TEST_SUITE_P(
    Mappings, ColumnMappingText,
    testing::Values(MappingCase{"Plain", "lat=A,lon=B", true, ""},
                    MappingCase{"BlanksAndUnits", " lat = A : rad , alt=Height (m):ft, time=T:s,", true, ""},
                    MappingCase{"UnknownUnit", "lat=A,alt=B:yd", false, "field 'alt': unknown unit 'yd'"},
                    MappingCase{"UnitOfAnotherKind", "alt=B:deg", false, "field 'alt': unit 'deg' does not fit"},
                    MappingCase{"SecondsForAnAngle", "yaw=B:s", false, "field 'yaw': unit 's' does not fit"},
                    MappingCase{"UnknownField", "latitude=A", false, "field 'latitude': unknown"},
                    MappingCase{"Twice", "lat=A,lat=B", false, "field 'lat': mapped twice"},
                    MappingCase{"NoColumn", "lat=:deg", false, "field 'lat': no column named"},
                    MappingCase{"NoEquals", "lat", false, "'lat' is not field=column"},
                    MappingCase{"EmptyEntry", "lat=A,,lon=B", false, "an empty entry"}),
    [](const testing::TestParamInfo<MappingCase>& info) { return std::string(info.param.name); });

TEST(ColumnMapping, UnitsAndColumnsAreKept) {
    const ColumnMapping mapping = parseColumnMapping(" lat = A : rad , alt=Height (m):ft, time=T");
    ASSERT_TRUE(mapping.fields[kLatitudeField]);
    EXPECT_EQ(mapping.fields[kLatitudeField]->column, "A");
    EXPECT_EQ(mapping.fields[kLatitudeField]->unit, ColumnUnit::kRadians);
    // Blanks and brackets inside a column name are kept; only the blanks around it go.
    EXPECT_EQ(mapping.fields[kAltitudeField]->column, "Height (m)");
    EXPECT_EQ(mapping.fields[kAltitudeField]->unit, ColumnUnit::kFeet);
    ASSERT_TRUE(mapping.time);
    // No unit was written for time, so seconds are the default.
    EXPECT_EQ(mapping.time->unit, ColumnUnit::kSeconds);
    EXPECT_FALSE(mapping.fields[kYawField]);
}

struct BadLog {
    const char* name;
    std::string text;
    std::string mapping;
    std::string message;  // expected part of the error, after "log.csv"
};

void PrintTo(const BadLog& c, std::ostream* out) { *out << c.name; }

// Changes only the first occurrence, in a copy, so the shared constants stay as they are. A
// fragment that does not occur makes std::string::replace throw std::out_of_range, so a mistyped
// case cannot pass unnoticed.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    text.replace(text.find(from), from.size(), to);
    return text;
}

class MappedTelemetryCsvBad : public testing::TestWithParam<BadLog> {};

TEST_P(MappedTelemetryCsvBad, IsRefusedNamingFileLineAndField) {
    try {
        parse(GetParam().text, GetParam().mapping);
        FAIL() << "no error";
    } catch (const InputError& error) {
        const std::string what = error.what();
        // rfind with position 0 can match only at the start, so the message must begin with the
        // file name, the line and the field.
        EXPECT_EQ(what.rfind("log.csv" + GetParam().message, 0), 0u) << what;
        // The error must stay on a single line.
        EXPECT_EQ(what.find('\n'), std::string::npos) << what;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Logs, MappedTelemetryCsvBad,
    testing::Values(
        BadLog{"MissingColumn", kLog, replaced(kMapping, "Alt_MSL", "Alt_AGL"),
               ":1: field 'alt': column 'Alt_AGL' is missing (the header names Time, Battery"},
        BadLog{"UnknownUnit", "# exported\n" + kLog, replaced(kMapping, ":ft,", ":yd,"),
               ":2: column mapping: field 'alt': unknown unit 'yd'"},
        BadLog{"NoTimeMapped", kLog, kMapping.substr(kMapping.find(',') + 1), ":1: field 'time': not in the column"},
        BadLog{"NoGimbalPitchMapped", kLog, replaced(kMapping, "gimbal_pitch=Gimbal_Pitch:rad,", ""),
               ":1: field 'gimbal_pitch': not in the column mapping"},
        BadLog{"NoFieldOfView", kLog, replaced(kMapping, "fov=HFOV,", ""),
               ":1: field 'fov': not in the column mapping (and no field of view given instead)"},
        BadLog{"NotANumber", replaced(kLog, "1650.26", "1650,26"), kMapping, ":3: 10 fields, but the header names 9"},
        BadLog{"WordInAField", replaced(kLog, "7.5002000", "east"), kMapping, ":3: field 'lon': 'east' is not a number"},
        BadLog{"TimeBackwards", replaced(kLog, "11.0,", "10.5,"), kMapping,
               ":4: field 'time': '10.5' is not after the previous row's time (line 3)"},
        BadLog{"TimeNeitherForm", replaced(kLog, "10.5,", "later,"), kMapping,
               ":3: field 'time': 'later' is neither seconds nor"},
        BadLog{"IsoThenSeconds",
               replaced(replaced(kLog, "10.0,", "2024-05-06T14:22:31Z,"), "10.5,", "10.5,"), kMapping,
               ":3: field 'time': '10.5' is not an ISO 8601 date-time"},
        BadLog{"BeyondTheLibrarysRange", replaced(kLog, "46.1001000", "95.0"), kMapping, ":3: latitude_deg = 95"},
        BadLog{"HeaderOnly", "Time,GPS_Lat\n", "time=Time,lat=GPS_Lat,lon=GPS_Lat,alt=GPS_Lat,gimbal_pitch=GPS_Lat,fov=GPS_Lat,ground=GPS_Lat",
               ": no telemetry rows"},
        BadLog{"Empty", "", kMapping, ": no header row"}),
    [](const testing::TestParamInfo<BadLog>& info) { return std::string(info.param.name); });

// An empty `seconds` means the text must be refused.
struct IsoCase {
    const char* text;
    std::optional<double> seconds;
};

TEST(IsoDateTime, ReadsTheCommonFormsAndRefusesOthers) {
    // The three spellings of 2024-05-06 give the same count: 14:22:31 at +02:00 is 12:22:31 UTC, a
    // time without a zone reads as UTC, and a comma may stand for the decimal point. 2000-03-01
    // lies just after a leap day in a century year. An offset ahead of UTC can take the count
    // below zero, as -3600 shows.
    const std::vector<IsoCase> cases = {
        {"1970-01-01T00:00:00Z", 0.0},
        {"2000-03-01T00:00:00Z", 951868800.0},
        {"2024-05-06T14:22:31.125+02:00", 1714998151.125},
        {"2024-05-06 12:22:31,125", 1714998151.125},
        {"2024-05-06T14:22:31.125+0200", 1714998151.125},
        {"1970-01-01T00:00:00+01:00", -3600.0},
        {"2024-05-06", std::nullopt},
        {"2024-05-06T14:22", std::nullopt},
        {"2024-13-01T00:00:00Z", std::nullopt},
        {"2024-02-30T00:00:00Z", std::nullopt},
        {"2024-05-06T14:22:31+2", std::nullopt},
        {"2024-05-06T14:22:31.Z", std::nullopt},
        {"2024-05-06T14:22:31Z trailing", std::nullopt},
    };
    for (const IsoCase& c : cases) {
        const auto seconds = parseIsoDateTime(c.text);
        // Stops at the first case where only one side has a value, so both can be dereferenced
        // below.
        ASSERT_EQ(seconds.has_value(), c.seconds.has_value()) << c.text;
        if (seconds) {
            EXPECT_NEAR(*seconds, *c.seconds, 1e-6) << c.text;
        }
    }
}

TEST(MappedTelemetryCsv, FileOnDiskReadsLikeItsText) {
    const auto folder = tooltest::scratchFolder();
    tooltest::writeFile(folder / "log.csv", kLog);
    EXPECT_EQ(readMappedTelemetryCsv((folder / "log.csv").string(), kMapping).rows.size(), 3u);
    // A file that cannot be found raises the same exception type as bad contents, so callers need
    // one handler.
    EXPECT_THROW(readMappedTelemetryCsv((folder / "missing.csv").string(), kMapping), InputError);
}

}  // namespace
}  // namespace overlay
