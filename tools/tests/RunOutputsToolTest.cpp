#include <gtest/gtest.h>

#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "KlvVideoSupport.h"
#include "ToolTestSupport.h"
#include "overlay/input/VideoInput.h"

// A run's outputs taken together: staged under names of the run's own,
// committed all at once, never replacing anything without --overwrite, and on
// any write error (a full disk) leaving every earlier file as it was.

namespace {

namespace fs = std::filesystem;
using tooltest::quoted;
using tooltest::readFile;
using tooltest::runTool;
using tooltest::writeFile;

std::size_t videoFrames(const fs::path& path) {
    overlay::VideoInput input(path.string(), nullptr);
    std::size_t frames = 0;
    overlay::VideoFrame frame;
    while (input.next(frame)) ++frames;
    return frames;
}

// Features of the footprint file's layer: the frames and the track.
long long featureCount(const fs::path& path) {
    GDALAllRegister();
    std::unique_ptr<GDALDataset> dataset(
        GDALDataset::Open(path.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY, nullptr, nullptr, nullptr));
    if (!dataset || dataset->GetLayerCount() == 0) return -1;
    return dataset->GetLayer(0)->GetFeatureCount();
}

std::size_t lineCount(const fs::path& path) {
    const std::string text = readFile(path);
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

std::size_t pngCount(const fs::path& folder) {
    std::size_t count = 0;
    for (const std::string& name : tooltest::filesIn(folder)) count += name.rfind("frame_", 0) == 0;
    return count;
}

std::vector<std::string> hiddenEntries(const fs::path& folder) {
    std::vector<std::string> hidden;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (!name.empty() && name.front() == '.') hidden.push_back(entry.path().string());
    }
    return hidden;
}

std::vector<std::string> csvArguments(const fs::path& out) {
    std::vector<std::string> arguments = tooltest::sampleArguments();
    arguments.insert(arguments.end(), {"--count", "2", "--out", out.string()});
    return arguments;
}

std::vector<std::string> videoArguments(const fs::path& video, const fs::path& out) {
    return {"--dataset", tooltest::samplePath("sample.geojson"), "--video", video.string(), "--out", out.string(),
            "--no-progress"};
}

fs::path testVideo(const fs::path& folder, int frames = 6, cv::Size size = cv::Size(64, 48)) {
    const fs::path input = folder / "in.ts";
    tooltest::TestVideo video;
    video.frames = frames;
    video.size = size;
    tooltest::writeTestVideo(input.string(), video);
    return input;
}

TEST(RunOutputs, FootprintFileIsNotReplacedWithoutOverwrite) {
    const fs::path folder = tooltest::scratchFolder();
    const fs::path footprints = folder / "footprints.geojson";
    writeFile(footprints, "earlier");
    std::vector<std::string> arguments = csvArguments(folder / "out");
    arguments.insert(arguments.end(), {"--footprints", footprints.string()});

    tooltest::ToolRun run = runTool(arguments, folder);
    EXPECT_EQ(run.status, 2) << run.errors;
    EXPECT_NE(run.errors.find(footprints.string() + ": exists; --overwrite replaces it"), std::string::npos)
        << run.errors;
    EXPECT_EQ(readFile(footprints), "earlier");
    EXPECT_FALSE(fs::exists(folder / "out"));

    arguments.push_back("--overwrite");
    run = runTool(arguments, folder);
    ASSERT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(featureCount(footprints), 3);  // two frames and the track
    EXPECT_TRUE(hiddenEntries(folder).empty());
}

// Another run's files beside the outputs, under names a run might have
// chosen without its own mark, are neither used nor removed.
TEST(RunOutputs, OtherFilesBesideTheOutputsAreLeftAlone) {
    const fs::path folder = tooltest::scratchFolder();
    const fs::path input = testVideo(folder);
    const fs::path outputs = folder / "outputs";
    fs::create_directories(outputs / ".footprints.geojson.partial");
    writeFile(outputs / ".footprints.geojson.partial" / "footprints.geojson", "another run's footprints");
    writeFile(outputs / ".overlay.mp4.partial", "another run's video");
    std::vector<std::string> arguments = videoArguments(input, outputs / "overlay.mp4");
    arguments.insert(arguments.end(), {"--footprints", (outputs / "footprints.geojson").string()});

    const tooltest::ToolRun run = runTool(arguments, folder);
    ASSERT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(videoFrames(outputs / "overlay.mp4"), 6u);
    EXPECT_EQ(featureCount(outputs / "footprints.geojson"), 7);
    EXPECT_EQ(readFile(outputs / ".overlay.mp4.partial"), "another run's video");
    EXPECT_EQ(readFile(outputs / ".footprints.geojson.partial" / "footprints.geojson"), "another run's footprints");
    EXPECT_EQ(tooltest::filesIn(outputs), (std::vector<std::string>{".footprints.geojson.partial",
                                                                     ".overlay.mp4.partial", "footprints.geojson",
                                                                     "overlay.mp4"}));
}

// The shapefile's table exists (only its main file is looked at when the run
// begins): the commit refuses before anything moves, so the video, the
// results and the pictures are not written either.
TEST(RunOutputs, FailedFootprintCommitWritesNoOtherOutput) {
    const fs::path folder = tooltest::scratchFolder();
    const fs::path input = testVideo(folder);
    const fs::path outputs = folder / "outputs";
    fs::create_directory(outputs);
    writeFile(outputs / "footprints.dbf", "earlier table");
    std::vector<std::string> arguments = videoArguments(input, outputs / "overlay.ts");
    arguments.insert(arguments.end(), {"--footprints", (outputs / "footprints.shp").string(), "--results",
                                       (outputs / "results.jsonl").string(), "--png-out", (outputs / "png").string()});

    const tooltest::ToolRun run = runTool(arguments, folder);
    EXPECT_EQ(run.status, 2) << run.errors;
    EXPECT_NE(run.errors.find((outputs / "footprints.dbf").string() + ": exists; --overwrite replaces it"),
              std::string::npos)
        << run.errors;
    EXPECT_EQ(tooltest::filesIn(outputs), (std::vector<std::string>{"footprints.dbf"}));
    EXPECT_EQ(readFile(outputs / "footprints.dbf"), "earlier table");
}

// A shapefile takes polygons only: the track is a shapefile of its own beside
// it, and every field keeps its value under the shortened names.
TEST(RunOutputs, ShapefileFootprintsKeepTheTrackBesideThem) {
    const fs::path folder = tooltest::scratchFolder();
    std::vector<std::string> arguments = csvArguments(folder / "out");
    arguments.insert(arguments.end(), {"--footprints", (folder / "flight.shp").string()});
    const tooltest::ToolRun run = runTool(arguments, folder);
    ASSERT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(run.errors.find("ERROR"), std::string::npos) << run.errors;

    GDALAllRegister();
    std::unique_ptr<GDALDataset> footprints(GDALDataset::Open((folder / "flight.shp").c_str(), GDAL_OF_VECTOR));
    ASSERT_TRUE(footprints);
    OGRLayer* layer = footprints->GetLayer(0);
    EXPECT_EQ(layer->GetFeatureCount(), 2);
    const int height = layer->GetLayerDefn()->GetFieldIndex("centre_hei");
    ASSERT_GE(height, 0);
    for (auto& feature : *layer) {
        EXPECT_TRUE(feature->IsFieldSetAndNotNull(height));
        ASSERT_NE(feature->GetGeometryRef(), nullptr);
        EXPECT_EQ(wkbFlatten(feature->GetGeometryRef()->getGeometryType()), wkbPolygon);
    }
    std::unique_ptr<GDALDataset> track(GDALDataset::Open((folder / "flight_track.shp").c_str(), GDAL_OF_VECTOR));
    ASSERT_TRUE(track);
    ASSERT_EQ(track->GetLayer(0)->GetFeatureCount(), 1);
    std::unique_ptr<OGRFeature> line(track->GetLayer(0)->GetNextFeature());
    ASSERT_NE(line->GetGeometryRef(), nullptr);
    EXPECT_EQ(wkbFlatten(line->GetGeometryRef()->getGeometryType()), wkbLineString);
    EXPECT_EQ(line->GetGeometryRef()->toLineString()->getNumPoints(), 2);
    EXPECT_TRUE(hiddenEntries(folder).empty());
}

// A folder where a file is to go is left as it is, with --overwrite too.
TEST(RunOutputs, EmptyFolderAtTheFootprintPathIsKept) {
    const fs::path folder = tooltest::scratchFolder();
    const fs::path footprints = folder / "footprints.geojson";
    fs::create_directory(footprints);
    for (const bool overwrite : {false, true}) {
        std::vector<std::string> arguments = csvArguments(folder / "out");
        arguments.insert(arguments.end(), {"--footprints", footprints.string()});
        if (overwrite) arguments.push_back("--overwrite");
        const tooltest::ToolRun run = runTool(arguments, folder);
        EXPECT_EQ(run.status, 2) << run.errors;
        EXPECT_NE(run.errors.find(footprints.string() + ": exists and is not a regular file"), std::string::npos)
            << run.errors;
        EXPECT_TRUE(fs::is_directory(footprints));
        EXPECT_FALSE(fs::exists(folder / "out"));
    }
}

TEST(RunOutputs, NothingOfTheRunIsLeftBesideTheOutputsAfterSuccess) {
    const fs::path folder = tooltest::scratchFolder();
    const fs::path input = testVideo(folder);
    const fs::path outputs = folder / "outputs";
    std::vector<std::string> arguments = videoArguments(input, outputs / "overlay.ts");
    arguments.insert(arguments.end(), {"--footprints", (outputs / "footprints.gpkg").string(), "--results",
                                       (outputs / "results.jsonl").string(), "--png-out", (outputs / "png").string()});
    const tooltest::ToolRun run = runTool(arguments, folder);
    ASSERT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(videoFrames(outputs / "overlay.ts"), 6u);
    EXPECT_EQ(lineCount(outputs / "results.jsonl"), 6u);
    EXPECT_EQ(featureCount(outputs / "footprints.gpkg"), 7);
    EXPECT_EQ(pngCount(outputs / "png"), 6u);
    EXPECT_TRUE(hiddenEntries(folder).empty());
}

// ---------------------------------------------------------------------------
// Two runs writing the same outputs at once.

struct TwoRuns {
    int statusA = -1, statusB = -1;
    std::string errorsA, errorsB;
};

// Starts the two argument lists at the same moment and waits for both.
TwoRuns runTwoAtOnce(const std::vector<std::string>& a, const std::vector<std::string>& b, const fs::path& folder) {
    const auto command = [](const std::vector<std::string>& arguments, const fs::path& folder, const char* name) {
        std::string line = quoted(QVAR_OVERLAY_TOOL);
        for (const std::string& argument : arguments) line += " " + quoted(argument);
        const fs::path errors = folder / (std::string(name) + ".stderr");
        const fs::path status = folder / (std::string(name) + ".status");
        return "(" + line + " >/dev/null 2>" + quoted(errors.string()) + " </dev/null; echo $? >" +
               quoted(status.string()) + ")";
    };
    const std::string script = command(a, folder, "a") + " & " + command(b, folder, "b") + " & wait";
    EXPECT_EQ(std::system(("sh -c " + quoted(script)).c_str()), 0);
    TwoRuns runs;
    runs.statusA = std::atoi(readFile(folder / "a.status").c_str());
    runs.statusB = std::atoi(readFile(folder / "b.status").c_str());
    runs.errorsA = readFile(folder / "a.stderr");
    runs.errorsB = readFile(folder / "b.stderr");
    return runs;
}

class TwoRunsAtOnce : public testing::TestWithParam<bool> {};

// Run A writes 2 frames, run B 5: every output of the run that succeeded
// holds its own count. Without --overwrite the other fails with nothing
// written; with it both succeed and the outputs are all of one run.
TEST_P(TwoRunsAtOnce, EachRunsOutputsAreItsOwn) {
    const bool overwrite = GetParam();
    const fs::path folder = tooltest::scratchFolder();
    const fs::path input = testVideo(folder, 12);
    constexpr int kTrials = 3;
    for (int trial = 0; trial < kTrials; ++trial) {
        const fs::path outputs = folder / ("trial" + std::to_string(trial));
        const auto arguments = [&](const char* count) {
            std::vector<std::string> list = videoArguments(input, outputs / "overlay.ts");
            list.insert(list.end(), {"--count", count, "--footprints", (outputs / "footprints.geojson").string(),
                                     "--results", (outputs / "results.jsonl").string(), "--png-out",
                                     (outputs / "png").string()});
            if (overwrite) list.push_back("--overwrite");
            return list;
        };
        const TwoRuns runs = runTwoAtOnce(arguments("2"), arguments("5"), folder);
        std::size_t frames = 0;
        if (overwrite) {
            EXPECT_EQ(runs.statusA, 0) << runs.errorsA;
            EXPECT_EQ(runs.statusB, 0) << runs.errorsB;
            frames = videoFrames(outputs / "overlay.ts");
            EXPECT_TRUE(frames == 2 || frames == 5) << frames;
        } else {
            ASSERT_EQ((runs.statusA == 0) + (runs.statusB == 0), 1)
                << "A: " << runs.statusA << " " << runs.errorsA << "B: " << runs.statusB << " " << runs.errorsB;
            const std::string& loser = runs.statusA == 0 ? runs.errorsB : runs.errorsA;
            EXPECT_EQ(std::count(loser.begin(), loser.end(), '\n'), 1) << loser;
            frames = runs.statusA == 0 ? 2 : 5;
            EXPECT_EQ(videoFrames(outputs / "overlay.ts"), frames) << "trial " << trial;
        }
        EXPECT_EQ(lineCount(outputs / "results.jsonl"), frames) << "trial " << trial;
        EXPECT_EQ(featureCount(outputs / "footprints.geojson"), static_cast<long long>(frames) + 1)
            << "trial " << trial;
        EXPECT_EQ(pngCount(outputs / "png"), frames) << "trial " << trial;
        EXPECT_TRUE(hiddenEntries(outputs).empty()) << hiddenEntries(outputs).front();
    }
}

INSTANTIATE_TEST_SUITE_P(Outputs, TwoRunsAtOnce, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? "WithOverwrite" : "WithoutOverwrite";
                         });

