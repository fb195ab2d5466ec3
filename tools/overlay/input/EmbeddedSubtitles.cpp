/*
 * Turns the text subtitle stream inside a video container into numbered SubRip blocks. The reader
 * opens the container through libavformat, settles on one subtitle stream and on the video start
 * that counts as time zero, then walks the packets once, unpacking each one's text and formatting
 * its time range. The libavformat objects sit in owning handles, so the early returns need no
 * clean-up of their own.
 */
#include "overlay/input/EmbeddedSubtitles.h"

#include <cmath>
#include <cstdio>
#include <memory>

extern "C" {
#include <libavformat/avformat.h>
}

#include "overlay/output/FfmpegHandles.h"

namespace overlay {
namespace {

using ffmpeg::InputCloser;
using ffmpeg::PacketFree;

// Lets through only codecs whose packets carry bare text; packetText does no decoding, so styled
// or bitmap formats must stay out.
bool isTextSubtitle(AVCodecID codec) {
    return codec == AV_CODEC_ID_MOV_TEXT || codec == AV_CODEC_ID_SUBRIP || codec == AV_CODEC_ID_TEXT;
}

// The text of a packet: mov_text starts with its length as two big-endian
// bytes; the others are the text alone.
std::string packetText(const AVPacket& packet, AVCodecID codec) {
    const auto* data = reinterpret_cast<const char*>(packet.data);
    std::size_t size = static_cast<std::size_t>(packet.size);
    if (codec == AV_CODEC_ID_MOV_TEXT) {
        if (size < 2) return {};
        // Bytes 0x01 0x02 give 1 * 256 + 2 = 258. The length is capped at the bytes after the
        // prefix, so one that claims too much cannot read past the packet, and data behind the
        // text is left out.
        const std::size_t length = (static_cast<std::size_t>(packet.data[0]) << 8) | packet.data[1];
        return std::string(data + 2, std::min(length, size - 2));
    }
    std::string text(data, size);
    while (!text.empty() && text.back() == '\0') text.pop_back();
    return text;
}

}  // namespace

std::string subripTime(double seconds) {
    // Rounding to whole milliseconds first lets the carry run through every field: 59.9996 s
    // becomes 60000 ms and prints as 00:01:00,000. Times before the first video frame are negative
    // and become 0.
    long long milliseconds = std::llround(std::max(0.0, seconds) * 1000.0);
    char text[32];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld,%03lld", milliseconds / 3600000, milliseconds / 60000 % 60,
                  milliseconds / 1000 % 60, milliseconds % 1000);
    return text;
}

std::optional<std::string> readEmbeddedSubtitles(const std::string& path) {
    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) return std::nullopt;
    std::unique_ptr<AVFormatContext, InputCloser> format(raw);
    if (avformat_find_stream_info(format.get(), nullptr) < 0) return std::nullopt;
    int subtitle = -1;
    int video = -1;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVCodecParameters* parameters = format->streams[i]->codecpar;
        if (subtitle < 0 && parameters->codec_type == AVMEDIA_TYPE_SUBTITLE && isTextSubtitle(parameters->codec_id)) {
            subtitle = static_cast<int>(i);
        }
        if (video < 0 && parameters->codec_type == AVMEDIA_TYPE_VIDEO) video = static_cast<int>(i);
    }
    if (subtitle < 0) return std::nullopt;
    const AVStream* stream = format->streams[subtitle];
    const AVCodecID codec = stream->codecpar->codec_id;
    double origin = 0.0;
    // Without a video start time the origin stays 0 and the subtitles keep the container's own
    // times.
    if (video >= 0 && format->streams[video]->start_time != AV_NOPTS_VALUE) {
        origin = static_cast<double>(format->streams[video]->start_time) * av_q2d(format->streams[video]->time_base);
    }
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        if (static_cast<int>(i) != subtitle) format->streams[i]->discard = AVDISCARD_ALL;
    }

    std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
    std::string text;
    long number = 0;
    while (av_read_frame(format.get(), packet.get()) >= 0) {
        if (packet->stream_index == subtitle && packet->pts != AV_NOPTS_VALUE) {
            const std::string body = packetText(*packet, codec);
            if (!body.empty()) {
                // With a time base of 1/1000, a pts of 1500 and an origin of 0.5 s, the block
                // starts at 1.0 s.
                const double start = static_cast<double>(packet->pts) * av_q2d(stream->time_base) - origin;
                const double end = start + static_cast<double>(packet->duration) * av_q2d(stream->time_base);
                // The number rises only for packets with text, so the numbering has no gaps. A
                // blank line must end each block, hence one newline less when the text brings its
                // own.
                text += std::to_string(++number) + "\n" + subripTime(start) + " --> " + subripTime(end) + "\n" +
                        body + (body.back() == '\n' ? "\n" : "\n\n");
            }
        }
        // The packet is reused, so its data is released before the next read, for skipped packets
        // too.
        av_packet_unref(packet.get());
    }
    if (number == 0) return std::nullopt;
    return text;
}

}  // namespace overlay
