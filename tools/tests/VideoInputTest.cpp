/*
 * Writes short transport streams with known telemetry and reads them back through
 * overlay::VideoInput, to see which KLV packet each frame is given. The heading tells the frames
 * apart: frameOfTelemetry turns it back into the number of the frame it was written for, and the
 * tests compare the numbers collected with the expected order. A number that is repeated, skipped
 * or -1 shows a packet paired with the wrong frame or with none. The packet counters are checked
 * after the read loop, once next() has gone through the whole stream.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "KlvVideoSupport.h"
#include "ToolTestSupport.h"
#include "overlay/input/InputError.h"
#include "overlay/input/VideoInput.h"

namespace {

using overlay::KlvMode;

// The frame number that a frame's telemetry tells (its heading), or -1.
int frameOfTelemetry(const overlay::VideoFrame& frame) {
    // Frame 0 has heading 0, so missing telemetry needs a value of its own that no frame can have.
    if (!frame.telemetry || !frame.telemetry->set.platformHeading) return -1;
    // ST 0601 packs the heading into 16 bits, so it comes back slightly off a multiple of the
    // step. Rounding absorbs that; plain truncation could turn frame 3 into 2.
    return static_cast<int>(std::lround(*frame.telemetry->set.platformHeading / tooltest::kHeadingStep));
}

struct Form {
    // Becomes the end of the test's name, so it must be unique and hold only characters that
    // GoogleTest accepts there.
    const char* name;
    KlvMode mode;
};

class KlvForms : public testing::TestWithParam<Form> {};

TEST_P(KlvForms, FrameTakesItsOwnPacket) {
    const auto folder = tooltest::scratchFolder();
    const std::string path = (folder / "video.ts").string();
    tooltest::TestVideo video;
    video.mode = GetParam().mode;
    tooltest::writeTestVideo(path, video);

    overlay::VideoInput input(path, nullptr);
    EXPECT_EQ(input.size(), video.size);
    std::vector<int> got;
    overlay::VideoFrame frame;
    while (input.next(frame)) {
        got.push_back(frameOfTelemetry(frame));
        ASSERT_FALSE(frame.image.empty());
        EXPECT_EQ(frame.image.size(), video.size);
    }
    std::vector<int> expected;
    for (int i = 0; i < video.frames; ++i) expected.push_back(i);
    EXPECT_EQ(got, expected);
    // Equal counts here and no rejects rule out that a frame got its number from a packet read
    // twice.
    EXPECT_EQ(input.klv().packetsRead(), static_cast<std::size_t>(video.frames));
    EXPECT_EQ(input.klv().packetsRejected(), 0u);
    // The muxer's default form is expected to carry times as well; the asynchronous form alone has
    // none.
    EXPECT_EQ(input.klv().timed(), GetParam().mode != KlvMode::kAsynchronous);
}

// Read as a live stream, a frame goes as soon as its packets are in; it must
// still take its own KLV packet, not the one before or after it.
TEST_P(KlvForms, FrameTakesItsOwnPacketWhenReadAsALiveStream) {
    const auto folder = tooltest::scratchFolder();
    const std::string path = (folder / "video.ts").string();
    tooltest::TestVideo video;
    video.mode = GetParam().mode;
    tooltest::writeTestVideo(path, video);

    // The last argument asks for live reading, which the next two checks confirm: no number of
    // frames is given ahead.
    overlay::VideoInput input(path, nullptr, false, true);
    EXPECT_TRUE(input.live());
    EXPECT_EQ(input.expectedFrames(), 0u);
    std::vector<int> got;
    std::size_t klvPackets = 0;
    overlay::VideoFrame frame;
    while (input.next(frame)) {
        got.push_back(frameOfTelemetry(frame));
        // Summing over the frames shows that packets are neither lost nor handed out twice: 6
        // frames with one packet each must give 6.
        klvPackets += frame.klv.size();
        EXPECT_EQ(frame.image.size(), video.size);
    }
    std::vector<int> expected;
    for (int i = 0; i < video.frames; ++i) expected.push_back(i);
    EXPECT_EQ(got, expected);
    EXPECT_EQ(klvPackets, static_cast<std::size_t>(video.frames));
}

INSTANTIATE_TEST_SUITE_P(VideoInput, KlvForms,
                         testing::Values(Form{"Synchronous", KlvMode::kSynchronous},
                                         Form{"Asynchronous", KlvMode::kAsynchronous},
                                         Form{"MuxerDefault", KlvMode::kMuxerDefault}),
                         [](const testing::TestParamInfo<Form>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// The local set travels in stream 1 and the other data in stream 0, so simply taking the first KLV
// stream would fail here.
TEST(VideoInput, UsesTheKlvStreamThatCarriesTheLocalSet) {
    const auto folder = tooltest::scratchFolder();
    const std::string path = (folder / "two-streams.ts").string();
    tooltest::TestVideo video;
    video.otherKlvStream = true;
    tooltest::writeTestVideo(path, video);

    overlay::VideoInput input(path, nullptr);
    std::vector<int> got;
    std::vector<int> packetsPerStream(2, 0);
    overlay::VideoFrame frame;
    while (input.next(frame)) {
        got.push_back(frameOfTelemetry(frame));
        // Both streams go along into an output, each packet as it came.
        for (const overlay::KlvPacket& packet : frame.klv) {
            // These must stop the test, as the stream number is used as an index into a vector of
            // two.
            ASSERT_GE(packet.stream, 0);
            ASSERT_LT(packet.stream, 2);
            ++packetsPerStream[static_cast<std::size_t>(packet.stream)];
            if (packet.stream == 1) {
                EXPECT_EQ(qvar::klv::scanUasDatalinkSets(packet.bytes.data(), packet.bytes.size()).sets.size(), 1u);
            } else {
                // The frame's number was pushed before this loop, so size minus one is the index
                // of the current frame: 0 while the first is handled.
                EXPECT_EQ(packet.bytes, tooltest::otherLocalSet(static_cast<int>(got.size()) - 1));
            }
        }
    }
    EXPECT_EQ(got, (std::vector<int>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(packetsPerStream, (std::vector<int>{6, 6}));
    EXPECT_EQ(input.klvStreams(), 2u);
    ASSERT_TRUE(input.klv().stream().has_value());
    // 12 packets passed through the loop, but the counter covers the chosen stream alone.
    EXPECT_EQ(input.klv().packetsRead(), 6u);
    EXPECT_EQ(input.klv().packetsRejected(), 0u);
}

TEST(VideoInput, BadChecksumFallsBackToTheLastGoodPacket) {
    const auto folder = tooltest::scratchFolder();
    const std::string path = (folder / "bad-checksum.ts").string();
    tooltest::TestVideo video;
    video.badChecksumFrame = 3;
    tooltest::writeTestVideo(path, video);

    overlay::VideoInput input(path, nullptr);
    std::vector<int> got;
    overlay::VideoFrame frame;
    while (input.next(frame)) got.push_back(frameOfTelemetry(frame));
    // Frame 3's packet is refused, so it keeps the telemetry of frame 2; frame 4 is back on its
    // own packet.
    EXPECT_EQ(got, (std::vector<int>{0, 1, 2, 2, 4, 5}));
    // A rejected packet still counts as read.
    EXPECT_EQ(input.klv().packetsRead(), 6u);
    EXPECT_EQ(input.klv().packetsRejected(), 1u);
}

TEST(VideoInput, TruncatedFileIsAnErrorNamingIt) {
    const auto folder = tooltest::scratchFolder();
    const std::string path = (folder / "cut.ts").string();
    tooltest::writeTestVideo(path, tooltest::TestVideo{});
    const auto size = std::filesystem::file_size(path);
    // Transport packets are 188 bytes long, so half the file is a whole number of packets or 94
    // bytes more. Adding 61 leaves a rest of 61 or 155 bytes, and the cut always falls inside a
    // packet.
    std::filesystem::resize_file(path, size / 2 + 61);

    // Opened outside the try block: the cut file must still open, and the error has to come from
    // next().
    overlay::VideoInput input(path, nullptr);
    overlay::VideoFrame frame;
    try {
        while (input.next(frame)) {
        }
        FAIL() << "a truncated file read to its end";
    } catch (const overlay::InputError& error) {
        EXPECT_NE(std::string(error.what()).find(path), std::string::npos) << error.what();
        EXPECT_NE(std::string(error.what()).find("truncated"), std::string::npos) << error.what();
    }
}

TEST(VideoInput, MissingFileIsAnErrorNamingIt) {
    const std::string path = (tooltest::scratchFolder() / "missing.ts").string();
    try {
        // Unlike the truncated file, a missing one must fail in the constructor already.
        overlay::VideoInput input(path, nullptr);
        FAIL() << "a missing file opened";
    } catch (const overlay::InputError& error) {
        EXPECT_NE(std::string(error.what()).find(path), std::string::npos) << error.what();
    }
}

}  // namespace
