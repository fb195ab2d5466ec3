#include "overlay/input/VideoInput.h"

#include <chrono>
#include <cmath>
#include <deque>
#include <utility>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include "overlay/input/InputError.h"
#include "overlay/input/LibraryLog.h"
#include "overlay/output/VideoOutput.h"

namespace overlay {
namespace {

// Packets read after a frame was decoded before it is handed out: a muxer
// interleaves a frame's metadata within a packet or two of the frame.
constexpr int kLookaheadPackets = 4;
// A transport stream is a sequence of 188-byte packets; a file that is not
// ends inside one.
constexpr std::int64_t kTransportPacketSize = 188;
// Times of different streams, rounded from their own time bases, count as
// the same within this.
constexpr double kSameTimeSeconds = 1e-4;
constexpr const char* kLiveAnalyzeMicroseconds = "500000";

std::string errorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

struct FormatCloser {
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
struct CodecCloser {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct PacketFree {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct FrameFree {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct ScalerFree {
    void operator()(SwsContext* scaler) const { sws_freeContext(scaler); }
};

bool isNetworkUrl(const std::string& url) {
    const auto scheme = url.find("://");
    return scheme != std::string::npos && url.compare(0, scheme, "file") != 0;
}

}  // namespace

struct VideoInput::State {
    std::string url;
    std::function<bool()> interrupted;
    std::unique_ptr<AVFormatContext, FormatCloser> format;
    std::unique_ptr<AVCodecContext, CodecCloser> decoder;
    std::unique_ptr<AVPacket, PacketFree> packet{av_packet_alloc()};
    std::unique_ptr<AVFrame, FrameFree> decoded{av_frame_alloc()};
    std::unique_ptr<SwsContext, ScalerFree> scaler;
    int videoStream = -1;
    std::vector<int> klvStreams;
    KlvTrack track;
    std::optional<double> lastVideoTime;  // of the video packet read last
    std::vector<KlvPacket> klvSinceFrame;
    struct Pending {
        VideoFrame frame;
        int packetsSince = 0;
    };
    std::deque<Pending> pending;
    bool endOfInput = false;
    bool flushed = false;
    bool live = false;
    bool strict = false;
    std::size_t damaged = 0;
    std::optional<double> firstFrameTime;  // of the first frame handed out
    double decodeSeconds = 0.0;

    static int interruptCallback(void* opaque) {
        auto* state = static_cast<State*>(opaque);
        return state->interrupted && state->interrupted() ? 1 : 0;
    }

    std::optional<double> seconds(std::int64_t timestamp, AVRational base) const {
        if (timestamp == AV_NOPTS_VALUE) return std::nullopt;
        return static_cast<double>(timestamp) * av_q2d(base);
    }

    void convert(VideoFrame& out) {
        const AVFrame& in = *decoded;
        scaler.reset(sws_getCachedContext(scaler.release(), in.width, in.height, static_cast<AVPixelFormat>(in.format),
                                          in.width, in.height, AV_PIX_FMT_BGR24, SWS_BILINEAR, nullptr, nullptr,
                                          nullptr));
        if (!scaler) throw InputError(url, "cannot convert the video's pixel format");
        out.image.create(in.height, in.width, CV_8UC3);
        uint8_t* planes[4] = {out.image.data, nullptr, nullptr, nullptr};
        int strides[4] = {static_cast<int>(out.image.step[0]), 0, 0, 0};
        sws_scale(scaler.get(), in.data, in.linesize, 0, in.height, planes, strides);
        const AVRational base = format->streams[videoStream]->time_base;
        out.time = seconds(in.best_effort_timestamp, base);
        out.position = in.pkt_pos;
    }

    void receiveFrames() {
        for (;;) {
            const int result = avcodec_receive_frame(decoder.get(), decoded.get());
            if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) return;
            if (result < 0) {
                if (strict) throw InputError(url, "the video cannot be decoded: " + errorText(result));
                // A picture the decoder gives up on is lost; the next ones come.
                ++damaged;
                return;
            }
            Pending entry;
            convert(entry.frame);
            av_frame_unref(decoded.get());
            pending.push_back(std::move(entry));
        }
    }

