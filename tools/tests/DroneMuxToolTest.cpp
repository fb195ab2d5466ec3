/*
 * Runs the overlay tool with its mux option on small generated videos and checks the transport
 * stream it writes. A test makes an MP4 without KLV, adds a file of drone subtitles where the case
 * needs one, runs the tool in a scratch folder and looks at exit status, messages and output.
 * Pictures, packet times and raw KLV are read back through libav, while the round trip also uses
 * the overlay library's own reader to compare telemetry values. The subtitle text depends on the
 * frame index alone, so the same call gives both the tool's input and the expected records.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "KlvVideoSupport.h"
#include "ToolTestSupport.h"
#include "overlay/input/EmbeddedSubtitles.h"
#include "overlay/input/SubtitleTelemetry.h"
#include "overlay/input/TelemetryEncoding.h"
#include "overlay/input/VideoInput.h"
#include "qv_ar_engine/KlvItems.h"

namespace {

namespace fs = std::filesystem;

// What a file holds, read through libav: a hash of every decoded video frame
// (its planes' bytes, in presentation order), the video packets' times, and
// the data packets with their times.
struct FileContent {
    std::vector<std::uint64_t> frameHashes;
    std::vector<std::int64_t> videoTimes;  // 90 kHz, sorted
    std::vector<std::pair<std::int64_t, std::vector<std::uint8_t>>> dataPackets;
    // Holds libav's codec name, such as klv, and stays empty when there is no data stream.
    std::string dataCodecTag;
};

// Continues from the hash passed in, so rows fed one after another give one hash that depends on
// the order of the bytes. The unsigned multiplication may wrap, which is well defined.
std::uint64_t hashBytes(std::uint64_t hash, const std::uint8_t* data, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 1099511628211ull;
    return hash;
}

// Demuxes and decodes the whole file in one pass. A file that can't be opened fails the test and
// gives empty content; the check is an EXPECT because an ASSERT needs a function that returns
// void.
FileContent readContent(const std::string& path) {
    FileContent content;
    AVFormatContext* format = nullptr;
    EXPECT_GE(avformat_open_input(&format, path.c_str(), nullptr, nullptr), 0) << path;
    if (!format) return content;
    avformat_find_stream_info(format, nullptr);
    const int video = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    int data = -1;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        if (format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_DATA) data = static_cast<int>(i);
    }
    if (data >= 0) {
        char tag[AV_FOURCC_MAX_STRING_SIZE] = {};
        av_fourcc_make_string(tag, format->streams[data]->codecpar->codec_tag);
        content.dataCodecTag = avcodec_get_name(format->streams[data]->codecpar->codec_id);
    }
    const AVCodec* codec = avcodec_find_decoder(format->streams[video]->codecpar->codec_id);
    AVCodecContext* decoder = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(decoder, format->streams[video]->codecpar);
    avcodec_open2(decoder, codec, nullptr);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    // Takes out all frames the decoder has ready, since one packet may give none or several.
    const auto receive = [&] {
        while (avcodec_receive_frame(decoder, frame) == 0) {
            std::uint64_t hash = 1469598103934665603ull;
            // Assumes 8-bit planar 4:2:0, with chroma planes half the size rounded up: a 64 x 48
            // picture has chroma planes of 32 x 24.
            for (int plane = 0; plane < 3; ++plane) {
                const int height = plane == 0 ? frame->height : (frame->height + 1) / 2;
                const int width = plane == 0 ? frame->width : (frame->width + 1) / 2;
                for (int row = 0; row < height; ++row) {
                    // Goes row by row over the visible width, because linesize can include padding
                    // whose bytes are no part of the picture.
                    hash = hashBytes(hash, frame->data[plane] + row * frame->linesize[plane],
                                     static_cast<std::size_t>(width));
                }
            }
            content.frameHashes.push_back(hash);
        }
    };
    // One clock for both containers, whose time bases can differ, so that times compare as
    // integers: a frame at 0.1 s is at 9000.
    const AVRational ninety = {1, 90000};
    while (av_read_frame(format, packet) >= 0) {
        const AVStream* stream = format->streams[packet->stream_index];
        if (packet->stream_index == video) {
            content.videoTimes.push_back(av_rescale_q(packet->pts, stream->time_base, ninety));
            avcodec_send_packet(decoder, packet);
            receive();
        } else if (packet->stream_index == data) {
            content.dataPackets.emplace_back(av_rescale_q(packet->pts, stream->time_base, ninety),
                                             std::vector<std::uint8_t>(packet->data, packet->data + packet->size));
        }
        av_packet_unref(packet);
    }
    // The null packet starts draining: frames the decoder held back for reordering come out now
    // and would otherwise be missing from the hashes.
    avcodec_send_packet(decoder, nullptr);
    receive();
    // Packets come in decode order, which differs from presentation order where there are
    // B-frames; once sorted, entry i is the time of frame i.
    std::sort(content.videoTimes.begin(), content.videoTimes.end());
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&decoder);
    avformat_close_input(&format);
    return content;
}

// A drone's subtitles for the test video's frames: over the sample town, the
// drone turning and the gimbal looking down at 37 degrees.
std::string subtitles(int frames) {
    std::string text;
    for (int i = 0; i < frames; ++i) {
        char fields[400];
        // Frame 3, for example, gets latitude 47.2654178, a drone yaw of 15.0 and a gimbal yaw of
        // 25.0, ten degrees ahead of it. The two altitudes differ by 30 m, the height of the
        // take-off point.
        std::snprintf(fields, sizeof fields,
                      "[focal_len: 24.00] [dzoom_ratio: 1.00] [latitude: %.7f] [longitude: %.7f] "
                      "[rel_alt: 348.780 abs_alt: 378.780] [gb_yaw: %.1f gb_pitch: -37.0 gb_roll: 0.0] "
                      "[drone_yaw: %.1f] [drone_pitch: 2.5] [drone_roll: -1.5]",
                      47.2653878 + i * 1e-5, 11.3961448, i * 5.0 + 10.0, i * 5.0);
        // Blocks count from 1 and each lasts one frame, ending where the next starts: at 10 frames
        // a second block 1 runs from 0 to 0.1 s.
        text += std::to_string(i + 1) + "\n" + overlay::subripTime(i / tooltest::kTestFrameRate) + " --> " +
                overlay::subripTime((i + 1) / tooltest::kTestFrameRate) + "\n<font size=\"28\">FrameCnt: " +
                std::to_string(i + 1) + "\n2026-01-01 10:00:00.000\n" + fields + "</font>\n\n";
    }
    return text;
}

// The KLV step of the item a record field is read from, plus the record's own.
double tolerance(overlay::TelemetryField field) {
    // Must name each field of the record: the round trip asks for the tolerance of all of them,
    // and at() throws on one that is missing.
    static const std::map<overlay::TelemetryField, std::uint32_t> tags = {
        {overlay::kYawField, 5},          {overlay::kPitchField, 6},         {overlay::kRollField, 7},
        {overlay::kLatitudeField, 13},    {overlay::kLongitudeField, 14},    {overlay::kAltitudeField, 15},
        {overlay::kFieldOfViewField, 16}, {overlay::kGimbalYawField, 18},    {overlay::kGimbalPitchField, 19},
        {overlay::kGimbalRollField, 20},  {overlay::kGroundHeightField, 25}};
    const auto& layout = overlay::telemetryLayout()[field];
    const double recordStep = layout.unitsPerStep * layout.fromLibraryUnit;
    return qvar::klv::uasItemStep(*qvar::klv::findUasItemDefinition(tags.at(field))) + recordStep;
}

TEST(DroneMux, RoundTripKeepsFramesRecordsAndTimes) {
    const auto folder = tooltest::scratchFolder();
    const std::string input = (folder / "flight.mp4").string();
    {
        // The inner scope destroys the writer before the tool opens the file. With no KLV written
        // here, the telemetry in the output has to come from the subtitle file.
        overlay::VideoOutput out(input, {64, 48}, {static_cast<int>(tooltest::kTestFrameRate), 1},
                                 overlay::KlvMode::kNone);
        for (int i = 0; i < 8; ++i) out.writeFrame(tooltest::testPicture({64, 48}, i), i / tooltest::kTestFrameRate);
        out.finish();
    }
    tooltest::writeFile(folder / "flight.SRT", subtitles(8));
    const std::string muxed = (folder / "out.ts").string();
    const tooltest::ToolRun run = tooltest::runTool(
        {"--video", input, "--telemetry", (folder / "flight.SRT").string(), "--mux", muxed, "--no-progress"}, folder);
    ASSERT_EQ(run.status, 0) << run.errors;
    EXPECT_NE(run.errors.find("muxed 8 video frames"), std::string::npos) << run.errors;
    EXPECT_NE(run.errors.find("with 8 synchronous KLV packets"), std::string::npos) << run.errors;

    const FileContent before = readContent(input);
    const FileContent after = readContent(muxed);
    // Checked as a count first, since two empty lists would also compare equal.
    ASSERT_EQ(before.frameHashes.size(), 8u);
    EXPECT_EQ(after.frameHashes, before.frameHashes);
    EXPECT_EQ(after.dataCodecTag, "klv");
    ASSERT_EQ(after.dataPackets.size(), 8u);
    for (std::size_t i = 0; i < after.dataPackets.size(); ++i) {
        EXPECT_EQ(after.dataPackets[i].first, after.videoTimes[i]) << i;
        // A synchronous packet's metadata access-unit cell header (5 bytes) comes first.
        const std::vector<std::uint8_t>& bytes = after.dataPackets[i].second;
        // A KLV set starts with its key, whose first byte is 0x06. A packet that starts so has no
        // header left to skip.
        const std::size_t skip = !bytes.empty() && bytes[0] != 0x06 ? 5 : 0;
        ASSERT_GT(bytes.size(), skip);
        const qvar::klv::DecodedItems decoded = qvar::klv::decodeUasDatalinkItems(bytes.data() + skip,
                                                                                  bytes.size() - skip);
        ASSERT_EQ(decoded.status, qvar::klv::DecodeStatus::kOk) << i;
        // These three are not among the record fields compared further down, so their presence is
        // checked here.
        EXPECT_TRUE(decoded.items.number(2).has_value()) << i;
        EXPECT_TRUE(decoded.items.number(23).has_value()) << i;
        EXPECT_TRUE(decoded.items.fullCorners.has_value()) << i;
    }

    // Our own reader gives back the subtitles' records.
    overlay::SubtitleTelemetryOptions options;
    options.frameAspect = 64.0 / 48.0;
    const overlay::SubtitleTelemetry subtitleRecords =
        overlay::parseSubtitleTelemetry(subtitles(8), "flight.SRT", options);
    overlay::VideoInput reader(muxed, nullptr);
    overlay::VideoFrame frame;
    int index = 0;
    // The index moves on after a frame is read, so it ends as the number of frames, and the check
    // after the loop catches a stream that stops early.
    for (; reader.next(frame); ++index) {
        ASSERT_TRUE(frame.telemetry.has_value()) << index;
        const overlay::TelemetryFrame* expected = subtitleRecords.frameAt(index / tooltest::kTestFrameRate);
        ASSERT_NE(expected, nullptr) << index;
        const overlay::TelemetryValues read = overlay::decodeTelemetry(frame.telemetry->record);
        for (std::size_t f = 0; f < overlay::kTelemetryFieldCount; ++f) {
            const auto field = static_cast<overlay::TelemetryField>(f);
            double difference = std::fabs(read[f] - expected->values[f]);
            // Angles are compared round the circle: 359.9 against 0.1 differs by 359.8, which the
            // remainder turns into 0.2. The fields listed here are kept out, as a height wrong by
            // 360 m would otherwise pass as equal.
            if (field != overlay::kLatitudeField && field != overlay::kLongitudeField &&
                field != overlay::kAltitudeField && field != overlay::kGroundHeightField &&
                field != overlay::kFieldOfViewField) {
                difference = std::fabs(std::remainder(difference, 360.0));
            }
            // A NaN on either side fails too, because the comparison is then false.
            EXPECT_LE(difference, tolerance(field)) << "frame " << index << " field " << f;
        }
        EXPECT_EQ(read[overlay::kGroundHeightField], expected->values[overlay::kGroundHeightField]) << index;
    }
    EXPECT_EQ(index, 8);
    EXPECT_EQ(reader.klv().packetsRejected(), 0u);
}

// Muxes the same flight twice, once copied and once with a dataset drawn over it, and compares the
// two outputs packet by packet: drawing may change the pictures but not the telemetry.
TEST(DroneMux, WithADatasetTheAnnotatedVideoCarriesTheSameKlv) {
    const auto folder = tooltest::scratchFolder();
    const std::string input = (folder / "flight.mp4").string();
    {
        overlay::VideoOutput out(input, {64, 48}, {static_cast<int>(tooltest::kTestFrameRate), 1},
                                 overlay::KlvMode::kNone);
        for (int i = 0; i < 6; ++i) out.writeFrame(tooltest::testPicture({64, 48}, i), i / tooltest::kTestFrameRate);
        out.finish();
    }
    tooltest::writeFile(folder / "flight.SRT", subtitles(6));
    const std::string copied = (folder / "copied.ts").string();
    const std::string annotated = (folder / "annotated.ts").string();
    ASSERT_EQ(tooltest::runTool({"--video", input, "--telemetry", (folder / "flight.SRT").string(), "--mux", copied,
                                 "--no-progress"},
                                folder)
                  .status,
              0);
    const tooltest::ToolRun run =
        tooltest::runTool({"--video", input, "--telemetry", (folder / "flight.SRT").string(), "--dataset",
                           tooltest::samplePath("sample.geojson"), "--mux", annotated, "--no-progress"},
                          folder);
    ASSERT_EQ(run.status, 0) << run.errors;
    EXPECT_NE(run.errors.find("6 drawn"), std::string::npos) << run.errors;

    const FileContent plain = readContent(copied);
    const FileContent drawn = readContent(annotated);
    ASSERT_EQ(drawn.frameHashes.size(), 6u);
    ASSERT_EQ(drawn.dataPackets.size(), plain.dataPackets.size());
    for (std::size_t i = 0; i < drawn.frameHashes.size(); ++i) {
        EXPECT_NE(drawn.frameHashes[i], plain.frameHashes[i]) << "frame " << i << " is not annotated";
        EXPECT_EQ(drawn.dataPackets[i].first, drawn.videoTimes[i]) << i;
        EXPECT_EQ(drawn.dataPackets[i].second, plain.dataPackets[i].second) << "packet " << i;
    }
}

// The video has neither KLV nor a subtitle stream, and no telemetry file is named, so the tool has
// no source left and must exit with 2.
TEST(DroneMux, RefusesAVideoWithoutTelemetryAndWritesNothing) {
    const auto folder = tooltest::scratchFolder();
    const std::string input = (folder / "plain.mp4").string();
    {
        overlay::VideoOutput out(input, {64, 48}, {10, 1}, overlay::KlvMode::kNone);
        for (int i = 0; i < 3; ++i) out.writeFrame(tooltest::testPicture({64, 48}, i), i / 10.0);
        out.finish();
    }
    const tooltest::ToolRun run =
        tooltest::runTool({"--video", input, "--mux", (folder / "out.ts").string(), "--no-progress"}, folder);
    EXPECT_EQ(run.status, 2) << run.errors;
    EXPECT_NE(run.errors.find("plain.mp4: has no telemetry to mux"), std::string::npos) << run.errors;
    // The complete listing leaves no room for out.ts, not even an empty or half-written one.
    EXPECT_EQ(tooltest::filesIn(folder), (std::vector<std::string>{"plain.mp4", "tool.stderr", "tool.stdout"}));
}

}  // namespace
