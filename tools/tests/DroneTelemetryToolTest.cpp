/*
 * Checks how the overlay tool picks and reads telemetry for a video: its KLV stream, drone
 * subtitles in a file or in the video, or a CSV with named columns. The subtitle texts are made
 * from the test sets that describe the test video's flight, so a run on the KLV gives the ground
 * positions that the other sources must come close to. A test writes its inputs into a scratch
 * folder, runs the tool, then looks at exit status, messages, the results file or the folder's
 * contents. Input the tool refuses has to end with status 2.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "KlvVideoSupport.h"
#include "ToolTestSupport.h"
#include "overlay/input/EmbeddedSubtitles.h"
#include "overlay/output/SubtitleTrack.h"
#include "overlay/output/VideoOutput.h"

namespace {

namespace fs = std::filesystem;

// The text of frame i's subtitle as a drone writes it: the gimbal's absolute
// yaw the test video's platform heading, the take-off point 30 m below the
// altitude, as the KLV's frame centre elevation.
std::string droneCue(int i) {
    const qvar::klv::UasDatalinkSet set = tooltest::testSet(i);
    char fields[512];
    // Reads the set's values without a check, so testSet must fill them for each frame. An
    // altitude of 378.78 m is written as rel_alt 348.780 and abs_alt 378.780; the yaw is rounded
    // to a tenth of a degree.
    std::snprintf(fields, sizeof fields,
                  "[iso: 100] [focal_len: 24.00] [dzoom_ratio: 1.00] [latitude: %.7f] [longitude: %.7f] "
                  "[rel_alt: %.3f abs_alt: %.3f] [gb_yaw: %.1f gb_pitch: %.1f gb_roll: 0.0]",
                  *set.sensorLatitude, *set.sensorLongitude, *set.sensorTrueAltitude - 30.0,
                  *set.sensorTrueAltitude, *set.platformHeading, *set.sensorRelativeElevation);
    return "<font size=\"28\">FrameCnt: " + std::to_string(i + 1) + ", DiffTime: 100ms\n" +
           "2024-05-06 14:22:31.123\n" + fields + "</font>";
}

// The test video's flight as a drone's subtitle file, one block per frame.
std::string droneSubtitles(int frames, int garbledBlock = -1) {
    std::string text;
    for (int i = 0; i < frames; ++i) {
        const double start = i / tooltest::kTestFrameRate;
        const double end = (i + 1) / tooltest::kTestFrameRate;
        text += std::to_string(i + 1) + "\n" + overlay::subripTime(start) + " --> " + overlay::subripTime(end) + "\n";
        // garbledBlock counts from 0, and the default of -1 matches no block. The number and time
        // lines stay readable, so the damage is in the fields: a latitude that is no number and
        // brackets that never close.
        if (i == garbledBlock) {
            text += "<font size=\"28\">FrameCnt: x [latitude: 4#.2 [longitude\n\n";
            continue;
        }
        text += droneCue(i) + "\n\n";
    }
    return text;
}

// Parses one JSON value per line. A malformed line throws and so fails the test, but a file that
// can't be opened gives an empty list, so callers check the size before using entries.
std::vector<nlohmann::json> resultLines(const fs::path& path) {
    std::vector<nlohmann::json> lines;
    std::ifstream file(path);
    for (std::string line; std::getline(file, line);) lines.push_back(nlohmann::json::parse(line));
    return lines;
}

// Metres between two ground points of the results file.
double metresApart(const nlohmann::json& a, const nlohmann::json& b) {
    // Treats the ground as flat, which will do for the short distances compared here: a degree of
    // latitude counts as 111320 m, and one of longitude is shrunk by the cosine of a's latitude.
    // At 47.27 degrees, 0.001 degrees is about 111 m north but 75.5 m east.
    const double latitude = a["latitude_deg"].get<double>() * M_PI / 180.0;
    const double north = (a["latitude_deg"].get<double>() - b["latitude_deg"].get<double>()) * 111320.0;
    const double east =
        (a["longitude_deg"].get<double>() - b["longitude_deg"].get<double>()) * 111320.0 * std::cos(latitude);
    return std::hypot(north, east);
}

std::vector<std::string> videoArguments(const std::string& video, const std::string& out) {
    return {"--dataset", tooltest::samplePath("sample.geojson"), "--video", video, "--out", out, "--no-progress"};
}

TEST(DroneTelemetryTool, SubtitleFileBesideTheVideoGivesTheKlvRunsGround) {
    const auto folder = tooltest::scratchFolder();
    const std::string input = (folder / "in.ts").string();
    tooltest::writeTestVideo(input, tooltest::TestVideo{});
    tooltest::writeFile(folder / "flight.SRT", droneSubtitles(6));

    std::vector<std::string> klvRun = videoArguments(input, (folder / "klv").string());
    klvRun.insert(klvRun.end(), {"--results", (folder / "klv.jsonl").string()});
    const tooltest::ToolRun fromKlv = tooltest::runTool(klvRun, folder);
    ASSERT_EQ(fromKlv.status, 0) << fromKlv.errors;
    EXPECT_NE(fromKlv.errors.find("telemetry: the video's KLV stream"), std::string::npos) << fromKlv.errors;

    std::vector<std::string> srtRun = videoArguments(input, (folder / "srt").string());
    // The cues give a focal length and a zoom but no angle, so the field of view is set by option.
    srtRun.insert(srtRun.end(), {"--telemetry", (folder / "flight.SRT").string(), "--hfov", "73.7", "--results",
                                 (folder / "srt.jsonl").string()});
    const tooltest::ToolRun fromSrt = tooltest::runTool(srtRun, folder);
    ASSERT_EQ(fromSrt.status, 0) << fromSrt.errors;
    EXPECT_NE(fromSrt.errors.find("6 drawn"), std::string::npos) << fromSrt.errors;
    EXPECT_NE(fromSrt.errors.find("flight.SRT (drone subtitles): 6 blocks read, 0 skipped"), std::string::npos)
        << fromSrt.errors;

    const std::vector<nlohmann::json> klv = resultLines(folder / "klv.jsonl");
    const std::vector<nlohmann::json> srt = resultLines(folder / "srt.jsonl");
    ASSERT_EQ(klv.size(), 6u);
    ASSERT_EQ(srt.size(), klv.size());
    for (std::size_t i = 0; i < klv.size(); ++i) {
        EXPECT_EQ(srt[i]["status"], klv[i]["status"]) << i;
        // A frame without a ground centre has no coordinates for metresApart to read, so it stops
        // the test here.
        ASSERT_TRUE(klv[i]["centre"].is_object()) << i;
        ASSERT_TRUE(srt[i]["centre"].is_object()) << i;
        // A tenth of a degree of heading is what the subtitles' decimals keep.
        EXPECT_LT(metresApart(srt[i]["centre"], klv[i]["centre"]), 5.0) << i;
    }
    // The frames turn with the gimbal's yaw: the centre moves between frames.
    EXPECT_GT(metresApart(srt.front()["centre"], srt.back()["centre"]), 10.0);
}

TEST(DroneTelemetryTool, FormatOptionReadsSubtitlesUnderAnotherName) {
    const auto folder = tooltest::scratchFolder();
    const std::string input = (folder / "in.ts").string();
    tooltest::writeTestVideo(input, tooltest::TestVideo{});
    tooltest::writeFile(folder / "flight.txt", droneSubtitles(6));
    auto arguments = videoArguments(input, (folder / "out").string());
    arguments.insert(arguments.end(), {"--telemetry", (folder / "flight.txt").string()});
    // By its name it is a file of telemetry records, which it is not.
    const tooltest::ToolRun guessed = tooltest::runTool(arguments, folder);
    EXPECT_EQ(guessed.status, 2) << guessed.errors;
    // Added to the same arguments, so the format option is the one thing that differs from the
    // refused run.
    arguments.insert(arguments.end(), {"--telemetry-format", "srt"});
    const tooltest::ToolRun named = tooltest::runTool(arguments, folder);
    ASSERT_EQ(named.status, 0) << named.errors;
    EXPECT_NE(named.errors.find("flight.txt (drone subtitles): 6 blocks read"), std::string::npos) << named.errors;
}

TEST(DroneTelemetryTool, GarbledBlockIsSkippedCountedAndNamedUnlessStrict) {
    const auto folder = tooltest::scratchFolder();
    const std::string input = (folder / "in.ts").string();
    tooltest::writeTestVideo(input, tooltest::TestVideo{});
    tooltest::writeFile(folder / "flight.srt", droneSubtitles(6, 2));

    const tooltest::ToolRun run = tooltest::runTool(
        [&] {
            auto arguments = videoArguments(input, (folder / "out").string());
            arguments.insert(arguments.end(), {"--telemetry", (folder / "flight.srt").string()});
            return arguments;
        }(),
        folder);
    ASSERT_EQ(run.status, 0) << run.errors;
    EXPECT_NE(run.errors.find("5 blocks read, 1 skipped (the first: block 3 (line 13)"), std::string::npos)
        << run.errors;

    // The same file again, now with --strict: one bad block must stop the run, and no output
    // folder may be left behind.
    auto strict = videoArguments(input, (folder / "strict").string());
    strict.insert(strict.end(), {"--telemetry", (folder / "flight.srt").string(), "--strict"});
    const tooltest::ToolRun refused = tooltest::runTool(strict, folder);
    EXPECT_EQ(refused.status, 2) << refused.errors;
    EXPECT_NE(refused.errors.find("flight.srt:"), std::string::npos) << refused.errors;
    EXPECT_NE(refused.errors.find("block 3"), std::string::npos) << refused.errors;
    EXPECT_NE(refused.errors.find("field '"), std::string::npos) << refused.errors;
    EXPECT_FALSE(fs::exists(folder / "strict"));
}

// Puts the cues into the video as a subtitle stream, reads them back, then runs the tool without
// and with a telemetry file to see which source it takes.
TEST(DroneTelemetryTool, VideosOwnSubtitleStreamIsFoundAndAnExplicitFileWins) {
    const auto folder = tooltest::scratchFolder();
    const std::string plain = (folder / "plain.mp4").string();
    {
        overlay::VideoOutput out(plain, {64, 48}, {static_cast<int>(tooltest::kTestFrameRate), 1},
                                 overlay::KlvMode::kNone);
        for (int i = 0; i < 6; ++i) out.writeFrame(tooltest::testPicture({64, 48}, i), i / tooltest::kTestFrameRate);
        out.finish();
    }
    std::vector<overlay::SubtitleCue> cues;
    for (int i = 0; i < 6; ++i) {
        cues.push_back({i / tooltest::kTestFrameRate, (i + 1) / tooltest::kTestFrameRate, droneCue(i)});
    }
    const std::string drone = (folder / "drone.mp4").string();
    overlay::writeVideoWithSubtitles(plain, cues, drone);
    const std::optional<std::string> embedded = overlay::readEmbeddedSubtitles(drone);
    ASSERT_TRUE(embedded.has_value());
    // The sixth cue: index 5 at 10 frames a second runs from 0.5 to 0.6 s, so its times have come
    // through the container unchanged.
    EXPECT_NE(embedded->find("00:00:00,500 --> 00:00:00,600"), std::string::npos) << *embedded;

    auto own = videoArguments(drone, (folder / "own").string());
    own.insert(own.end(), {"--hfov", "73.7", "--results", (folder / "own.jsonl").string()});
    const tooltest::ToolRun run = tooltest::runTool(own, folder);
    ASSERT_EQ(run.status, 0) << run.errors;
    EXPECT_NE(run.errors.find("6 drawn"), std::string::npos) << run.errors;
    EXPECT_NE(run.errors.find("(the video's subtitle stream): 6 blocks read"), std::string::npos) << run.errors;

    // A subtitle file beside it replaces the stream.
    tooltest::writeFile(folder / "other.srt", droneSubtitles(6));
    auto besides = videoArguments(drone, (folder / "beside").string());
    besides.insert(besides.end(), {"--telemetry", (folder / "other.srt").string(), "--hfov", "50", "--results",
                                   (folder / "beside.jsonl").string()});
    const tooltest::ToolRun explicitRun = tooltest::runTool(besides, folder);
    ASSERT_EQ(explicitRun.status, 0) << explicitRun.errors;
    EXPECT_NE(explicitRun.errors.find("other.srt (drone subtitles)"), std::string::npos) << explicitRun.errors;
    EXPECT_EQ(explicitRun.errors.find("subtitle stream"), std::string::npos) << explicitRun.errors;
}

// One file the tool has to refuse. The name becomes part of the test's name, so it has to be
// unique and made of letters, digits and underscores.
struct BadTelemetry {
    const char* name;
    const char* file;
    std::string content;
    std::vector<std::string> extra;
    std::vector<std::string> expected;  // in the message
};

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of the
// type; without it a failing case would be printed as raw bytes.
void PrintTo(const BadTelemetry& bad, std::ostream* out) { *out << bad.name; }

class DroneTelemetryBadInput : public ::testing::TestWithParam<BadTelemetry> {};

TEST_P(DroneTelemetryBadInput, ExitsTwoNamingFileAndFieldWithNothingWritten) {
    const BadTelemetry& bad = GetParam();
    const auto folder = tooltest::scratchFolder();
    const std::string input = (folder / "in.ts").string();
    tooltest::writeTestVideo(input, tooltest::TestVideo{});
    tooltest::writeFile(folder / bad.file, bad.content);
    auto arguments = videoArguments(input, (folder / "out").string());
    arguments.insert(arguments.end(), {"--telemetry", (folder / bad.file).string(), "--results",
                                       (folder / "r.jsonl").string()});
    arguments.insert(arguments.end(), bad.extra.begin(), bad.extra.end());
    const tooltest::ToolRun run = tooltest::runTool(arguments, folder);
    EXPECT_EQ(run.status, 2) << run.errors;
    EXPECT_NE(run.errors.find((folder / bad.file).string()), std::string::npos) << run.errors;
    for (const std::string& text : bad.expected) EXPECT_NE(run.errors.find(text), std::string::npos) << run.errors;
    // Sorted because the case's file name falls in different places: flight.srt comes before
    // in.ts, log.csv after it. The full listing also rules out a results file.
    std::vector<std::string> expected{bad.file, "in.ts", "tool.stderr", "tool.stdout"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(tooltest::filesIn(folder), expected);
}

const std::string kCsv = "Time,GPS_Lat,GPS_Lon,Alt_MSL,Gimbal_Pitch,HFOV,Home\n"
                         "0.0,47.2653878,11.3961448,378.78,-37,73.7,30\n"
                         "1.0,47.2653878,11.3961448,378.78,-37,73.7,30\n";

// The first case has one block without a readable time and one whose time line lacks an end, so
// nothing is left to use. The second maps alt to Altitude where the header says Alt_MSL, and the
// third names the right column but gives yd as its unit.
INSTANTIATE_TEST_SUITE_P(
    Cases, DroneTelemetryBadInput,
    ::testing::Values(
        BadTelemetry{"NoReadableBlock", "flight.srt", "1\nnot a time\n[latitude: 1\n\n2\n00:00:00,100\n\n",
                     {},
                     {"no readable subtitle block"}},
        BadTelemetry{"MissingColumn", "log.csv", kCsv,
                     {"--columns", "time=Time,lat=GPS_Lat,lon=GPS_Lon,alt=Altitude,gimbal_pitch=Gimbal_Pitch,"
                                   "fov=HFOV,ground=Home"},
                     {":1:", "Altitude", "alt"}},
        BadTelemetry{"UnknownUnit", "log.csv", kCsv,
                     {"--columns", "time=Time,lat=GPS_Lat,lon=GPS_Lon,alt=Alt_MSL:yd,gimbal_pitch=Gimbal_Pitch,"
                                   "fov=HFOV,ground=Home"},
                     {"alt", "yd"}}),
    [](const ::testing::TestParamInfo<BadTelemetry>& info) { return std::string(info.param.name); });

TEST(DroneTelemetryTool, CsvWithItsOwnColumnsPairsRowsByTime) {
    const auto folder = tooltest::scratchFolder();
    const std::string input = (folder / "in.ts").string();
    tooltest::writeTestVideo(input, tooltest::TestVideo{});
    // Headings 0 and 50 degrees a second apart; with an offset of 0.2 s frame
    // i takes the heading (i / 10 + 0.2) * 50, as the KLV video's frame i + 2.
    tooltest::writeFile(folder / "log.csv", "Time,Lat,Lon,Alt_ft,Heading,Gimbal_Pitch,Home\n"
                                            "0.0,47.2653878,11.3961448,1242.72,0,-37,30\n"
                                            "1.0,47.2653878,11.3961448,1242.72,50,-37,30\n");
    auto arguments = videoArguments(input, (folder / "csv").string());
    // The altitude column is in feet: 1242.72 ft is 378.78 m, so the mapping's ft suffix must take
    // effect for the positions to match the KLV flight.
    arguments.insert(arguments.end(),
                     {"--telemetry", (folder / "log.csv").string(), "--columns",
                      "time=Time,lat=Lat,lon=Lon,alt=Alt_ft:ft,yaw=Heading,gimbal_pitch=Gimbal_Pitch,ground=Home",
                      "--hfov", "73.7", "--time-offset", "0.2", "--results", (folder / "csv.jsonl").string()});
    const tooltest::ToolRun run = tooltest::runTool(arguments, folder);
    ASSERT_EQ(run.status, 0) << run.errors;
    // Two rows serve six frames, so the headings in between are interpolated. With the offset,
    // frame 0 looks at 0.2 s and takes 10 degrees, and frame 5 at 0.7 s takes 35, still inside the
    // rows.
    EXPECT_NE(run.errors.find("log.csv (CSV with a column mapping): 2 rows read, time offset 0.2 s"),
              std::string::npos)
        << run.errors;

    std::vector<std::string> klvRun = videoArguments(input, (folder / "klv").string());
    klvRun.insert(klvRun.end(), {"--results", (folder / "klv.jsonl").string()});
    ASSERT_EQ(tooltest::runTool(klvRun, folder).status, 0);
    const std::vector<nlohmann::json> csv = resultLines(folder / "csv.jsonl");
    const std::vector<nlohmann::json> klv = resultLines(folder / "klv.jsonl");
    ASSERT_EQ(csv.size(), 6u);
    ASSERT_EQ(klv.size(), 6u);
    // Stops two short, as frame i is set against frame i + 2: of six frames, 0 to 3 are compared
    // with 2 to 5.
    for (std::size_t i = 0; i + 2 < klv.size(); ++i) {
        ASSERT_TRUE(csv[i]["centre"].is_object()) << i;
        ASSERT_TRUE(klv[i + 2]["centre"].is_object()) << i;
        // Seen from 348.78 m above the ground and 37 degrees down, the centre lies about 463 m
        // away, and the 5 degrees between frames move it some 40 m. A heading taken one frame off
        // would be far outside the 2 m limit.
        EXPECT_LT(metresApart(csv[i]["centre"], klv[i + 2]["centre"]), 2.0) << i;
    }
}

}  // namespace
