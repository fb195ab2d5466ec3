/*
 * Runs the overlay tool on joined, damaged and mutated transport streams and holds its summary
 * against the files it wrote. Each test builds its input in a scratch folder, runs the tool as a
 * separate process, reads counts out of the text on standard error and, where frames matter,
 * decodes the output again with VideoInput. The tests expect exit status 0 for a finished run and
 * 2 for a refused input, which must leave no output file. A test calls scratchFolder once, before
 * writing anything, because each call empties the folder.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <sstream>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "KlvVideoSupport.h"
#include "ToolTestSupport.h"
#include "TransportStreamSupport.h"
#include "overlay/input/VideoInput.h"
#include "sample/SampleVideo.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> videoArguments(const std::string& video, const std::string& out) {
    return {"--dataset", tooltest::samplePath("sample.geojson"), "--video", video, "--out", out, "--no-progress"};
}

// Reads until next returns false, so the result holds the frames that can be decoded from the
// file, independent of what the tool reported. The one frame object is moved from and then handed
// to next again.
std::vector<overlay::VideoFrame> readFrames(const std::string& path) {
    overlay::VideoInput input(path, nullptr);
    std::vector<overlay::VideoFrame> frames;
    overlay::VideoFrame frame;
    while (input.next(frame)) frames.push_back(std::move(frame));
    return frames;
}

// The number in the summary's "wrote N frames"; -1 when there is none.
long framesWritten(const std::string& errors) {
    std::smatch match;
    // The optional "s" lets a summary of a single frame match too, and the trailing "to" ties the
    // match to the line that names the output.
    if (!std::regex_search(errors, match, std::regex("wrote ([0-9]+) frames? to"))) return -1;
    return std::stol(match[1]);
}

// The number before `what` in the summary ("3 frame times repaired"); -1
// when the summary does not say.
long counted(const std::string& errors, const std::string& what) {
    std::smatch match;
    // The text of what becomes part of the regular expression unescaped, so callers may pass a
    // pattern such as "errors?, the first", and a special character meant literally would need
    // escaping. The number must stand directly before it, one space apart.
    if (!std::regex_search(errors, match, std::regex("([0-9]+) " + what))) return -1;
    return std::stol(match[1]);
}

// Leaves the video on disk under name and also returns its bytes, so that a test can change them
// and write the result to another file.
std::string testVideoBytes(const fs::path& folder, const tooltest::TestVideo& video, const std::string& name) {
    const fs::path path = folder / name;
    tooltest::writeTestVideo(path.string(), video);
    return tooltest::readFile(path);
}

TEST(VideoFaults, JoinedRecordingsComeOutWithEveryFrameInStep) {
    const auto folder = tooltest::scratchFolder();
    tooltest::TestVideo video;
    video.frames = 30;
    const std::string once = testVideoBytes(folder, video, "once.ts");
    const std::string input = (folder / "twice.ts").string();
    // The second copy starts again with the time stamps of the first, so the clock jumps back
    // after frame 29. That is why at least one repaired frame time is expected below, and 60
    // frames in all.
    tooltest::writeFile(input, once + once);
    for (const char* name : {"o.ts", "o.mp4"}) {
        const std::string out = (folder / name).string();
        const tooltest::ToolRun run = tooltest::runTool(videoArguments(input, out), folder);
        ASSERT_EQ(run.status, 0) << name << "\n" << run.errors;
        EXPECT_EQ(framesWritten(run.errors), 60) << run.errors;
        EXPECT_GE(counted(run.errors, "frame times repaired"), 1) << run.errors;
        EXPECT_NE(run.errors.find("60 drawn"), std::string::npos) << run.errors;
        const std::vector<overlay::VideoFrame> frames = readFrames(out);
        ASSERT_EQ(frames.size(), 60u) << name;
        for (std::size_t i = 1; i < frames.size(); ++i) {
            // Both times are optional, so they are checked with an ASSERT before the next check
            // dereferences them.
            ASSERT_TRUE(frames[i].time && frames[i - 1].time) << i;
            // The output keeps the stream's frame rate through the join.
            EXPECT_NEAR(*frames[i].time - *frames[i - 1].time, 1.0 / tooltest::kTestFrameRate, 1e-3) << name << i;
        }
        if (std::string(name) == "o.ts") {
            // The metadata went along in step: the second half's frames have
            // the second half's telemetry.
            for (std::size_t i = 0; i < frames.size(); ++i) {
                ASSERT_TRUE(frames[i].telemetry.has_value()) << i;
                // The modulo follows the restart at the join: frame 31 of the output is frame 1 of
                // the second copy and must carry a heading of one step, not 31.
                EXPECT_NEAR(*frames[i].telemetry->set.platformHeading, (i % 30) * tooltest::kHeadingStep, 0.01) << i;
            }
        }
    }
}

// The presentation time stamp of the nth video unit: its bytes in the PES
// header, flipped in their highest bit.
std::string withVideoTimeFlipped(const std::string& bytes, int unit) {
    // Units are counted from 0 and only packets that start a unit of the video PID count. When the
    // stream has fewer units than asked for, the bytes come back unchanged.
    std::string out = bytes;
    const int video = tooltest::streamPids(bytes).video;
    int seen = 0;
    for (std::size_t offset = 0; offset + tooltest::kTsPacket <= out.size(); offset += tooltest::kTsPacket) {
        if (tooltest::pidOf(out, offset) != video || !tooltest::startsUnit(out, offset)) continue;
        if (seen++ != unit) continue;
        // The fields before the time stamp take 3 + 1 + 2 + 2 + 1 = 9 bytes, so pes + 9 is its
        // first byte. There the mask 0x08 hits bit 32 of the 33-bit value, which shifts the time
        // by 2^32 ticks of 90 kHz, about 47,722 seconds.
        const std::size_t pes = offset + tooltest::payloadStart(out, offset);
        // PES: start code (3), id, length (2), flags (2), header length, PTS (5).
        out[pes + 9] = static_cast<char>(out[pes + 9] ^ 0x08);
        break;
    }
    return out;
}

TEST(VideoFaults, AFrameTimeFarAheadIsRepairedAndCounted) {
    const auto folder = tooltest::scratchFolder();
    tooltest::TestVideo video;
    video.frames = 10;
    const std::string input = (folder / "flipped.ts").string();
    tooltest::writeFile(input, withVideoTimeFlipped(testVideoBytes(folder, video, "in.ts"), 4));
    const std::string out = (folder / "o.ts").string();
    const tooltest::ToolRun run = tooltest::runTool(videoArguments(input, out), folder);
    ASSERT_EQ(run.status, 0) << run.errors;
    EXPECT_GE(counted(run.errors, "frame times repaired"), 1) << run.errors;
    const std::vector<overlay::VideoFrame> frames = readFrames(out);
    ASSERT_EQ(static_cast<long>(frames.size()), framesWritten(run.errors));
    // One of the ten frames may be missing from the output, but no more. The exact number is
    // settled by the check above, which ties the summary to the decoded file.
    ASSERT_GE(frames.size(), 9u);
    // Not a 93-second video with frames packed together: every step one frame.
    for (std::size_t i = 1; i < frames.size(); ++i) {
        EXPECT_NEAR(*frames[i].time - *frames[i - 1].time, 1.0 / tooltest::kTestFrameRate, 1e-3) << i;
    }
}

TEST(VideoFaults, APictureUnderAVideoNameIsNotAVideo) {
    const auto folder = tooltest::scratchFolder();
    const std::string input = (folder / "picture.ts").string();
    // OpenCV picks the image format from the file extension, so the picture has to be written as
    // .png first and can take its misleading .ts name only afterwards.
    cv::imwrite((folder / "picture.png").string(), tooltest::testPicture({64, 48}, 0));
    fs::rename(folder / "picture.png", input);
    const tooltest::ToolRun run = tooltest::runTool(videoArguments(input, (folder / "o.mp4").string()), folder);
    EXPECT_EQ(run.status, 2) << run.errors;
    EXPECT_NE(run.errors.find(input + ": is not a video"), std::string::npos) << run.errors;
    EXPECT_FALSE(fs::exists(folder / "o.mp4"));
}

TEST(VideoFaults, ASensorChangeBringsSettingsOfItsOwnAndIsCounted) {
    const auto folder = tooltest::scratchFolder();
    tooltest::TestVideo video;
    video.frames = 8;
    video.sensorChangeFrame = 4;
    const std::string input = (folder / "in.ts").string();
    tooltest::writeTestVideo(input, video);
    std::vector<std::string> arguments = videoArguments(input, (folder / "o.mp4").string());
    const std::string results = (folder / "r.jsonl").string();
    arguments.insert(arguments.end(), {"--results", results});
    const tooltest::ToolRun run = tooltest::runTool(arguments, folder);
    ASSERT_EQ(run.status, 0) << run.errors;
    EXPECT_NE(run.errors.find("sensor changes: 1 "), std::string::npos) << run.errors;
    EXPECT_NE(run.errors.find("8 drawn"), std::string::npos) << run.errors;

    // Without the change the same frames give other pixels from frame 4 on:
    // the narrower sensor's settings were used.
    video.sensorChangeFrame = -1;
    const std::string plain = (folder / "plain.ts").string();
    tooltest::writeTestVideo(plain, video);
    std::vector<std::string> plainArguments = videoArguments(plain, (folder / "p.mp4").string());
    const std::string plainResults = (folder / "p.jsonl").string();
    plainArguments.insert(plainArguments.end(), {"--results", plainResults});
    const tooltest::ToolRun plainRun = tooltest::runTool(plainArguments, folder);
    ASSERT_EQ(plainRun.status, 0) << plainRun.errors;
    EXPECT_EQ(plainRun.errors.find("sensor changes"), std::string::npos) << plainRun.errors;
    std::vector<std::string> changed;
    std::vector<std::string> unchanged;
    std::istringstream a(tooltest::readFile(results));
    std::istringstream b(tooltest::readFile(plainResults));
    for (std::string line; std::getline(a, line);) changed.push_back(line);
    for (std::string line; std::getline(b, line);) unchanged.push_back(line);
    ASSERT_EQ(changed.size(), 8u);
    ASSERT_EQ(unchanged.size(), 8u);
    for (std::size_t i = 0; i < 8; ++i) {
        if (i < 4) {
            EXPECT_EQ(changed[i], unchanged[i]) << i;
        } else {
            EXPECT_NE(changed[i], unchanged[i]) << i;
        }
    }
}

TEST(VideoFaults, DamagedVideoIsConcealedAndCountedUnlessStrict) {
    const auto folder = tooltest::scratchFolder();
    tooltest::TestVideo video;
    video.frames = 12;
    const std::string bytes = testVideoBytes(folder, video, "in.ts");
    // Bits flipped in the video's payload, past the packet and PES headers,
    // as a noisy link delivers them.
    std::string damaged = bytes;
    const int pid = tooltest::streamPids(bytes).video;
    // The fixed seed makes the damage repeatable: the standard defines the output of mt19937, and
    // the code uses plain remainders of it, so the same input gets the same bits flipped on each
    // run.
    std::mt19937 random(3);
    std::vector<std::size_t> videoPackets;
    for (std::size_t offset = 0; offset + tooltest::kTsPacket <= damaged.size(); offset += tooltest::kTsPacket) {
        // Packets that start a unit are left out because they carry the PES header, and a flip
        // there could change a time stamp instead of picture data.
        if (tooltest::pidOf(damaged, offset) == pid && !tooltest::startsUnit(damaged, offset)) {
            videoPackets.push_back(offset);
        }
    }
    ASSERT_FALSE(videoPackets.empty());
    for (int i = 0; i < 30; ++i) {
        const std::size_t offset = videoPackets[random() % videoPackets.size()];
        // The flipped byte lies between 20 and 187 within its packet, which leaves the 4 header
        // bytes and the 16 after them alone and never reaches the next packet.
        const std::size_t at = offset + 20 + random() % (tooltest::kTsPacket - 20);
        damaged[at] = static_cast<char>(damaged[at] ^ (1u << (random() % 8)));
    }
    const std::string input = (folder / "damaged.ts").string();
    tooltest::writeFile(input, damaged);

    const std::string out = (folder / "o.ts").string();
    const tooltest::ToolRun run = tooltest::runTool(videoArguments(input, out), folder);
    ASSERT_EQ(run.status, 0) << run.errors;
    const long written = framesWritten(run.errors);
    EXPECT_EQ(static_cast<long>(readFrames(out).size()), written);
    const long refused = counted(run.errors, "video packets refused by the decoder");
    const long reported = counted(run.errors, "errors?, the first");
    // The damage shows in the summary: packets refused or FFmpeg's messages,
    // in the tool's lines and not as FFmpeg's raw ones.
    EXPECT_GT(std::max(refused, 0L) + std::max(reported, 0L), 0) << run.errors;
    std::istringstream lines(run.errors);
    for (std::string line; std::getline(lines, line);) {
        EXPECT_EQ(line.rfind("qvar_overlay: ", 0), 0u) << line;
    }

    // The same damaged input is run again with --strict, where the damage must end the run with
    // status 2 and no output file.
    std::vector<std::string> strict = videoArguments(input, (folder / "strict.ts").string());
    strict.push_back("--strict");
    const tooltest::ToolRun strictRun = tooltest::runTool(strict, folder);
    EXPECT_EQ(strictRun.status, 2) << strictRun.errors;
    EXPECT_NE(strictRun.errors.find(input + ": the video cannot be decoded"), std::string::npos) << strictRun.errors;
    EXPECT_FALSE(fs::exists(folder / "strict.ts"));
}

// The hostile corpus: the generated sample video and small streams, mutated.
struct CorpusInput {
    std::string name;
    std::string bytes;
};

// Gives three small streams of 12 frames each: the sample flight's video and a test video in each
// of two KLV modes. Their size matters, since the tool runs once for every mutation and seed.
std::vector<CorpusInput> corpusInputs(const fs::path& folder) {
    std::vector<CorpusInput> inputs;
    overlay::SampleVideoSettings sample;
    sample.dataset = tooltest::samplePath("sample.geojson");
    sample.settings = tooltest::samplePath("camera.xml");
    sample.flight = tooltest::samplePath("flight.csv");
    sample.out = (folder / "sample.ts").string();
    sample.size = {160, 120};
    sample.frames = 12;
    overlay::writeSampleVideo(sample);
    inputs.push_back({"sample", tooltest::readFile(sample.out)});
    tooltest::TestVideo synchronous;
    synchronous.frames = 12;
    inputs.push_back({"synchronous", testVideoBytes(folder, synchronous, "synchronous.ts")});
    tooltest::TestVideo asynchronous;
    asynchronous.frames = 12;
    asynchronous.mode = overlay::KlvMode::kAsynchronous;
    inputs.push_back({"asynchronous", testVideoBytes(folder, asynchronous, "asynchronous.ts")});
    return inputs;
}

TEST(VideoFaults, HostileCorpusNeverCrashesAndEveryFinishedRunHoldsWhatItSays) {
    const auto folder = tooltest::scratchFolder();
    const std::vector<CorpusInput> inputs = corpusInputs(folder);
    const std::vector<tooltest::Mutation> mutations = {
        tooltest::Mutation::kBitFlips,         tooltest::Mutation::kCut,
        tooltest::Mutation::kDuplicatedPackets, tooltest::Mutation::kReorderedPackets,
        tooltest::Mutation::kKlvRemoved,       tooltest::Mutation::kVideoRemoved};
    int finished = 0;
    int refused = 0;
    for (const CorpusInput& input : inputs) {
        for (const tooltest::Mutation mutation : mutations) {
            // Removing a PID does not depend on the seed, so one run is enough there. Each input
            // therefore gets 4 * 6 + 2 = 26 runs, and the three inputs 78.
            const bool seeded = mutation != tooltest::Mutation::kKlvRemoved && mutation != tooltest::Mutation::kVideoRemoved;
            for (unsigned seed = 1; seed <= (seeded ? 6u : 1u); ++seed) {
                const std::string label = input.name + ", " + tooltest::mutationName(mutation) + ", seed " +
                                          std::to_string(seed);
                // The folder is emptied before each run, so that the list of files checked after a
                // refusal cannot contain an output of an earlier run.
                const fs::path run = folder / "run";
                fs::remove_all(run);
                fs::create_directories(run);
                const std::string path = (run / "in.ts").string();
                tooltest::writeFile(path, tooltest::mutated(input.bytes, mutation, seed));
                const std::string out = (run / "o.ts").string();
                const tooltest::ToolRun result = tooltest::runTool(videoArguments(path, out), run, "timeout 60");
                // 124: the timeout's; -1: a signal ended the tool.
                ASSERT_TRUE(result.status == 0 || result.status == 2) << label << ": status " << result.status
                                                                      << "\n" << result.errors;
                if (result.status == 0) {
                    ++finished;
                    const long written = framesWritten(result.errors);
                    EXPECT_GT(written, 0) << label << "\n" << result.errors;
                    EXPECT_EQ(static_cast<long>(readFrames(out).size()), written) << label << "\n" << result.errors;
                } else {
                    ++refused;
                    EXPECT_NE(result.errors.find("error: " + path), std::string::npos) << label << "\n" << result.errors;
                    // filesIn returns sorted names, so the expected list is in alphabetical order.
                    // It holds just the input and the two captured streams; a partial output or a
                    // leftover temporary file would make it differ.
                    EXPECT_EQ(tooltest::filesIn(run), (std::vector<std::string>{"in.ts", "tool.stderr", "tool.stdout"}))
                        << label;
                }
                if (mutation == tooltest::Mutation::kVideoRemoved) {
                    EXPECT_EQ(result.status, 2) << label << "\n" << result.errors;
                }
                if (mutation == tooltest::Mutation::kKlvRemoved) {
                    EXPECT_EQ(result.status, 0) << label << "\n" << result.errors;
                    EXPECT_NE(result.errors.find("0 drawn"), std::string::npos) << label << "\n" << result.errors;
                }
            }
        }
    }
    std::printf("hostile corpus: %d runs finished, %d refused\n", finished, refused);
    // Guards against a tool that passes the checks above by refusing nearly everything: of the 78
    // runs, at least 40 have to finish.
    EXPECT_GT(finished, refused);
}

}  // namespace
