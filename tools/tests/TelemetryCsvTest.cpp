/*
 * Runs telemetry CSV text through parseTelemetryCsv and checks both what it accepts and what it
 * refuses. Well-formed text must give records that match, byte for byte, a fresh encoding, a
 * second parse or the records the text was written from. Malformed text comes from a parameter
 * table, and the InputError's message is matched against the wording listed beside it. The header
 * is taken from telemetryCsvHeader(), while kRow and several expected messages depend on its
 * column order.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "overlay/input/InputError.h"
#include "overlay/input/TelemetryCsv.h"

namespace overlay {
namespace {

const std::string kHeader = telemetryCsvHeader();
const std::string kRow = "10,1,-2,47.3769,8.5417,720.5,62,0,-35,0,408";

// Reserved bytes count too, so two records with equal fields still differ here if those bytes do.
bool sameBytes(const qvar::TelemetryRecord& a, const qvar::TelemetryRecord& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

TEST(TelemetryCsv, RowsBecomeRecordsWithTheirLineNumbers) {
    // Line numbers count every physical line, from 1: comment, header, first row on 3, blank,
    // comment, second row on 6. The byte order mark, the mixed line endings and the spaces round
    // "20" and "1" must not disturb the parse.
    const std::string text = "\xEF\xBB\xBF# a short flight\r\n" + kHeader + "\r\n" + kRow +
                             "\r\n\r\n# a pause\n 20 , 1 ,-2,47.3770,8.5418,721,62,0,-35,0,408\n";
    const auto frames = parseTelemetryCsv(text, "flight.csv");
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].line, 3);
    EXPECT_EQ(frames[1].line, 6);
    // Angles are stored in steps of 1e-4 rad, about 0.0057 degrees, so rounding may move one by
    // just under 0.003.
    EXPECT_NEAR(frames[1].values[kYawField], 20.0, 0.003);
    EXPECT_NEAR(frames[1].values[kLatitudeField], 47.377, 1e-9);
    EXPECT_EQ(frames[1].values[kGroundHeightField], 408.0);
    EXPECT_TRUE(sameBytes(frames[1].record, encodeTelemetry(frames[1].values)));
}

TEST(TelemetryCsv, ColumnsMayComeInAnyOrder) {
    const std::string reordered =
        "ground_height_m,gimbal_roll_deg,gimbal_pitch_deg,gimbal_yaw_deg,fov_deg,altitude_m,longitude_deg,"
        "latitude_deg,roll_deg,pitch_deg,yaw_deg\n"
        "408,0,-35,0,62,720.5,8.5417,47.3769,-2,1,10\n";
    const auto inOrder = parseTelemetryCsv(kHeader + "\n" + kRow + "\n", "a.csv");
    const auto shuffled = parseTelemetryCsv(reordered, "b.csv");
    ASSERT_EQ(shuffled.size(), 1u);
    EXPECT_TRUE(sameBytes(shuffled[0].record, inOrder[0].record));
}

TEST(TelemetryCsv, WrittenRowsParseBackToTheSameRecord) {
    std::mt19937 random(7);
    std::uniform_int_distribution<int> byte(0, 255);
    std::string text = kHeader + "\n";
    std::vector<qvar::TelemetryRecord> records;
    for (int i = 0; i < 500; ++i) {
        unsigned char bytes[sizeof(qvar::TelemetryRecord)];
        for (auto& b : bytes) b = static_cast<unsigned char>(byte(random));
        qvar::TelemetryRecord record;
        std::memcpy(&record, bytes, sizeof record);
        // CSV text carries the fields alone, so random reserved bytes left in place would make the
        // final comparison fail.
        record = encodeTelemetry(decodeTelemetry(record));  // reserved bytes to zero
        records.push_back(record);
        text += telemetryCsvRow(decodeTelemetry(record)) + "\n";
    }
    // Over the record's whole range, far beyond what a flight can hold.
    const auto frames = parseTelemetryCsv(text, "random.csv", false);
    // Has to be an ASSERT, because the loop below indexes frames by the record count.
    ASSERT_EQ(frames.size(), records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        EXPECT_TRUE(sameBytes(frames[i].record, records[i])) << "row " << i;
    }
}

struct BadCsv {
    const char* name;
    std::string text;
    // Matched as a substring, so it may stop early, as ":2: 12 fields" does.
    std::string message;  // expected part of the error, after "bad.csv"
};

class TelemetryCsvBad : public testing::TestWithParam<BadCsv> {};

TEST_P(TelemetryCsvBad, IsRefusedNamingFileLineAndProblem) {
    try {
        parseTelemetryCsv(GetParam().text, "bad.csv");
        FAIL() << "no error";
    } catch (const InputError& error) {
        const std::string what = error.what();
        // rfind with position 0 can match at the start only, which makes this a "begins with"
        // test.
        EXPECT_EQ(what.rfind("bad.csv", 0), 0u) << what;
        EXPECT_NE(what.find(GetParam().message), std::string::npos) << what;
        EXPECT_EQ(what.find('\n'), std::string::npos) << what;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, TelemetryCsvBad,
    testing::Values(
        BadCsv{"TooFewFields", kHeader + "\n" + kRow + "\n1,2,3\n", ":3: 3 fields, but the header names 11"},
        BadCsv{"TooManyFields", kHeader + "\n" + kRow + ",7\n", ":2: 12 fields"},
        BadCsv{"Word", kHeader + "\n10,1,-2,47.3769,eight,720.5,62,0,-35,0,408\n",
               ":2: longitude_deg: 'eight' is not a number"},
        BadCsv{"TrailingText", kHeader + "\n10,1,-2,47.3769,8.5,720.5m,62,0,-35,0,408\n",
               ":2: altitude_m: '720.5m' is not a number"},
        BadCsv{"EmptyField", kHeader + "\n10,1,,47.3769,8.5,720.5,62,0,-35,0,408\n",
               ":2: roll_deg: '' is not a number"},
        BadCsv{"NotFinite", kHeader + "\n10,1,-2,47.3769,8.5,720.5,62,0,nan,0,408\n",
               ":2: gimbal_pitch_deg is not a finite number"},
        BadCsv{"OutOfRange", kHeader + "\n" + kRow + "\n10,1,-2,47.3769,8.5,720.5,62,0,-35,0,40000\n",
               ":3: ground_height_m = 40000 is outside the telemetry record's range -32768 to 32767 metres"},
        BadCsv{"NegativeFieldOfView", kHeader + "\n10,1,-2,47.3769,8.5,720.5,-62,0,-35,0,408\n",
               ":2: fov_deg = -62 is outside"},
        BadCsv{"UnknownColumn", "rol_deg" + kHeader.substr(kHeader.find(',')) + "\n" + kRow + "\n",
               ":1: unknown column 'rol_deg'"},
        BadCsv{"RepeatedColumn", kHeader + ",yaw_deg\n", ":1: column 'yaw_deg' appears twice"},
        BadCsv{"MissingColumn", kHeader.substr(0, kHeader.rfind(',')) + "\n", ":1: column 'ground_height_m' is missing"},
        BadCsv{"SemicolonSeparated", "yaw_deg;pitch_deg\n", ":1: unknown column 'yaw_deg;pitch_deg'"},
        BadCsv{"HeaderOnly", "# nothing flown\n" + kHeader + "\n\n", ": no telemetry rows"},
        BadCsv{"Empty", "", ": no header row"}),
    [](const testing::TestParamInfo<BadCsv>& info) { return std::string(info.param.name); });

TEST(TelemetryCsv, MissingFileIsAnInputError) {
    EXPECT_THROW(readTelemetryCsv("/nonexistent/flight.csv"), InputError);
}

}  // namespace
}  // namespace overlay
