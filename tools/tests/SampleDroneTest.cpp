/*
 * Makes a short sample flight video, turns it into two drone-style videos with subtitle telemetry,
 * and checks that the overlay tool draws them like a run fed with the flight's CSV. The fixture
 * writes the inputs and runs the CSV reference before each test; each test then runs the tool on
 * one of the two videos and compares the JSON results frame by frame. The runs share one scratch
 * folder, reached through a static pointer that is valid only between SetUp and TearDown. The
 * video with the drone's angles is held to a few pixels, the one with the gimbal's angles only to
 * metres at the image centre.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ToolTestSupport.h"
#include "sample/DroneSample.h"
#include "sample/SampleVideo.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Frames written, subtitle blocks expected and result lines compared all follow from this one
// number, so the three runs stay aligned index by index.
constexpr std::size_t kFrames = 16;

// Parses one JSON object per line. A missing file gives an empty vector, which the callers' size
// checks turn into a failure; a line that is not JSON throws.
std::vector<json> resultLines(const fs::path& path) {
    std::vector<json> lines;
    std::ifstream file(path);
    for (std::string line; std::getline(file, line);) lines.push_back(json::parse(line));
    return lines;
}

double metresApart(const json& a, const json& b) {
    const double latitude = a["latitude_deg"].get<double>() * M_PI / 180.0;
    const double north = (a["latitude_deg"].get<double>() - b["latitude_deg"].get<double>()) * 111320.0;
    const double east =
        (a["longitude_deg"].get<double>() - b["longitude_deg"].get<double>()) * 111320.0 * std::cos(latitude);
    return std::hypot(north, east);
}

// The largest distance (pixels) between the same points of two results lines;
// -1 when a point is drawn in one and not the other.
double largestPointDifference(const json& a, const json& b) {
    if (a["points"].size() != b["points"].size()) return -1.0;
    double largest = 0.0;
    for (std::size_t i = 0; i < a["points"].size(); ++i) {
        const json& p = a["points"][i];
        const json& q = b["points"][i];
        if (p.is_null() != q.is_null()) return -1.0;
        // Missing in both lines counts as agreement and adds no distance.
        if (p.is_null()) continue;
        largest = std::max(largest, std::hypot(p[0].get<double>() - q[0].get<double>(),
                                               p[1].get<double>() - q[1].get<double>()));
    }
    return largest;
}

class SampleDrone : public ::testing::Test {
protected:
    void SetUp() override {
        // Static so that the static droneRun can reach it; made anew for each test, because SetUp
        // runs once per test.
        folder_ = new fs::path(tooltest::scratchFolder());
        overlay::SampleVideoSettings settings;
        settings.dataset = tooltest::samplePath("sample.geojson");
        settings.settings = tooltest::samplePath("camera.xml");
        settings.flight = tooltest::samplePath("flight.csv");
        settings.out = (*folder_ / "sample.ts").string();
        settings.frames = kFrames;
        // Comes first because both drone samples are made from this video. A fatal failure here
        // keeps the test body from running, while TearDown still does.
        ASSERT_EQ(overlay::writeSampleVideo(settings), kFrames);
        // The two samples differ only in the bool and the output names: true is the one whose
        // points must match the CSV run, false the one held to its image centres.
        overlay::writeDroneSample(settings.out, settings.flight, 1.0, settings.size, kFrames, true,
                                  (*folder_ / "drone.mp4").string(), (*folder_ / "drone.SRT").string());
        overlay::writeDroneSample(settings.out, settings.flight, 1.0, settings.size, kFrames, false,
                                  (*folder_ / "gimbal.mp4").string(), (*folder_ / "gimbal.SRT").string());
        // The same flight from its CSV, on a plain background.
        const tooltest::ToolRun csv = tooltest::runTool(
            {"--dataset", settings.dataset, "--settings", settings.settings, "--telemetry", settings.flight,
             "--count", std::to_string(kFrames), "--out", (*folder_ / "csv").string(), "--results",
             (*folder_ / "csv.jsonl").string(), "--no-progress"},
            *folder_);
        ASSERT_EQ(csv.status, 0) << csv.errors;
    }
    void TearDown() override {
        // Frees the path object only; the folder on disk is not removed here.
        delete folder_;
        folder_ = nullptr;
    }

    // The drone video's run with the camera's settings; its own subtitle stream
    // is the telemetry.
    static std::vector<json> droneRun(const std::string& name) {
        // No --telemetry is passed, so the poses have to come from the video itself. The output
        // names are built from the sample's name, which keeps the runs from overwriting each
        // other.
        const tooltest::ToolRun run = tooltest::runTool(
            {"--dataset", tooltest::samplePath("sample.geojson"), "--settings", tooltest::samplePath("camera.xml"),
             "--video", (*folder_ / (name + ".mp4")).string(), "--out", (*folder_ / (name + "-out")).string(),
             "--results", (*folder_ / (name + ".jsonl")).string(), "--no-progress"},
            *folder_);
        EXPECT_EQ(run.status, 0) << run.errors;
        // Proves where the telemetry came from: the tool must report 16 blocks read from the
        // subtitle stream.
        EXPECT_NE(run.errors.find("(the video's subtitle stream): " + std::to_string(kFrames) + " blocks read"),
                  std::string::npos)
            << run.errors;
        return resultLines(*folder_ / (name + ".jsonl"));
    }

    static fs::path* folder_;
};

fs::path* SampleDrone::folder_ = nullptr;

TEST_F(SampleDrone, WithTheDronesAnglesTheOverlayIsTheCsvRunsWithinTheFormatsRounding) {
    const std::vector<json> csv = resultLines(*folder_ / "csv.jsonl");
    const std::vector<json> drone = droneRun("drone");
    ASSERT_EQ(csv.size(), kFrames);
    ASSERT_EQ(drone.size(), kFrames);
    double largest = 0.0;
    for (std::size_t i = 0; i < kFrames; ++i) {
        EXPECT_EQ(drone[i]["status"], csv[i]["status"]) << i;
        const double difference = largestPointDifference(drone[i], csv[i]);
        // The -1 for a point missing on one side would be lost in the maximum below, so it is
        // caught here.
        EXPECT_GE(difference, 0.0) << "frame " << i << ": a point drawn in one run only";
        largest = std::max(largest, difference);
    }
    // One decimal of a degree in the angles: at most 3 px at 1080p.
    EXPECT_LE(largest, 3.0);
    RecordProperty("largest_point_difference_px", std::to_string(largest));
    std::printf("largest point difference: %.2f px\n", largest);
}

TEST_F(SampleDrone, WithTheGimbalsAnglesOnlyTheImageCentresStayWithinFiveMetres) {
    const std::vector<json> csv = resultLines(*folder_ / "csv.jsonl");
    const std::vector<json> gimbal = droneRun("gimbal");
    ASSERT_EQ(gimbal.size(), kFrames);
    double largest = 0.0;
    std::size_t compared = 0;
    for (std::size_t i = 0; i < kFrames; ++i) {
        // The CSV run decides which frames count: where it has no centre there is nothing to
        // compare, but where it has one the gimbal run must have one too.
        if (!csv[i]["centre"].is_object()) continue;
        ASSERT_TRUE(gimbal[i]["centre"].is_object()) << i;
        largest = std::max(largest, metresApart(gimbal[i]["centre"], csv[i]["centre"]));
        ++compared;
    }
    // Guards against passing on skipped frames: with 16 frames at least 9 must have been compared.
    EXPECT_GT(compared, kFrames / 2);
    EXPECT_LE(largest, 5.0);
    std::printf("largest centre distance: %.2f m over %zu frames\n", largest, compared);
}

}  // namespace
