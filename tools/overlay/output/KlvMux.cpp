/*
 * Copies the video of a file into an MPEG transport stream without re-encoding and adds one
 * synchronous KLV stream, its packets supplied per frame by a callback. The input is read twice: a
 * first pass collects and sorts the presentation times, and a second copies the packets, slipping
 * in the KLV that is due before each. Frame numbers given to the callback are therefore positions
 * in presentation order, not in file order. videoFrameTimes uses the same first pass, so its
 * entries match those numbers.
 */
#include "overlay/output/KlvMux.h"

#include <algorithm>
#include <memory>
#include <stdexcept>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/mathematics.h>
}

#include "overlay/output/FfmpegHandles.h"

namespace overlay {
namespace {

using ffmpeg::check;
using ffmpeg::InputCloser;
using ffmpeg::OutputCloser;
using ffmpeg::PacketFree;

// The transport stream's own clock.
constexpr AVRational kTimeBase = {1, 90000};
// The metadata access-unit cell header of synchronous KLV: service id,
// sequence number, flags (a whole cell, random access, reserved bits set),
// 16-bit length.
constexpr std::uint8_t kCellFlags = 0xDF;
constexpr std::size_t kCellHeaderSize = 5;

struct OpenedInput {
    std::unique_ptr<AVFormatContext, InputCloser> format;
    int video = -1;
};

OpenedInput openInput(const std::string& input) {
    AVFormatContext* raw = nullptr;
    check(avformat_open_input(&raw, ("file:" + input).c_str(), nullptr, nullptr), input, "cannot be opened");
    // Owned from here on, so that a throw further down still closes the input.
    OpenedInput opened{std::unique_ptr<AVFormatContext, InputCloser>(raw), -1};
    check(avformat_find_stream_info(raw, nullptr), input, "cannot read its streams");
    opened.video = av_find_best_stream(raw, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    check(opened.video, input, "has no video stream");
    for (unsigned i = 0; i < raw->nb_streams; ++i) {
        // Asks the demuxer to drop the other streams; the read loops test the stream index all the
        // same.
        if (static_cast<int>(i) != opened.video) raw->streams[i]->discard = AVDISCARD_ALL;
    }
    return opened;
}

// The video packets' presentation times in the stream's time base, sorted.
std::vector<std::int64_t> presentationTimes(const std::string& input) {
    OpenedInput in = openInput(input);
    std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
    std::vector<std::int64_t> times;
    while (av_read_frame(in.format.get(), packet.get()) >= 0) {
        if (packet->stream_index == in.video) {
            // A packet without a presentation time counts by its decoding time. The copying pass
            // applies the same rule, so both passes see the same times.
            times.push_back(packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts);
        }
        av_packet_unref(packet.get());
    }
    // Packets come in decoding order, which differs from presentation order when frames are
    // reordered.
    std::sort(times.begin(), times.end());
    return times;
}

}  // namespace

std::vector<double> videoFrameTimes(const std::string& input) {
    const std::vector<std::int64_t> times = presentationTimes(input);
    OpenedInput in = openInput(input);
    const AVRational base = in.format->streams[in.video]->time_base;
    std::vector<double> seconds;
    // Seconds count from the earliest frame, so the first entry is 0; an input without video
    // packets gives an empty list.
    for (const std::int64_t time : times) seconds.push_back(static_cast<double>(time - times.front()) * av_q2d(base));
    return seconds;
}

KlvMuxCounts muxKlvStream(const std::string& input, const std::string& staged, const KlvForFrame& klvFor) {
    const std::vector<std::int64_t> times = presentationTimes(input);
    if (times.empty()) throw std::runtime_error(input + ": holds no video frames");
    OpenedInput in = openInput(input);
    const AVStream* inVideo = in.format->streams[in.video];

    AVFormatContext* raw = nullptr;
    check(avformat_alloc_output_context2(&raw, nullptr, "mpegts", nullptr), staged, "cannot be made");
    std::unique_ptr<AVFormatContext, OutputCloser> out(raw);
    AVStream* video = avformat_new_stream(raw, nullptr);
    AVStream* klv = avformat_new_stream(raw, nullptr);
    if (!video || !klv) throw std::runtime_error(staged + ": cannot add a stream");
    check(avcodec_parameters_copy(video->codecpar, inVideo->codecpar), staged, "cannot copy the video stream");
    // The tag belongs to the input's container; 0 lets the muxer choose one that fits its own
    // format.
    video->codecpar->codec_tag = 0;
    video->time_base = kTimeBase;
    video->avg_frame_rate = inVideo->avg_frame_rate;
    klv->codecpar->codec_type = AVMEDIA_TYPE_DATA;
    klv->codecpar->codec_id = AV_CODEC_ID_SMPTE_KLV;
    // Declares the stream synchronous, which is why each packet below begins with a cell header.
    klv->codecpar->profile = FF_PROFILE_KLVA_SYNC;
    klv->time_base = kTimeBase;
    // The file protocol named outright: a path is never taken for a URL.
    check(avio_open(&raw->pb, ("file:" + staged).c_str(), AVIO_FLAG_WRITE), staged, "cannot be written");
    check(avformat_write_header(raw, nullptr), staged, "cannot write the header");

    KlvMuxCounts counts;
    const AVRational base = inVideo->time_base;
    const std::int64_t first = times.front();
    std::uint8_t sequence = 0;
    std::size_t next = 0;  // the next frame, in presentation order, whose KLV is due
    // KLV packets go out in presentation order, each before the first video
    // packet that is shown at or after it, so that their times increase.
    const auto writeKlvUpTo = [&](std::int64_t time) {
        // next only moves forward, so each frame is asked for once. With packets shown at 0, 3, 1,
        // 2, the second one brings out the KLV of 1, 2 and 3, and the last two add none.
        for (; next < times.size() && times[next] <= time; ++next) {
            const double seconds = static_cast<double>(times[next] - first) * av_q2d(base);
            const std::vector<std::uint8_t> bytes = klvFor(next, seconds);
            // A frame may go without metadata; the sequence number then stays put, so the cells
            // written are numbered without a gap, wrapping from 255 to 0.
            if (bytes.empty()) continue;
            // The header's length field has 16 bits, high byte first: 300 bytes are written as 1,
            // 44.
            if (bytes.size() > 0xFFFF) throw std::runtime_error(staged + ": a KLV packet longer than a cell holds");
            std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
            check(av_new_packet(packet.get(), static_cast<int>(bytes.size() + kCellHeaderSize)), staged,
                  "out of memory");
            std::uint8_t* data = packet->data;
            *data++ = 0;  // metadata service id
            *data++ = sequence++;
            *data++ = kCellFlags;
            *data++ = static_cast<std::uint8_t>(bytes.size() >> 8);
            *data++ = static_cast<std::uint8_t>(bytes.size());
            std::copy(bytes.begin(), bytes.end(), data);
            // The stream keeps the input's own times, not shifted to 0 as the callback's seconds
            // are. In a time base of 1/25, time 50 becomes 180000.
            packet->pts = packet->dts = av_rescale_q(times[next], base, kTimeBase);
            packet->stream_index = klv->index;
            check(av_interleaved_write_frame(raw, packet.get()), staged, "cannot write the metadata");
            ++counts.klvPackets;
        }
    };

    std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
    std::int64_t last = first;
    for (;;) {
        const int result = av_read_frame(in.format.get(), packet.get());
        // Only the end of the file ends the copy; any other negative result is an error.
        if (result == AVERROR_EOF) break;
        check(result, input, "cannot be read");
        if (packet->stream_index != in.video) {
            av_packet_unref(packet.get());
            continue;
        }
        const std::int64_t shown = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
        writeKlvUpTo(shown);
        // Takes the maximum because the packet shown last need not be the last one read.
        last = std::max(last, shown + std::max<std::int64_t>(packet->duration, 0));
        av_packet_rescale_ts(packet.get(), base, kTimeBase);
        packet->stream_index = video->index;
        // The byte position in the input means nothing in the output.
        packet->pos = -1;
        // The muxer takes over the packet's data and leaves it blank for the next read, so no
        // unref is needed here.
        check(av_interleaved_write_frame(raw, packet.get()), staged, "cannot write the video");
        ++counts.videoPackets;
    }
    // Brings out KLV still due up to the last frame; does nothing when the loop has already
    // reached that time.
    writeKlvUpTo(times.back());
    // Also flushes the packets held back for interleaving, so it must come before the close.
    check(av_write_trailer(raw), staged, "cannot be finished");
    check(avio_closep(&raw->pb), staged, "cannot be closed");
    // Packets without a duration leave the last frame's out of last; the
    // frame rate gives it.
    const AVRational rate = inVideo->avg_frame_rate;
    counts.seconds = static_cast<double>(last - first) * av_q2d(base);
    if (rate.num > 0 && rate.den > 0) {
        // For 50 frames at 25 per second without durations, the times span 49 / 25 = 1.96 s, while
        // the rate gives 50 / 25 = 2 s; the longer one counts. A rate of 0 means unknown and is
        // not used.
        counts.seconds = std::max(counts.seconds, static_cast<double>(times.size()) * av_q2d(av_inv_q(rate)));
    }
    return counts;
}

}  // namespace overlay