    void sendToDecoder(const AVPacket* video) {
        const int result = avcodec_send_packet(decoder.get(), video);
        if (result < 0 && result != AVERROR_EOF) {
            if (strict || !video) throw InputError(url, "the video cannot be decoded: " + errorText(result));
            // A damaged packet is skipped, as a player conceals it.
            ++damaged;
        }
        receiveFrames();
    }

    // Reads one packet; false at the end of the input.
    bool readPacket() {
        const int result = av_read_frame(format.get(), packet.get());
        if (result == AVERROR_EOF || result == AVERROR_EXIT || (result < 0 && interrupted && interrupted())) {
            return false;
        }
        // A network stream ends by an error: the sender went away or the
        // URL's timeout passed without data.
        if (result < 0 && live) return false;
        if (result < 0) throw InputError(url, "cannot be read: " + errorText(result));
        const AVStream* stream = format->streams[packet->stream_index];
        for (Pending& entry : pending) ++entry.packetsSince;
        if (packet->stream_index == videoStream) {
            if (auto time = seconds(packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts, stream->time_base)) {
                lastVideoTime = time;
            }
            sendToDecoder(packet.get());
        } else {
            const std::optional<double> time = seconds(packet->pts, stream->time_base);
            const std::optional<double> stampOffset =
                track.add(packet->stream_index, time, packet->pos, time ? *time : lastVideoTime.value_or(0.0),
                          packet->data, static_cast<std::size_t>(packet->size));
            // Every KLV stream goes along, each as it came.
            int ordinal = 0;
            while (ordinal < static_cast<int>(klvStreams.size()) && klvStreams[ordinal] != packet->stream_index) {
                ++ordinal;
            }
            klvSinceFrame.push_back(KlvPacket{std::vector<std::uint8_t>(packet->data, packet->data + packet->size),
                                              time, packet->pos, ordinal, stampOffset});
        }
        av_packet_unref(packet.get());
        return true;
    }

