// A video run without a settings file: the tool hands the settings it makes
// for the stream to the library in memory, never through the temporary folder.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KlvVideoSupport.h"
#include "ToolTestSupport.h"

namespace {

using tooltest::filesIn;
using tooltest::runTool;
using tooltest::scratchFolder;

// Runs the test stream with every output that needs the library's settings
// (engine, footprints, results, KLV made again) and TMPDIR pointing at
// `temporary`.
tooltest::ToolRun runWithTemporaryFolder(const std::filesystem::path& folder, const std::filesystem::path& temporary,
                                         const std::string& name) {
    const std::string input = (folder / "in.ts").string();
    if (!std::filesystem::exists(input)) tooltest::writeTestVideo(input, tooltest::TestVideo{});
    const std::vector<std::string> arguments = {"--dataset",    tooltest::samplePath("sample.geojson"),
                                                "--video",      input,
                                                "--out",        (folder / (name + ".mp4")).string(),
                                                "--footprints", (folder / (name + ".gpkg")).string(),
                                                "--results",    (folder / (name + ".jsonl")).string(),
                                                "--earth",      "ellipsoid",
                                                "--no-progress"};
    return runTool(arguments, folder, "env TMPDIR=" + tooltest::quoted(temporary.string()));
}

TEST(ToolInMemorySettings, VideoRunWritesNothingIntoTheTemporaryFolder) {
    const auto folder = scratchFolder();
    const auto temporary = folder / "temporary";
    std::filesystem::create_directories(temporary);
    const auto run = runWithTemporaryFolder(folder, temporary, "run");
    ASSERT_EQ(run.status, 0) << run.errors;
    EXPECT_TRUE(filesIn(temporary).empty());
    EXPECT_TRUE(std::filesystem::exists(folder / "run.gpkg"));
    EXPECT_NE(tooltest::readFile(folder / "run.jsonl").find("\"frame\":1,"), std::string::npos);
}

// A file that is written and removed again leaves nothing behind to see; a
// temporary folder that does not exist makes any such file fail the run.
TEST(ToolInMemorySettings, VideoRunNeedsNoTemporaryFolder) {
    const auto folder = scratchFolder();
    const auto run = runWithTemporaryFolder(folder, folder / "missing", "run");
    ASSERT_EQ(run.status, 0) << run.errors;
    EXPECT_FALSE(std::filesystem::exists(folder / "missing"));
    EXPECT_NE(tooltest::readFile(folder / "run.jsonl").find("\"frame\":1,"), std::string::npos);
}

}  // namespace