// ---------------------------------------------------------------------------
// Full disk: each output kind on a tmpfs of its own that is full (or fills
// while the output is written), with an earlier file at its target and
// --overwrite, so that the run would replace it.

struct FullDisk {
    const char* name;
    bool video;                 // a video run (else a telemetry file run)
    const char* earlier;        // the earlier file, relative to the disk
    const char* reason;         // the reason the error names
    int roomKiB;                // room left on the disk: 0, none; else the output fills it while it is written
    std::vector<std::string> arguments;  // option and value pairs; "DISK" stands for the disk
};

// The system's reason; SQLite (under GeoPackage) says it in its own words.
constexpr const char* kFull = "No space left on device";

void PrintTo(const FullDisk& kind, std::ostream* out) { *out << kind.name; }

class FullDiskOutput : public testing::TestWithParam<FullDisk> {};

TEST_P(FullDiskOutput, FailsWithTheSystemsReasonAndKeepsTheEarlierFile) {
    const FullDisk& kind = GetParam();
    const fs::path folder = tooltest::scratchFolder();
    const fs::path disk = folder / "disk";
    fs::create_directories(disk);
    if (std::system(("unshare -rm sh -c 'mount -t tmpfs -o size=4k none \"$0\"' " + quoted(disk.string()) +
                     " >/dev/null 2>&1").c_str()) != 0) {
        GTEST_SKIP() << "this system lets no user mount a tmpfs of their own (unshare -rm)";
    }
    const fs::path script = folder / "full-disk.sh";
    // Mounts the disk, puts the earlier file on it, fills the rest, runs the
    // tool and lists what the disk holds afterwards, with the earlier file's bytes.
    writeFile(script,
              "disk=$1; listing=$2; earlier=$3; room=$4; shift 4\n"
              "mount -t tmpfs -o size=256k qvar-full-disk \"$disk\" || exit 97\n"
              "mkdir -p \"$(dirname \"$disk/$earlier\")\" && printf earlier >\"$disk/$earlier\" || exit 98\n"
              "dd if=/dev/zero of=\"$disk/filler\" bs=4096 >/dev/null 2>&1\n"
              "[ \"$room\" = 0 ] || truncate -s -\"$room\"K \"$disk/filler\" || exit 99\n"
              "\"$@\"; status=$?\n"
              "(cd \"$disk\" && find . | LC_ALL=C sort && cat \"$earlier\") >\"$listing\"\n"
              "exit $status\n");
    const fs::path listing = folder / "disk.listing";
    const std::string launcher = "unshare -rm sh " + quoted(script.string()) + " " + quoted(disk.string()) + " " +
                                 quoted(listing.string()) + " " + quoted(kind.earlier) + " " +
                                 std::to_string(kind.roomKiB);

    std::vector<std::string> arguments =
        kind.video ? videoArguments(testVideo(folder, 12, cv::Size(320, 240)), folder / "off-disk.mp4")
                   : csvArguments(folder / "off-disk");
    // Each (option, value) pair of the case replaces the option's value or is added.
    for (std::size_t i = 0; i + 1 < kind.arguments.size(); i += 2) {
        std::string value = kind.arguments[i + 1];
        if (value.rfind("DISK", 0) == 0) value = disk.string() + value.substr(4);
        const auto option = std::find(arguments.begin(), arguments.end(), kind.arguments[i]);
        if (option != arguments.end()) {
            *(option + 1) = value;
        } else {
            arguments.insert(arguments.end(), {kind.arguments[i], value});
        }
    }
    arguments.push_back("--overwrite");
    const tooltest::ToolRun run = runTool(arguments, folder, launcher);

    EXPECT_EQ(run.status, 1) << run.errors;
    EXPECT_EQ(std::count(run.errors.begin(), run.errors.end(), '\n'), 1) << run.errors;
    EXPECT_NE(run.errors.find(kind.reason), std::string::npos) << run.errors;
    // The disk holds what it held before: the earlier file, unchanged, and the filler.
    std::vector<std::string> entries = {".", "./filler"};
    fs::path part;
    for (const fs::path& component : fs::path(kind.earlier)) {
        part /= component;
        entries.push_back("./" + part.string());
    }
    std::sort(entries.begin(), entries.end());
    std::string expected;
    for (const std::string& entry : entries) expected += entry + "\n";
    EXPECT_EQ(readFile(listing), expected + "earlier");
    // Nothing of the run off the disk either.
    EXPECT_FALSE(fs::exists(folder / "off-disk"));
    EXPECT_FALSE(fs::exists(folder / "off-disk.mp4"));
}

