/*
 * Builds small test videos whose KLV telemetry encodes the frame number as a heading, then checks
 * that this number stays with its frame through a remux and through the overlay tool. Decoded
 * frames are reduced to a list of integers and compared with 0, 1, 2 and so on, so a lost,
 * repeated, swapped or unpaired frame shows up as a difference. One parameterized test covers the
 * ways KLV can be muxed, and a second covers a video with two KLV streams.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "KlvVideoSupport.h"
#include "ToolTestSupport.h"
#include "TransportStreamSupport.h"
#include "overlay/input/VideoInput.h"

namespace {

namespace fs = std::filesystem;

// The frame number each frame's telemetry tells (by its heading), -1 for a
// frame without telemetry.
std::vector<int> telemetryFrames(const std::string& path) {
    overlay::VideoInput input(path, nullptr);
    std::vector<int> frames;
    overlay::VideoFrame frame;
    while (input.next(frame)) {
        // The heading divided by the step gives the frame number, so a heading of three steps
        // gives 3. Rounding to nearest keeps a small loss of precision in the stored heading from
        // changing the number.
        frames.push_back(frame.telemetry ? static_cast<int>(std::lround(*frame.telemetry->set.platformHeading /
                                                                        tooltest::kHeadingStep))
                                         : -1);
    }
    return frames;
}

// countingUp(12) gives 0 to 11; zero gives an empty list.
std::vector<int> countingUp(int frames) {
    std::vector<int> numbers;
    for (int i = 0; i < frames; ++i) numbers.push_back(i);
    return numbers;
}

struct RemuxCase {
    const char* name;
    overlay::KlvMode mode;
    bool klvAhead;  ///< all KLV moved ahead of the video, as a remux may write untimed metadata
};

class RemuxedKlv : public testing::TestWithParam<RemuxCase> {};

TEST_P(RemuxedKlv, EveryFrameKeepsItsOwnTelemetry) {
    const RemuxCase& c = GetParam();
    const auto folder = tooltest::scratchFolder();
    tooltest::TestVideo video;
    video.frames = 12;
    video.mode = c.mode;
    const std::string original = (folder / "original.ts").string();
    tooltest::writeTestVideo(original, video);
    // Checked before the remux, and fatal, so that a later mismatch comes from the remux or the
    // tool and not from the source video.
    ASSERT_EQ(telemetryFrames(original), countingUp(12));

    const std::string copy = (folder / "copy.ts").string();
    tooltest::remux(original, copy);
    std::string remuxed = tooltest::readFile(copy);
    // The PIDs are read from the copy itself, since a remux need not keep the original's
    // numbering.
    if (c.klvAhead) remuxed = tooltest::movedAhead(remuxed, tooltest::streamPids(remuxed).klv);
    const std::string input = (folder / "remuxed.ts").string();
    tooltest::writeFile(input, remuxed);
    EXPECT_EQ(telemetryFrames(input), countingUp(12)) << c.name;

    // Through the tool into a transport stream: the metadata carried along
    // still pairs with its frames.
    const std::string out = (folder / "o.ts").string();
    const tooltest::ToolRun run = tooltest::runTool(
        {"--dataset", tooltest::samplePath("sample.geojson"), "--video", input, "--out", out, "--no-progress"},
        folder);
    ASSERT_EQ(run.status, 0) << run.errors;
    // The summary must account for all 12 frames as drawn, so a frame that lost its telemetry
    // fails here even though the run exits with 0.
    EXPECT_NE(run.errors.find("12 drawn, 0 refused by the pose check, 0 without telemetry"), std::string::npos)
        << run.errors;
    EXPECT_EQ(telemetryFrames(out), countingUp(12)) << c.name;
}

// GoogleTest allows no spaces or commas in test names, so the cases run as Case0 to Case3, and the
// readable name appears in the failure messages instead.
INSTANTIATE_TEST_SUITE_P(
    KlvForms, RemuxedKlv,
    testing::Values(RemuxCase{"synchronous", overlay::KlvMode::kSynchronous, false},
                    RemuxCase{"asynchronous", overlay::KlvMode::kAsynchronous, false},
                    RemuxCase{"asynchronous, all ahead of the video", overlay::KlvMode::kAsynchronous, true},
                    RemuxCase{"muxer default", overlay::KlvMode::kMuxerDefault, false}),
    [](const testing::TestParamInfo<RemuxCase>& info) { return "Case" + std::to_string(info.index); });

TEST(KlvStreams, TheStreamThatMakesRecordsIsUsedAndEveryStreamIsCarried) {
    const auto folder = tooltest::scratchFolder();
    tooltest::TestVideo video;
    video.timestampOnlyStream = true;
    const std::string input = (folder / "in.ts").string();
    tooltest::writeTestVideo(input, video);
    EXPECT_EQ(telemetryFrames(input), countingUp(6));

    const std::string out = (folder / "o.ts").string();
    const tooltest::ToolRun run = tooltest::runTool(
        {"--dataset", tooltest::samplePath("sample.geojson"), "--video", input, "--out", out, "--no-progress"},
        folder);
    ASSERT_EQ(run.status, 0) << run.errors;
    EXPECT_NE(run.errors.find("6 drawn, 0 refused by the pose check, 0 without telemetry"), std::string::npos)
        << run.errors;
    EXPECT_NE(run.errors.find("2 KLV streams carried into the output"), std::string::npos) << run.errors;
    // Both streams are in the output, each with its six packets as they came.
    EXPECT_EQ(tooltest::streamPids(tooltest::readFile(out)).klv.size(), 2u);
    overlay::VideoInput output(out, nullptr);
    EXPECT_EQ(output.klvStreams(), 2u);
    // Slot 0 or 1 is the packet's stream index. Packets are counted apart from the decoded
    // telemetry, so a stream that supplies no records is still seen.
    std::vector<int> packets(2, 0);
    std::set<std::size_t> sizes[2];
    overlay::VideoFrame frame;
    std::vector<int> frames;
    while (output.next(frame)) {
        frames.push_back(frame.telemetry ? static_cast<int>(std::lround(*frame.telemetry->set.platformHeading /
                                                                        tooltest::kHeadingStep))
                                         : -1);
        for (const overlay::KlvPacket& packet : frame.klv) {
            ++packets[static_cast<std::size_t>(packet.stream)];
            sizes[packet.stream].insert(packet.bytes.size());
        }
    }
    EXPECT_EQ(frames, countingUp(6));
    EXPECT_EQ(packets, (std::vector<int>{6, 6}));
    // The time-stamp-only stream's packets are the small ones.
    ASSERT_FALSE(sizes[0].empty());
    // Both sets must hold something before their ends are dereferenced below.
    ASSERT_FALSE(sizes[1].empty());
    // The sets are sorted, so this compares the largest packet of stream 0 with the smallest of
    // stream 1: no sizes overlap, and the streams keep their order.
    EXPECT_LT(*sizes[0].rbegin(), *sizes[1].begin());
}

}  // namespace