    void checkComplete() {
        // The demuxer drops a transport stream's last, partial packet without a
        // word; a file cut short must not pass for a shorter video.
        if (live || !format->pb || std::string(format->iformat->name) != "mpegts") return;
        const std::int64_t size = avio_size(format->pb);
        if (size > 0 && size % kTransportPacketSize != 0) {
            throw InputError(url, "the file ends inside a transport stream packet: it is truncated");
        }
    }
};

VideoInput::VideoInput(const std::string& url, std::function<bool()> interrupted, bool strict)
    : state_(std::make_unique<State>()) {
    quietLibraries();
    LibraryLog::install();
    State& s = *state_;
    s.strict = strict;
    s.url = url;
    s.interrupted = std::move(interrupted);
    s.live = isNetworkUrl(url);
    AVFormatContext* context = avformat_alloc_context();
    context->interrupt_callback.callback = &State::interruptCallback;
    context->interrupt_callback.opaque = state_.get();
    AVDictionary* options = nullptr;
    if (s.live) {
        avformat_network_init();
        // A live picture starts within half a second, not after the five
        // seconds FFmpeg would take to study the stream; a receive buffer
        // that overflows loses packets instead of ending the stream.
        av_dict_set(&options, "analyzeduration", kLiveAnalyzeMicroseconds, 0);
        av_dict_set(&options, "overrun_nonfatal", "1", 0);
    }
    int result = avformat_open_input(&context, url.c_str(), nullptr, &options);
    av_dict_free(&options);
    if (result < 0) throw InputError(url, "cannot be opened as a video: " + errorText(result));
    s.format.reset(context);
    result = avformat_find_stream_info(context, nullptr);
    if (result < 0) throw InputError(url, "holds no readable streams: " + errorText(result));

    const AVCodec* codec = nullptr;
    s.videoStream = av_find_best_stream(context, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (s.videoStream < 0 || !codec) throw InputError(url, "holds no video stream this build can decode");
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        AVStream* stream = context->streams[i];
        const bool klv = stream->codecpar->codec_type == AVMEDIA_TYPE_DATA &&
                         stream->codecpar->codec_id == AV_CODEC_ID_SMPTE_KLV;
        if (klv) {
            s.klvStreams.push_back(static_cast<int>(i));
        } else if (static_cast<int>(i) != s.videoStream) {
            stream->discard = AVDISCARD_ALL;
        }
    }
    s.decoder.reset(avcodec_alloc_context3(codec));
    avcodec_parameters_to_context(s.decoder.get(), context->streams[s.videoStream]->codecpar);
    s.decoder->thread_count = 0;
    result = avcodec_open2(s.decoder.get(), codec, nullptr);
    if (result < 0) throw InputError(url, "the video decoder cannot be opened: " + errorText(result));
}

VideoInput::~VideoInput() = default;

bool VideoInput::next(VideoFrame& frame) {
    State& s = *state_;
    const auto start = std::chrono::steady_clock::now();
    while (s.pending.empty() || (s.pending.front().packetsSince < kLookaheadPackets && !s.endOfInput)) {
        if (s.endOfInput) {
            if (s.flushed) break;
            s.flushed = true;
            s.sendToDecoder(nullptr);
            continue;
        }
        if (!s.readPacket()) {
            s.endOfInput = true;
            if (!(s.interrupted && s.interrupted())) s.checkComplete();
        }
    }
    s.decodeSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (s.pending.empty()) return false;
    frame = std::move(s.pending.front().frame);
    s.pending.pop_front();
    if (!s.firstFrameTime) s.firstFrameTime = frame.time;
    frame.telemetry = s.track.telemetryFor(frame.time, frame.position, s.firstFrameTime);
    frame.klv.clear();
    // The packets due by this frame leave in reading order: up to the first
    // one not yet due.
    auto due = s.klvSinceFrame.begin();
    for (; due != s.klvSinceFrame.end(); ++due) {
        const bool byTime = due->time && frame.time;
        const bool byStamp = !byTime && due->stampOffset && frame.time && s.firstFrameTime;
        const bool byPosition = !byTime && !byStamp && due->position >= 0 && frame.position >= 0;
        if ((byTime && *due->time > *frame.time + kSameTimeSeconds) ||
            (byStamp && *s.firstFrameTime + *due->stampOffset > *frame.time + kSameTimeSeconds) ||
            (byPosition && due->position > frame.position)) {
            break;
        }
    }
    frame.klv.assign(std::make_move_iterator(s.klvSinceFrame.begin()), std::make_move_iterator(due));
    s.klvSinceFrame.erase(s.klvSinceFrame.begin(), due);
    return true;
}

cv::Size VideoInput::size() const {
    const AVCodecParameters* parameters = state_->format->streams[state_->videoStream]->codecpar;
    return {parameters->width, parameters->height};
}

std::pair<int, int> VideoInput::frameRate() const {
    const AVStream* stream = state_->format->streams[state_->videoStream];
    AVRational rate = stream->avg_frame_rate;
    if (rate.num <= 0 || rate.den <= 0) rate = stream->r_frame_rate;
    if (rate.num <= 0 || rate.den <= 0) return {0, 1};
    return {rate.num, rate.den};
}

std::size_t VideoInput::expectedFrames() const {
    if (state_->live) return 0;
    const AVStream* stream = state_->format->streams[state_->videoStream];
    if (stream->nb_frames > 0) return static_cast<std::size_t>(stream->nb_frames);
    // A transport stream states no count: its video packets are counted
    // without decoding them, in a second look at the file.
    AVFormatContext* context = nullptr;
    if (avformat_open_input(&context, state_->url.c_str(), nullptr, nullptr) < 0) return 0;
    std::unique_ptr<AVFormatContext, FormatCloser> counting(context);
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        if (static_cast<int>(i) != state_->videoStream) context->streams[i]->discard = AVDISCARD_ALL;
    }
    std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
    std::size_t count = 0;
    while (av_read_frame(context, packet.get()) >= 0) {
        if (packet->stream_index == state_->videoStream) ++count;
        av_packet_unref(packet.get());
    }
    return count;
}

bool VideoInput::live() const { return state_->live; }

bool VideoInput::ended() const { return state_->endOfInput; }

bool VideoInput::hasKlvStreams() const { return !state_->klvStreams.empty(); }

std::size_t VideoInput::klvStreams() const { return state_->klvStreams.size(); }

std::size_t VideoInput::damagedPackets() const { return state_->damaged; }

const KlvTrack& VideoInput::klv() const { return state_->track; }

double VideoInput::decodeSeconds() const { return state_->decodeSeconds; }

}  // namespace overlay
