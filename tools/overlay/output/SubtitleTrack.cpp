/*
 * Remuxes one video stream, packet by packet, into an MP4 and interleaves the cues with it as
 * timed text samples. The input is opened and probed first, then the output's two streams are
 * described and its header is written, and only then do packets flow. Smart pointers hold both
 * contexts, so a check that throws partway still releases them.
 */
#include "overlay/output/SubtitleTrack.h"

#include <cmath>
#include <memory>
#include <stdexcept>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mathematics.h>
}

#include "overlay/output/FfmpegHandles.h"

namespace overlay {

using ffmpeg::check;
using ffmpeg::InputCloser;
using ffmpeg::PacketFree;

void writeVideoWithSubtitles(const std::string& input, const std::vector<SubtitleCue>& cues,
                             const std::string& output) {
    AVFormatContext* rawInput = nullptr;
    check(avformat_open_input(&rawInput, input.c_str(), nullptr, nullptr), input, "cannot open");
    std::unique_ptr<AVFormatContext, InputCloser> in(rawInput);
    check(avformat_find_stream_info(in.get(), nullptr), input, "cannot read the streams");
    const int video = av_find_best_stream(in.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    check(video, input, "has no video stream");
    const AVStream* inVideo = in->streams[video];

    AVFormatContext* rawOutput = nullptr;
    check(avformat_alloc_output_context2(&rawOutput, nullptr, "mp4", output.c_str()), output, "cannot be made");
    std::unique_ptr<AVFormatContext, ffmpeg::FileOutputCloser> out(rawOutput);
    AVStream* outVideo = avformat_new_stream(out.get(), nullptr);
    AVStream* outText = avformat_new_stream(out.get(), nullptr);
    if (!outVideo || !outText) throw std::runtime_error(output + ": cannot add a stream");
    check(avcodec_parameters_copy(outVideo->codecpar, inVideo->codecpar), output, "cannot copy the video");
    // The input container's tag may not be valid in an MP4; zero lets the muxer choose one for the
    // codec.
    outVideo->codecpar->codec_tag = 0;
    outVideo->time_base = inVideo->time_base;
    outText->codecpar->codec_type = AVMEDIA_TYPE_SUBTITLE;
    outText->codecpar->codec_id = AV_CODEC_ID_MOV_TEXT;
    outText->time_base = AVRational{1, 1000};
    check(avio_open(&out->pb, output.c_str(), AVIO_FLAG_WRITE), output, "cannot be written");
    check(avformat_write_header(out.get(), nullptr), output, "cannot be written");

    // The video's times are kept as they are (an MP4's edit list may start
    // them after 0); the cues, counted from the first frame, are moved to it.
    const double origin =
        inVideo->start_time != AV_NOPTS_VALUE ? static_cast<double>(inVideo->start_time) * av_q2d(inVideo->time_base)
                                              : 0.0;
    const AVRational rate = inVideo->avg_frame_rate.num > 0 ? inVideo->avg_frame_rate : inVideo->r_frame_rate;
    // One frame's length in the input's ticks: 25 frames a second on a 1/90000 clock give 3600. It
    // is 0 when neither rate is known.
    const std::int64_t frameDuration =
        rate.num > 0 ? av_rescale_q(1, av_inv_q(rate), inVideo->time_base) : 0;
    std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
    std::size_t next = 0;
    // Writes the cues that start by the given time. The position in next outlives the call, so no
    // cue goes out twice; the loop stops at the first later cue, which is why the cues must be in
    // order of start.
    const auto writeCuesUpTo = [&](double seconds) {
        for (; next < cues.size() && cues[next].start <= seconds; ++next) {
            const SubtitleCue& cue = cues[next];
            std::unique_ptr<AVPacket, PacketFree> text(av_packet_alloc());
            const std::size_t length = std::min<std::size_t>(cue.text.size(), 0xFFFF);
            check(av_new_packet(text.get(), static_cast<int>(length + 2)), output, "out of memory");
            // A mov_text sample is a 16-bit big-endian byte count, then the text: 300 bytes give
            // 0x01 and 0x2C. The cut to 65535 bytes above keeps the count within its field.
            text->data[0] = static_cast<std::uint8_t>(length >> 8);
            text->data[1] = static_cast<std::uint8_t>(length & 0xFF);
            std::copy(cue.text.begin(), cue.text.begin() + static_cast<std::ptrdiff_t>(length), text->data + 2);
            // This stream ticks in milliseconds: with an origin of 1.0 s, a cue at 2.5 s gets
            // 3500.
            text->pts = text->dts = std::llround((origin + cue.start) * 1000.0);
            text->duration = std::llround((cue.end - cue.start) * 1000.0);
            text->stream_index = outText->index;
            text->flags |= AV_PKT_FLAG_KEY;
            check(av_interleaved_write_frame(out.get(), text.get()), output, "cannot be written");
        }
    };
    while (av_read_frame(in.get(), packet.get()) >= 0) {
        if (packet->stream_index != video) {
            av_packet_unref(packet.get());
            continue;
        }
        // Without a duration the muxer's edit list would cut the last frame.
        if (packet->duration <= 0) packet->duration = frameDuration;
        // The origin is taken off so that the time compares with the cues' starts: 93600 ticks of
        // 1/90000 with an origin of 1.0 s give 0.04 s. A packet without a decoding time counts as
        // 0.
        const double seconds =
            packet->dts != AV_NOPTS_VALUE ? static_cast<double>(packet->dts) * av_q2d(inVideo->time_base) - origin
                                          : 0.0;
        writeCuesUpTo(seconds);
        // Writing the header may have changed the output stream's time base, so the times go to
        // the one it has now.
        av_packet_rescale_ts(packet.get(), inVideo->time_base, outVideo->time_base);
        packet->stream_index = outVideo->index;
        packet->pos = -1;
        // This takes over the packet's data and leaves the packet blank, ready for the next read.
        check(av_interleaved_write_frame(out.get(), packet.get()), output, "cannot be written");
    }
    // Cues that start after the last video packet's time are still waiting; infinity lets them all
    // out before the trailer.
    writeCuesUpTo(INFINITY);
    check(av_write_trailer(out.get()), output, "cannot be finished");
}

}  // namespace overlay
