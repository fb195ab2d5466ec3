// The overlay tool's --earth: the shape of the Earth the engines compute on.

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ToolTestSupport.h"

namespace {

using tooltest::readFile;
using tooltest::runTool;
using tooltest::sampleArguments;
using tooltest::scratchFolder;

constexpr double kTownLongitude = 11.3935;
constexpr double kTownLatitude = 47.2685;

// A line through the town that runs 6 km to either side of it, north and
// east: its far vertices are where the Earth's curvature shows.
void writeLongLine(const std::filesystem::path& path) {
    std::ostringstream json;
    json.precision(10);
    json << R"({"type":"FeatureCollection","features":[{"type":"Feature","properties":{},)"
         << R"("geometry":{"type":"LineString","coordinates":[)";
    for (int i = -12; i <= 12; ++i) {
        if (i != -12) json << ",";
        json << "[" << kTownLongitude + i * 0.0066 << "," << kTownLatitude + i * 0.0045 << "]";
    }
    json << "]}}]}\n";
    std::ofstream(path) << json.str();
}

// Runs the sample flight over the long line with `earth` (none: without the
// option) and gives the results file.
std::string resultsWith(const std::filesystem::path& folder, const std::string& earth) {
    const std::string name = earth.empty() ? "default" : earth;
    auto arguments = sampleArguments();
    arguments[1] = (folder / "long.geojson").string();
    for (const std::string& argument : {std::string("--count"), std::string("3"), std::string("--out"),
                                        (folder / name).string(), std::string("--results"),
                                        (folder / (name + ".jsonl")).string()}) {
        arguments.push_back(argument);
    }
    if (!earth.empty()) {
        arguments.push_back("--earth");
        arguments.push_back(earth);
    }
    const auto run = runTool(arguments, folder);
    EXPECT_EQ(run.status, 0) << run.errors;
    return readFile(folder / (name + ".jsonl"));
}

TEST(ToolEarth, EllipsoidMovesFarFeaturesAndFlatIsTheDefault) {
    const auto folder = scratchFolder();
    writeLongLine(folder / "long.geojson");
    const std::string byDefault = resultsWith(folder, "");
    const std::string flat = resultsWith(folder, "flat");
    const std::string ellipsoid = resultsWith(folder, "ellipsoid");
    ASSERT_NE(byDefault.find("\"lines\":[["), std::string::npos) << byDefault;
    EXPECT_EQ(flat, byDefault);
    EXPECT_NE(ellipsoid, flat);
}

TEST(ToolEarth, UnknownModelIsAUsageError) {
    const auto folder = scratchFolder();
    auto arguments = sampleArguments();
    for (const char* argument : {"--out", "x", "--earth", "round"}) arguments.push_back(argument);
    const auto run = runTool(arguments, folder);
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.errors.find("--earth: 'round' is neither flat nor ellipsoid"), std::string::npos) << run.errors;
    EXPECT_FALSE(std::filesystem::exists(folder / "x"));
}

}  // namespace