INSTANTIATE_TEST_SUITE_P(
    EveryKind, FullDiskOutput,
    testing::Values(
        FullDisk{"PngFolder", false, "frames/frame_0001.png", kFull, 0, {"--out", "DISK/frames"}},
        FullDisk{"ResultsFile", false, "results.jsonl", kFull, 0, {"--results", "DISK/results.jsonl"}},
        FullDisk{"GeoJsonFootprints", false, "f.geojson", kFull, 0, {"--footprints", "DISK/f.geojson"}},
        FullDisk{"KmlFootprints", false, "f.kml", kFull, 0, {"--footprints", "DISK/f.kml"}},
        FullDisk{"GeoPackageFootprints", false, "f.gpkg", "database or disk is full", 0,
                 {"--footprints", "DISK/f.gpkg"}},
        FullDisk{"ShapefileFootprints", false, "f.shp", kFull, 0, {"--footprints", "DISK/f.shp"}},
        FullDisk{"Mp4Video", true, "v.mp4", kFull, 0, {"--out", "DISK/v.mp4"}},
        FullDisk{"TransportStreamVideo", true, "v.ts", kFull, 0, {"--out", "DISK/v.ts"}},
        FullDisk{"PngFolderOfAVideoRun", true, "png/frame_0001.png", kFull, 0, {"--png-out", "DISK/png"}},
        FullDisk{"FootprintsOfAVideoRun", true, "f.geojson", kFull, 0, {"--footprints", "DISK/f.geojson"}},
        FullDisk{"ResultsOfAVideoRun", true, "r.jsonl", kFull, 0, {"--results", "DISK/r.jsonl"}},
        FullDisk{"GeoJsonFootprintsFillingIt", false, "f.geojson", kFull, 16,
                 {"--footprints", "DISK/f.geojson", "--count", "20"}},
        FullDisk{"KmlFootprintsFillingIt", false, "f.kml", kFull, 16, {"--footprints", "DISK/f.kml", "--count", "20"}},
        FullDisk{"GeoPackageFootprintsFillingIt", false, "f.gpkg", "database or disk is full", 64,
                 {"--footprints", "DISK/f.gpkg", "--count", "60"}},
        FullDisk{"ResultsFillingIt", false, "r.jsonl", kFull, 16, {"--results", "DISK/r.jsonl", "--count", "20"}},
        FullDisk{"Mp4VideoFillingIt", true, "v.mp4", kFull, 4, {"--out", "DISK/v.mp4"}},
        FullDisk{"TransportStreamVideoFillingIt", true, "v.ts", kFull, 4, {"--out", "DISK/v.ts"}}),
    [](const testing::TestParamInfo<FullDisk>& info) { return std::string(info.param.name); });

}  // namespace
