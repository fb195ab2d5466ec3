#pragma once

// Helpers of the tool's tests: sample paths, a scratch folder per test, and
// running the overlay tool as a user would.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace tooltest {

inline std::string samplePath(const std::string& name) {
    return std::string(QVAR_SOURCE_DIR) + "/data/sample/" + name;
}

/// An empty folder of the running test's own.
inline std::filesystem::path scratchFolder() {
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    for (char& c : name) {
        if (c == '/') c = '_';
    }
    const std::filesystem::path folder = std::filesystem::path(QVAR_TOOL_TEST_TMP_DIR) / name;
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

inline void writeFile(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

struct ToolRun {
    int status;          ///< exit status
    std::string output;  ///< standard output
    std::string errors;  ///< standard error
};

inline std::string quoted(const std::string& text) {
    std::string result = "'";
    for (char c : text) result += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return result + "'";
}

/// Runs the overlay tool with the arguments; its streams are kept in folder.
/// A launcher (words the shell reads, such as "unshare -rm sh script.sh")
/// runs the tool, given as its last arguments.
inline ToolRun runTool(const std::vector<std::string>& arguments, const std::filesystem::path& folder,
                       const std::string& launcher = std::string()) {
    std::string command = (launcher.empty() ? std::string() : launcher + " ") + quoted(QVAR_OVERLAY_TOOL);
    for (const auto& argument : arguments) command += " " + quoted(argument);
    const auto out = folder / "tool.stdout";
    const auto err = folder / "tool.stderr";
    command += " >" + quoted(out.string()) + " 2>" + quoted(err.string()) + " </dev/null";
    const int raw = std::system(command.c_str());
    const int status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return {status, readFile(out), readFile(err)};
}

inline std::vector<std::string> sampleArguments() {
    return {"--dataset", samplePath("sample.geojson"), "--settings", samplePath("camera.xml"), "--telemetry",
            samplePath("flight.csv"), "--no-progress"};
}

inline std::vector<std::string> filesIn(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    if (!std::filesystem::exists(folder)) return names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace tooltest
