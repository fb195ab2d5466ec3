/*
 * Checks the reader that turns a drone's subtitle text into timed telemetry frames. Small builders
 * assemble subtitle blocks in memory, and the tests alter single fields, cut the text or change
 * the options, then look at the parsed blocks, the counters and the lookup by time. Blocks fall
 * into three groups: complete ones with a frame, readable ones that lack something the record
 * needs and so have no frame, and garbled ones that are skipped and counted, or refused in strict
 * mode. Expected line numbers rest on each built block taking six lines.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "overlay/input/GimbalAttitude.h"
#include "overlay/input/InputError.h"
#include "overlay/input/SubtitleTelemetry.h"
#include "ToolTestSupport.h"

namespace overlay {
namespace {

// Tolerance for angles: 0.0001 rad in degrees, about 0.0057.
constexpr double kAngleStepDeg = 1e-4 * 57.29577951308232;

// Writes milliseconds as HH:MM:SS,mmm by integer division: 3661001 becomes 01:01:01,001.
std::string timestamp(int milliseconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d,%03d", milliseconds / 3600000, milliseconds / 60000 % 60,
                  milliseconds / 1000 % 60, milliseconds % 1000);
    return text;
}

// One block of the current form, as a drone writes it.
std::string block(int number, int startMs, int endMs, const std::string& fields) {
    return std::to_string(number) + "\n" + timestamp(startMs) + " --> " + timestamp(endMs) +
           "\n<font size=\"28\">FrameCnt: " + std::to_string(number) + ", DiffTime: " +
           std::to_string(endMs - startMs) + "ms\n2024-05-06 14:22:" + std::to_string(10 + number) +
           ".123\n" + fields + "</font>\n\n";
}

// Several tests find parts of this text by their exact spelling and swap them, so a changed value
// or space has to be changed there too. The heights give the ground: 1650.2 - 120.5 = 1529.7,
// stored as 1530.
const std::string kGimbalOnly =
    "[iso: 100] [shutter: 1/1000.0] [fnum: 2.8] [ev: 0] [color_md: default] [focal_len: 24.00] "
    "[dzoom_ratio: 1.00] [latitude: 46.12345] [longitude: 7.54321] [rel_alt: 120.500 abs_alt: 1650.200] "
    "[gb_yaw: 130.6 gb_pitch: -26.5 gb_roll: 0.0] [ct: 5500]";

// Built from the string above, which must stay defined first: globals of one source file are
// initialised in order of definition.
const std::string kWithDrone = kGimbalOnly + " [drone_yaw: 128.1] [drone_pitch: -4.2] [drone_roll: 2.5]";

// The ranges join without a gap, each block starting at the millisecond where the one before it
// ends.
std::string threeBlocks(const std::string& fields) {
    return block(1, 0, 33, fields) + block(2, 33, 66, fields) + block(3, 66, 100, fields);
}

// The fixed file name is what the error messages are expected to begin with.
SubtitleTelemetry parse(const std::string& text, SubtitleTelemetryOptions options = {}) {
    return parseSubtitleTelemetry(text, "flight.SRT", options);
}

TEST(SubtitleTelemetry, GimbalAnglesOnAPlatformLevelAndFacingNorth) {
    // The three leading bytes are the UTF-8 byte order mark, which must not become part of the
    // first counter.
    const auto telemetry = parse("\xEF\xBB\xBF" + threeBlocks(kGimbalOnly));
    ASSERT_EQ(telemetry.blocks.size(), 3u);
    EXPECT_EQ(telemetry.skippedBlocks, 0u);
    const SubtitleBlock& second = telemetry.blocks[1];
    EXPECT_EQ(second.number, 2);
    EXPECT_EQ(second.line, 7);
    EXPECT_EQ(second.frameCount, 2L);
    EXPECT_EQ(second.dateTime, "2024-05-06 14:22:12.123");
    EXPECT_DOUBLE_EQ(second.start, 0.033);
    EXPECT_DOUBLE_EQ(second.end, 0.066);
    ASSERT_TRUE(second.frame);
    const TelemetryValues& values = second.frame->values;
    EXPECT_NEAR(values[kLatitudeField], 46.12345, 1e-7);
    EXPECT_NEAR(values[kLongitudeField], 7.54321, 1e-7);
    EXPECT_NEAR(values[kAltitudeField], 1650.2, 0.005);
    EXPECT_EQ(values[kGroundHeightField], 1530.0);  // 1650.2 - 120.5, to the metre
    // Without drone angles the platform is exactly level and facing north, so the gimbal's angles,
    // which are absolute, can be stored as they are.
    EXPECT_EQ(values[kYawField], 0.0);
    EXPECT_EQ(values[kPitchField], 0.0);
    EXPECT_EQ(values[kRollField], 0.0);
    EXPECT_NEAR(values[kGimbalYawField], 130.6, kAngleStepDeg);
    EXPECT_NEAR(values[kGimbalPitchField], -26.5, kAngleStepDeg);
    EXPECT_NEAR(values[kGimbalRollField], 0.0, kAngleStepDeg);
    // No frame aspect is given in the options; the expected angle is the one for 16:9.
    EXPECT_NEAR(values[kFieldOfViewField], horizontalFieldOfViewFromFocalLength(24.0, 16.0 / 9.0), kAngleStepDeg);
}

TEST(SubtitleTelemetry, DroneAnglesArePlatformAndTheGimbalIsRelativeToIt) {
    const auto telemetry = parse(threeBlocks(kWithDrone));
    ASSERT_EQ(telemetry.blocks.size(), 3u);
    ASSERT_TRUE(telemetry.blocks[0].frame);
    const TelemetryValues& values = telemetry.blocks[0].frame->values;
    EXPECT_NEAR(values[kYawField], 128.1, kAngleStepDeg);
    EXPECT_NEAR(values[kPitchField], -4.2, kAngleStepDeg);
    EXPECT_NEAR(values[kRollField], 2.5, kAngleStepDeg);
    // Turning by the platform and then by the stored gimbal angles must give the absolute
    // direction from the subtitle. Comparing the matrices leaves open how the rotation is split
    // into three angles.
    const Rotation composed =
        multiply(rotationFromAttitude({values[kYawField], values[kPitchField], values[kRollField]}),
                 rotationFromAttitude({values[kGimbalYawField], values[kGimbalPitchField], values[kGimbalRollField]}));
    const Rotation absolute = rotationFromAttitude({130.6, -26.5, 0.0});
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 3; ++column) {
            // Four angles rounded to the record's steps.
            EXPECT_NEAR(composed[row][column], absolute[row][column], 4e-4) << row << "," << column;
        }
    }
    // The absolute pitch is -26.5, so a gimbal pitch copied without removing the drone's attitude
    // would give 0 here.
    EXPECT_GT(std::abs(values[kGimbalPitchField] + 26.5), 1.0) << "the gimbal pitch is not relative to the drone";
}

// One row of the table below: the name becomes the test's suffix, so it has to be unique and made
// of letters and digits.
struct FieldOfViewCase {
    const char* name;
    std::string fields;
    SubtitleTelemetryOptions options;
    double expectedDeg;
};

// GoogleTest finds this by the argument's type and prints the name instead of the struct's raw
// bytes; it has to stay in the struct's namespace.
void PrintTo(const FieldOfViewCase& c, std::ostream* out) { *out << c.name; }

// Everything the record needs except the field of view, so that this comes from the case's own
// fields or options. The leading space separates it from them.
const std::string kPose = " [latitude: 46.1] [longitude: 7.5] [rel_alt: 100.0 abs_alt: 600.0] [gb_yaw: 0 gb_pitch: -90]";

SubtitleTelemetryOptions aspect(double frameAspect) {
    SubtitleTelemetryOptions options;
    options.frameAspect = frameAspect;
    return options;
}

// The aspect is fixed at 3:2, so that only the reading of the focal length differs between these
// cases.
SubtitleTelemetryOptions withScale(FocalLengthScale scale) {
    SubtitleTelemetryOptions options;
    options.frameAspect = 1.5;
    options.focalLengthScale = scale;
    return options;
}

// A legal name for a free function: the word is special only in class member declarations.
SubtitleTelemetryOptions override(double degrees) {
    SubtitleTelemetryOptions options;
    options.horizontalFieldOfView = degrees;
    return options;
}

// On a 3:2 frame the 35 mm equivalent focal length sees the 36 mm width of
// the full frame: 2 atan(18 / f); on 4:3 the width is 0.8 of the diagonal.
const double kFullFrame24 = 2.0 * std::atan(18.0 / 24.0) * 57.29577951308232;
// What 24 mm with a digital zoom of 2 must give, as zoom multiplies the focal length: 2 atan(18 /
// 48), about 41.1 degrees against 73.7 without zoom.
const double kFullFrame48 = 2.0 * std::atan(18.0 / 48.0) * 57.29577951308232;
// The diagonal of 43.27 mm times 0.8 is the width, and half of that is the factor 0.4: 2
// atan(17.308 / 50), about 38.2 degrees.
const double kFourThirds50 = 2.0 * std::atan(43.27 * 0.4 / 50.0) * 57.29577951308232;

class SubtitleFieldOfView : public testing::TestWithParam<FieldOfViewCase> {};

TEST_P(SubtitleFieldOfView, FollowsTheFocalLengthZoomAndFrameAspect) {
    const auto telemetry = parse(block(1, 0, 1000, GetParam().fields + kPose), GetParam().options);
    ASSERT_EQ(telemetry.blocks.size(), 1u);
    ASSERT_TRUE(telemetry.blocks[0].frame);
    EXPECT_NEAR(telemetry.blocks[0].frame->values[kFieldOfViewField], GetParam().expectedDeg, kAngleStepDeg);
}

// Unless the options say otherwise, 240 without a fraction means tenths, hence 24 mm, while 24
// means millimetres. A scale given in the options wins over both the size and the fraction: 240
// told as millimetres gives only about 8.6 degrees. A zoom of 20000 is the same as 2.00, and a
// field of view given in degrees replaces the calculation even when there is no focal length.
INSTANTIATE_TEST_SUITE_P(
    Focal, SubtitleFieldOfView,
    testing::Values(FieldOfViewCase{"FullFrameMillimetres", "[focal_len: 24.00]", aspect(1.5), kFullFrame24},
                    FieldOfViewCase{"FourThirds", "[focal_len: 50.00]", aspect(4.0 / 3.0), kFourThirds50},
                    FieldOfViewCase{"TenthsWithoutFraction", "[focal_len: 240]", aspect(1.5), kFullFrame24},
                    FieldOfViewCase{"SmallIntegerIsMillimetres", "[focal_len: 24]", aspect(1.5), kFullFrame24},
                    FieldOfViewCase{"TenthsAsToldEvenWithFraction", "[focal_len: 240.0]",
                                    withScale(FocalLengthScale::kTenthsOfMillimetres), kFullFrame24},
                    FieldOfViewCase{"MillimetresAsTold", "[focal_len: 240]", withScale(FocalLengthScale::kMillimetres),
                                    2.0 * std::atan(18.0 / 240.0) * 57.29577951308232},
                    FieldOfViewCase{"DigitalZoom", "[focal_len: 24.00] [dzoom_ratio: 2.00]", aspect(1.5), kFullFrame48},
                    FieldOfViewCase{"DigitalZoomInTenThousandths", "[focal_len: 24.00] [dzoom_ratio: 20000, delta:0]",
                                    aspect(1.5), kFullFrame48},
                    FieldOfViewCase{"OverrideInDegrees", "[focal_len: 24.00]", override(61.5), 61.5},
                    FieldOfViewCase{"OverrideWithoutFocalLength", "", override(61.5), 61.5}),
    [](const testing::TestParamInfo<FieldOfViewCase>& info) { return std::string(info.param.name); });

// GPS holds longitude, latitude and altitude in that order, the reverse of the bracketed form, and
// the date stands behind HOME on the same line. HOME's own coordinates must not be taken for the
// position.
TEST(SubtitleTelemetry, OlderOneLineGpsFormWithItsDateLine) {
    const std::string text =
        "1\n00:00:00,000 --> 00:00:01,000\nHOME(7.5400,46.1200) 2017.08.05 14:11:51\n"
        "GPS(7.54321,46.12345,1650.2) BAROMETER:120.5\nISO:100 Shutter:60 EV:0 Fnum:F2.2\n\n"
        "2\n00:00:01,000 --> 00:00:02,000\nHOME(7.5400,46.1200) 2017.08.05 14:11:52\n"
        "GPS(7.54331,46.12355,1651.0) BAROMETER:121.0\nISO:100 Shutter:60 EV:0 Fnum:F2.2\n";
    const auto telemetry = parse(text);
    ASSERT_EQ(telemetry.blocks.size(), 2u);
    EXPECT_EQ(telemetry.blocks[1].dateTime, "2017.08.05 14:11:52");
    EXPECT_EQ(telemetry.blocks[1].latitude, 46.12355);
    EXPECT_EQ(telemetry.blocks[1].longitude, 7.54331);
    EXPECT_EQ(telemetry.blocks[1].altitude, 1651.0);
    // No gimbal angles in this form: the camera's direction is unknown.
    EXPECT_FALSE(telemetry.blocks[1].frame);
    EXPECT_EQ(telemetry.blocksWithoutAttitude, 2u);
    // The time lies inside block 1, but a block without a frame is answered like no block at all.
    EXPECT_EQ(telemetry.frameAt(0.5), nullptr);

    // With gimbal angles and a focal length added, the same GPS form yields a frame. BAROMETER
    // serves as the height above take-off: 1650.2 - 120.5 gives 1530.
    const auto withGimbal = parse(
        "1\n00:00:00,000 --> 00:00:01,000\n2017-08-05 14:11:51\nGPS(7.54321,46.12345,1650.2) BAROMETER:120.5\n"
        "[gb_yaw: 10.0 gb_pitch: -60.0 gb_roll: 0.0] [focal_len: 24.00]\n");
    ASSERT_TRUE(withGimbal.blocks.at(0).frame);
    EXPECT_NEAR(withGimbal.blocks[0].frame->values[kLatitudeField], 46.12345, 1e-7);
    EXPECT_NEAR(withGimbal.blocks[0].frame->values[kLongitudeField], 7.54321, 1e-7);
    EXPECT_EQ(withGimbal.blocks[0].frame->values[kGroundHeightField], 1530.0);
}

// Covers spaces before the colons, a comma before the milliseconds, the misspelt key longtitude, a
// first block numbered 7, and a zoom of 10000 that stands for 1, so the field of view is that of
// 24 mm.
TEST(SubtitleTelemetry, OtherModelsSpellingsAndSpacingRead) {
    const std::string text =
        "7\n00:00:00,200 --> 00:00:00,233\n<font size=\"36\">SrtCnt : 7, DiffTime : 33ms\n"
        "2024-05-06 14:22:31,456\n[fnum : 280] [ev : 0] [ct : 5500] [color_md : default] [focal_len : 240] "
        "[dzoom_ratio: 10000, delta:0],[latitude : 46.12345] [longtitude : 7.54321] "
        "[rel_alt: 120.500 abs_alt: 1650.200] [gb_yaw : 130.6 gb_pitch : -26.5 gb_roll : 0.0] </font>\n";
    const auto telemetry = parse(text);
    ASSERT_EQ(telemetry.blocks.size(), 1u);
    EXPECT_EQ(telemetry.blocks[0].frameCount, 7L);
    EXPECT_EQ(telemetry.blocks[0].dateTime, "2024-05-06 14:22:31,456");
    ASSERT_TRUE(telemetry.blocks[0].frame);
    const TelemetryValues& values = telemetry.blocks[0].frame->values;
    EXPECT_NEAR(values[kLongitudeField], 7.54321, 1e-7);
    EXPECT_NEAR(values[kGimbalPitchField], -26.5, kAngleStepDeg);
    EXPECT_NEAR(values[kFieldOfViewField], horizontalFieldOfViewFromFocalLength(24.0, 16.0 / 9.0), kAngleStepDeg);
}

// Expected blocks count from 1 as in the subtitle text, so the index into the parsed blocks is one
// less.
struct PairingCase {
    double seconds;
    long expectedBlock;  // 0: none
};

TEST(SubtitleTelemetry, EachFrameTakesTheBlockWhoseTimeRangeHoldsIt) {
    // 29.97 frames a second written to the millisecond (frame 2 at 66.73 ms
    // opens the block that starts at 67 ms), a gap, and a block without
    // position.
    const std::string text = block(1, 0, 33, kGimbalOnly) + block(2, 33, 67, kGimbalOnly) +
                             block(3, 67, 100, kGimbalOnly) + block(4, 200, 233, kGimbalOnly) +
                             block(5, 233, 267, "[latitude: 0.000000] [longitude: 0.000000] [gb_yaw: 0 gb_pitch: -90]");
    const auto telemetry = parse(text);
    ASSERT_EQ(telemetry.blocks.size(), 5u);
    EXPECT_EQ(telemetry.blocksWithoutPosition, 1u);
    // Near a border the rounded start decides: 2 / 29.97 s is 66.73 ms and belongs to block 3,
    // while 66 ms stays in block 2. 150 ms lies in the gap. 233.1 and 250 ms fall into block 5,
    // whose position of 0, 0 counts as none, and block 4 is not stretched to cover them.
    const std::vector<PairingCase> cases = {
        {-0.1, 0}, {0.0, 1}, {1.0 / 29.97, 2}, {0.066, 2}, {2.0 / 29.97, 3}, {0.067, 3}, {0.0998, 3},
        {0.15, 0}, {0.2, 4}, {0.2331, 0}, {0.25, 0},  {0.2675, 0}, {100.0, 0},
    };
    for (const PairingCase& c : cases) {
        const TelemetryFrame* frame = telemetry.frameAt(c.seconds);
        if (c.expectedBlock == 0) {
            EXPECT_EQ(frame, nullptr) << c.seconds << " s";
        } else {
            ASSERT_NE(frame, nullptr) << c.seconds << " s";
            // The source line identifies the block, since the pose is the same in all of them.
            EXPECT_EQ(frame->line, telemetry.blocks[c.expectedBlock - 1].line) << c.seconds << " s";
        }
    }
}

TEST(SubtitleTelemetry, BlocksWithoutABlankLineBetweenThemAreStillTwo) {
    std::string text = block(1, 0, 33, kGimbalOnly) + block(2, 33, 66, kGimbalOnly);
    // Removes one of the two line ends, so that the next counter follows the closing tag's line
    // directly.
    text.erase(text.find("\n\n2\n"), 1);
    const auto telemetry = parse(text);
    ASSERT_EQ(telemetry.blocks.size(), 2u);
    EXPECT_EQ(telemetry.blocks[1].number, 2);
    EXPECT_EQ(telemetry.skippedBlocks, 0u);
}

TEST(SubtitleTelemetry, WindowsLineEndsReadAlike) {
    std::string text = threeBlocks(kWithDrone);
    std::string crlf;
    for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    const auto unix = parse(text);
    const auto windows = parse(crlf);
    ASSERT_EQ(windows.blocks.size(), 3u);
    // Compares whole records byte by byte, so a difference of one step in any field would show.
    EXPECT_EQ(std::memcmp(&windows.blocks[2].frame->record, &unix.blocks[2].frame->record,
                          sizeof(qvar::TelemetryRecord)), 0);
}

TEST(SubtitleTelemetry, ElevationModelGivesTheGroundHeight) {
    SubtitleTelemetryOptions options;
    double askedLatitude = 0.0;
    // Records the latitude it is asked for, which shows that the block's own position reaches the
    // elevation lookup. 1498.6 is rounded to 1499.
    options.groundHeightAt = [&](double latitude, double) -> std::optional<double> {
        askedLatitude = latitude;
        return 1498.6;
    };
    const auto telemetry = parse(threeBlocks(kGimbalOnly), options);
    EXPECT_EQ(telemetry.blocks[0].frame->values[kGroundHeightField], 1499.0);
    EXPECT_DOUBLE_EQ(askedLatitude, 46.12345);

    // A lookup without an answer falls back to the take-off height from the subtitle, 1530.
    options.groundHeightAt = [](double, double) -> std::optional<double> { return std::nullopt; };
    EXPECT_EQ(parse(threeBlocks(kGimbalOnly), options).blocks[0].frame->values[kGroundHeightField], 1530.0);
}

// Block 1 has only its absolute altitude, and the take-off height of 1530 comes from the block
// after it. Its ground height can therefore be settled only once later blocks have been read.
TEST(SubtitleTelemetry, BlockWithoutHeightAboveTakeOffUsesTheTakeOffPointOfAnother) {
    const std::string withoutRelative = "[focal_len: 24.00] [latitude: 46.1] [longitude: 7.5] [abs_alt: 1700.0] "
                                        "[gb_yaw: 0 gb_pitch: -90]";
    const auto telemetry = parse(block(1, 0, 33, withoutRelative) + block(2, 33, 66, kGimbalOnly));
    ASSERT_TRUE(telemetry.blocks[0].frame);
    EXPECT_EQ(telemetry.blocks[0].frame->values[kGroundHeightField], 1530.0);
}

struct GarbledCase {
    const char* name;
    std::string badBlock;  // block number 2 of three
    std::string field;     // named in the message
};

void PrintTo(const GarbledCase& c, std::ostream* out) { *out << c.name; }

// Changes the first occurrence only. When the text to change is absent, the replace throws
// std::out_of_range, so a stale case fails instead of testing an unaltered block.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    text.replace(text.find(from), from.size(), to);
    return text;
}

class SubtitleGarbledBlock : public testing::TestWithParam<GarbledCase> {};

// The garbled block stands between two good ones: reading has to pick up again at block 3, not
// merely stop at the damage.
TEST_P(SubtitleGarbledBlock, IsSkippedCountedAndNamed) {
    const std::string text = block(1, 0, 33, kGimbalOnly) + GetParam().badBlock + block(3, 66, 100, kGimbalOnly);
    const auto telemetry = parse(text);
    EXPECT_EQ(telemetry.skippedBlocks, 1u);
    ASSERT_EQ(telemetry.blocks.size(), 2u);
    EXPECT_EQ(telemetry.blocks[0].number, 1);
    EXPECT_EQ(telemetry.blocks[1].number, 3);
    // A search backwards from position 0 can match only at the start, so this is a test for the
    // beginning of the message.
    EXPECT_EQ(telemetry.firstSkipped.rfind("block 2 (line 7): field '" + GetParam().field + "'", 0), 0u)
        << telemetry.firstSkipped;
    EXPECT_NE(telemetry.frameAt(0.0), nullptr);
    // 50 ms lies in the range of the skipped block; neither neighbour may lend its pose to it.
    EXPECT_EQ(telemetry.frameAt(0.05), nullptr);
}

// The same text with strict set throws instead of counting, and the message starts with file and
// line in the form file:line. It must stay on one line even though the damaged block spans
// several.
TEST_P(SubtitleGarbledBlock, IsAnErrorNamingFileBlockAndFieldWhenStrict) {
    const std::string text = block(1, 0, 33, kGimbalOnly) + GetParam().badBlock + block(3, 66, 100, kGimbalOnly);
    SubtitleTelemetryOptions options;
    options.strict = true;
    try {
        parse(text, options);
        FAIL() << "no error";
    } catch (const InputError& error) {
        const std::string what = error.what();
        EXPECT_EQ(what.rfind("flight.SRT:7: block 2: field '" + GetParam().field + "'", 0), 0u) << what;
        EXPECT_EQ(what.find('\n'), std::string::npos) << what;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, SubtitleGarbledBlock,
    testing::Values(
        GarbledCase{"NotANumber", block(2, 33, 66, replaced(kGimbalOnly, "46.12345", "46.1#345")), "latitude"},
        GarbledCase{"NoValue", block(2, 33, 66, replaced(kGimbalOnly, "gb_pitch: -26.5", "gb_pitch: ")), "gb_pitch"},
        GarbledCase{"CutShortInABracket",
                    replaced(block(2, 33, 66, kGimbalOnly), "[gb_yaw: 130.6 gb_pitch: -26.5 gb_roll: 0.0] [ct: 5500]",
                             "[gb_yaw: 130.6 gb_pi"),
                    "gb_yaw"},
        GarbledCase{"CutShortBeforeTheClosingTag",
                    replaced(block(2, 33, 66, kGimbalOnly), " [gb_yaw: 130.6 gb_pitch: -26.5 gb_roll: 0.0] [ct: 5500]</font>",
                             ""),
                    "text"},
        GarbledCase{"CutShortAfterTheTime", "2\n00:00:00,033 --> 00:00:00,066\n\n", "text"},
        GarbledCase{"CutShortAfterTheCounter", "2\n\n", "time range"},
        GarbledCase{"TimeRangeGarbled", replaced(block(2, 33, 66, kGimbalOnly), "00:00:00,033 -->", "00:0x:00,033 -->"),
                    "time range"},
        GarbledCase{"TimeRangeBackwards", block(2, 66, 33, kGimbalOnly), "time range"},
        GarbledCase{"LatitudeBeyondThePole", block(2, 33, 66, replaced(kGimbalOnly, "46.12345", "146.12345")),
                    "latitude"},
        GarbledCase{"GpsTripleGarbled", "2\n00:00:00,033 --> 00:00:00,066\nGPS(7.5,46.1;1650) BAROMETER:120\n\n",
                    "GPS"},
        GarbledCase{"AltitudeBeyondTheRecord", block(2, 33, 66, replaced(kGimbalOnly, "1650.200", "30000000.0")),
                    "record"}),
    [](const testing::TestParamInfo<GarbledCase>& info) { return std::string(info.param.name); });

TEST(SubtitleTelemetry, GarbledCounterIsSkippedAsTheBlockAtItsLine) {
    // The first 2 followed by a line end is the counter itself. With no readable number, the
    // message can name the block only by its line.
    const std::string text = block(1, 0, 33, kGimbalOnly) + replaced(block(2, 33, 66, kGimbalOnly), "2\n", "2a\n");
    const auto telemetry = parse(text);
    EXPECT_EQ(telemetry.skippedBlocks, 1u);
    EXPECT_EQ(telemetry.firstSkipped.rfind("the block (line 7): field 'counter'", 0), 0u) << telemetry.firstSkipped;
}

TEST(SubtitleTelemetry, RecordingCutShortAtTheEndLosesOnlyItsLastBlock) {
    std::string text = threeBlocks(kWithDrone) + block(4, 100, 133, kWithDrone);
    // Sixty characters take away the closing tag and nearly all of the drone angles, leaving block
    // 4 to end inside a bracket.
    text.resize(text.size() - 60);
    const auto telemetry = parse(text);
    EXPECT_EQ(telemetry.blocks.size(), 3u);
    EXPECT_EQ(telemetry.skippedBlocks, 1u);
    EXPECT_NE(telemetry.firstSkipped.find("block 4 (line 19)"), std::string::npos) << telemetry.firstSkipped;
}

// Skipping is tolerated only while something readable remains: even without strict, a text with no
// usable block throws.
TEST(SubtitleTelemetry, FileWithoutAReadableBlockIsAlwaysAnError) {
    const std::vector<std::string> texts = {
        "", "\n\n", "just some words\n",
        block(1, 0, 33, replaced(kGimbalOnly, "46.12345", "north")) + "2\n00:00:00,033 --> \n",
    };
    for (const std::string& text : texts) {
        try {
            parse(text);
            FAIL() << "no error for '" << text << "'";
        } catch (const InputError& error) {
            const std::string what = error.what();
            EXPECT_EQ(what.rfind("flight.SRT: no", 0), 0u) << what;
        }
    }
    // When the failure comes from a garbled block, the message also carries that block's number,
    // line and field.
    try {
        parse(block(1, 0, 33, replaced(kGimbalOnly, "46.12345", "north")));
        FAIL() << "no error";
    } catch (const InputError& error) {
        EXPECT_NE(std::string(error.what()).find("block 1 (line 1): field 'latitude'"), std::string::npos)
            << error.what();
    }
}

// Missing is not garbled: blocks 2 to 4 are kept without a frame, each adds to one of the three
// counters, and none counts as skipped.
TEST(SubtitleTelemetry, BlocksThatLackWhatTheRecordNeedsAreCountedByWhatTheyLack) {
    const std::string text =
        block(1, 0, 33, kGimbalOnly) + block(2, 33, 66, "[focal_len: 24.00] [gb_yaw: 0 gb_pitch: -90]") +
        block(3, 66, 100, replaced(kGimbalOnly, "[gb_yaw: 130.6 gb_pitch: -26.5 gb_roll: 0.0]", "")) +
        block(4, 100, 133, replaced(kGimbalOnly, "[focal_len: 24.00]", ""));
    const auto telemetry = parse(text);
    ASSERT_EQ(telemetry.blocks.size(), 4u);
    EXPECT_EQ(telemetry.blocksWithoutPosition, 1u);
    EXPECT_EQ(telemetry.blocksWithoutAttitude, 1u);
    EXPECT_EQ(telemetry.blocksWithoutFieldOfView, 1u);
    EXPECT_EQ(telemetry.skippedBlocks, 0u);
    EXPECT_TRUE(telemetry.blocks[0].frame);
    for (std::size_t i = 1; i < 4; ++i) EXPECT_FALSE(telemetry.blocks[i].frame) << "block " << i + 1;
}

TEST(SubtitleTelemetry, EveryCutOfAFileIsReadOrRefusedAsAnInputError) {
    const std::string full = threeBlocks(kWithDrone);
    const auto whole = parse(full);
    // Offset just behind the blank line that closes block 1; the 2 steps over both line ends.
    const std::size_t firstBlockEnd = full.find("\n\n") + 2;
    // Tries every length from the empty text to the full one. Any exception other than InputError
    // escapes and fails the test.
    for (std::size_t size = 0; size <= full.size(); ++size) {
        try {
            const auto telemetry = parse(full.substr(0, size));
            ASSERT_FALSE(telemetry.blocks.empty()) << size;
            // A block cut short is never read as a block with fewer fields.
            if (size >= firstBlockEnd || telemetry.blocks[0].number == 1) {
                ASSERT_TRUE(telemetry.blocks[0].frame) << size;
                // Whatever the cut, an accepted first block must equal the uncut one byte for
                // byte, so lost drone angles cannot pass for a drone that never wrote them.
                EXPECT_EQ(std::memcmp(&telemetry.blocks[0].frame->record, &whole.blocks[0].frame->record,
                                      sizeof(qvar::TelemetryRecord)), 0)
                    << size;
            }
        } catch (const InputError&) {
            // Refusal is allowed only while block 1 is incomplete; after that, damage further on
            // may cost later blocks but not the file.
            EXPECT_LT(size, firstBlockEnd) << "a file holding a whole block was refused";
        }
    }
}

TEST(SubtitleTelemetry, FileOnDiskReadsLikeItsText) {
    const auto folder = tooltest::scratchFolder();
    tooltest::writeFile(folder / "DJI_0001.SRT", threeBlocks(kWithDrone));
    const auto telemetry = readSubtitleTelemetry((folder / "DJI_0001.SRT").string());
    EXPECT_EQ(telemetry.blocks.size(), 3u);
    // A file that cannot be opened is reported with the same exception type as unreadable text, so
    // callers need to handle only one.
    EXPECT_THROW(readSubtitleTelemetry((folder / "missing.SRT").string()), InputError);
}

}  // namespace
}  // namespace overlay
