#include "overlay/input/VideoInput.h"

#include <chrono>
#include <cmath>
#include <deque>
#include <thread>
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
// Bytes a live stream is studied for at most before its first frame: a few
// pictures of a high-rate feed, a single one of a slow one. FFmpeg's default
// (5 MB) holds the first picture of a 1 frame per second feed back by
// seconds.
constexpr const char* kLiveProbeBytes = "262144";
// A probed frame rate above this is no rate but a guess from the stream's
// time base (a probe too short to see two frames of a slow feed).
constexpr double kMostFramesPerSecond = 240.0;
// Packets a live stream is read ahead at most, when its probe left the frame
// rate unknown, to take it from its first two video packets.
constexpr int kRatePackets = 256;
// Packets a network transport stream is read for at most before its decoder
// has found the picture's size and format in it (a keyframe's parameter sets).
constexpr int kFirstPicturePackets = 4096;
// The largest transport stream packet (a PES) taken whole: far above any
// picture's size.
constexpr const char* kLargestPacketBytes = "268435456";
// The kernel's receive buffer asked for a UDP stream (the URL may name its
// own): a few seconds of a high-rate feed, so that a datagram arriving while
// the reader is busy waits rather than being dropped.
constexpr const char* kUdpReceiveBufferBytes = "8388608";
// How long a paced read sleeps at most before it looks for an interrupt.
constexpr std::chrono::milliseconds kPaceSlice(20);
// The stream's clock breaks (two recordings joined, a sender restarted, a
// flipped bit) where a video packet's decoding time goes backwards or jumps
// ahead by more than this many frame durations (at least kSmallestJump), or
// a timed KLV packet lies further than kKlvWindow from the video.
constexpr double kJumpFrames = 5.0;
constexpr double kSmallestJumpSeconds = 0.5;
constexpr double kKlvWindowSeconds = 2.0;
// Video packets a KLV packet beyond the window waits for a break before it
// goes on as it is.
constexpr int kDeferredVideoPackets = 8;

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

bool isUdpUrl(const std::string& url) { return url.compare(0, 6, "udp://") == 0; }

// Whether a stream of the container is a video this build can decode, known
// from the container's own tables alone.
bool hasDecodableVideo(const AVFormatContext& context) {
    for (unsigned i = 0; i < context.nb_streams; ++i) {
        const AVCodecParameters& parameters = *context.streams[i]->codecpar;
        if (parameters.codec_type == AVMEDIA_TYPE_VIDEO && parameters.codec_id != AV_CODEC_ID_NONE &&
            avcodec_find_decoder(parameters.codec_id)) {
            return true;
        }
    }
    return false;
}

std::optional<AVRational> plausibleRate(AVRational rate) {
    if (rate.num <= 0 || rate.den <= 0 || av_q2d(rate) > kMostFramesPerSecond) return std::nullopt;
    return rate;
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
    // The clock as read: every time read since the last break is moved by
    // clockOffset (seconds), so that the clock goes on one frame duration
    // after the last video packet before the break.
    double frameDuration = 0.04;
    double clockOffset = 0.0;
    std::optional<double> lastDecodeTime;     // of the video packet read last, moved
    std::optional<double> earlierDecodeTime;  // of the one before it
    std::size_t clockBreaks = 0;
    using PacketPointer = std::unique_ptr<AVPacket, PacketFree>;
    struct Deferred {
        PacketPointer packet;
        int videoPackets;  // read since it was deferred
    };
    std::deque<Deferred> deferredKlv;
    std::vector<KlvPacket> klvSinceFrame;
    struct Pending {
        VideoFrame frame;
        int packetsSince = 0;
    };
    std::deque<Pending> pending;
    // Packets read ahead at the opening (to learn the frame rate), read
    // before any further one.
    std::deque<PacketPointer> readAhead;
    // The frame rate taken from the first video packets, when the probe
    // gave none.
    std::optional<AVRational> learnedRate;
    bool endOfInput = false;
    bool flushed = false;
    bool live = false;
    bool paced = false;
    bool strict = false;
    // Paced reading: the wall-clock moment the first video packet was read
    // and its decoding time (seconds, as moved).
    std::optional<std::chrono::steady_clock::time_point> paceStart;
    double paceFirstTime = 0.0;
    // The latest time (as moved) read of each KLV stream, by stream index.
    std::vector<std::optional<double>> latestKlvTime;
    std::size_t messagesAtOpening = 0;  // FFmpeg's messages before the input was opened
    std::size_t damaged = 0;
    std::optional<double> firstFrameTime;  // of the first frame handed out
    double decodeSeconds = 0.0;
    // The decoding time (the stream's time base, as read) of the first video
    // packet read.
    std::optional<std::int64_t> firstVideoDecodeTime;
    std::size_t videoPacketsSent = 0;
    std::size_t picturesDecoded = 0;  // by the main decoder
    // The first picture, handed out before the main decoder gave it: its
    // presentation time stamp (the stream's time base) and packet position,
    // by which the main decoder's copy is known.
    struct EarlyPicture {
        std::int64_t pts;
        std::int64_t position;
    };
    std::optional<EarlyPicture> early;

    static int interruptCallback(void* opaque) {
        auto* state = static_cast<State*>(opaque);
        return state->interrupted && state->interrupted() ? 1 : 0;
    }

    std::optional<double> seconds(std::int64_t timestamp, AVRational base) const {
        if (timestamp == AV_NOPTS_VALUE) return std::nullopt;
        return static_cast<double>(timestamp) * av_q2d(base);
    }

    void convert(const AVFrame& in, VideoFrame& out) {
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
            ++picturesDecoded;
            if (early) {
                // The decoder's own copy of the picture handed out early is
                // dropped; a later picture first means the decoder lost it,
                // and the early copy stood in for it.
                const bool same = decoded->pts == early->pts && decoded->pkt_pos == early->position;
                const bool later = decoded->pts != AV_NOPTS_VALUE && early->pts != AV_NOPTS_VALUE &&
                                   decoded->pts > early->pts;
                if (same || later) early.reset();
                if (same) {
                    av_frame_unref(decoded.get());
                    continue;
                }
            }
            Pending entry;
            convert(*decoded, entry.frame);
            av_frame_unref(decoded.get());
            pending.push_back(std::move(entry));
        }
    }

    // A live H.264 stream's first picture, when the stream opens with an IDR
    // picture: nothing is shown before an IDR picture, yet a decoder whose
    // stream reorders holds it until as many later pictures as the stream
    // may reorder have been decoded (two more frame intervals; seconds at a
    // frame per second). A decoder of its own decodes it alone and hands it
    // on at once; the main decoder's copy of it is dropped when it comes.
    void decodeFirstPictureAlone(const AVPacket& video) {
        const AVCodecParameters& parameters = *format->streams[videoStream]->codecpar;
        const AVCodec* codec = avcodec_find_decoder(parameters.codec_id);
        std::unique_ptr<AVCodecContext, CodecCloser> alone(avcodec_alloc_context3(codec));
        if (!codec || !alone || avcodec_parameters_to_context(alone.get(), &parameters) < 0) return;
        alone->thread_count = 0;
        alone->thread_type = FF_THREAD_SLICE;
        if (avcodec_open2(alone.get(), codec, nullptr) < 0) return;
        if (avcodec_send_packet(alone.get(), &video) < 0 || avcodec_send_packet(alone.get(), nullptr) < 0) return;
        std::unique_ptr<AVFrame, FrameFree> picture(av_frame_alloc());
        if (!picture || avcodec_receive_frame(alone.get(), picture.get()) < 0) return;
        Pending entry;
        convert(*picture, entry.frame);
        early = EarlyPicture{picture->pts, picture->pkt_pos};
        pending.push_back(std::move(entry));
    }

    void sendToDecoder(const AVPacket* video) {
        sendAndReceive(video);
        // Strict: a picture the decoder reports damaged is as bad as a
        // refused one. The decoder's threads report when they get to it, so
        // every message since the input was opened counts.
        if (strict && LibraryLog::count() != messagesAtOpening) {
            throw InputError(url, "the video cannot be decoded: " + LibraryLog::last());
        }
    }

    void sendAndReceive(const AVPacket* video) {
        const bool firstVideoPacket = video && videoPacketsSent++ == 0;
        const int result = avcodec_send_packet(decoder.get(), video);
        if (result < 0 && result != AVERROR_EOF) {
            if (strict) throw InputError(url, "the video cannot be decoded: " + errorText(result));
            // A damaged packet is skipped, as a player conceals it.
            ++damaged;
        }
        receiveFrames();
        // Only the stream's very first packet: pictures the decoder recovered
        // from packets before an IDR picture would be shown before it.
        if (firstVideoPacket && result >= 0 && live && picturesDecoded == 0 && decoder->has_b_frames > 0 &&
            decoder->codec_id == AV_CODEC_ID_H264 && opensWithIdrPicture(*video)) {
            decodeFirstPictureAlone(*video);
        }
    }

    // Whether the packet's first picture slice is an IDR picture's (H.264,
    // start codes or, with an avcC header, length prefixes).
    bool opensWithIdrPicture(const AVPacket& video) const {
        constexpr int kIdrSlice = 5;
        constexpr int kFirstSlice = 1;
        const auto isSlice = [](int type) { return type >= kFirstSlice && type <= kIdrSlice; };
        const std::uint8_t* data = video.data;
        const std::size_t size = video.size > 0 ? static_cast<std::size_t>(video.size) : 0;
        const AVCodecParameters& parameters = *format->streams[videoStream]->codecpar;
        if (parameters.extradata_size > 4 && parameters.extradata[0] == 1) {
            const std::size_t lengthSize = static_cast<std::size_t>(parameters.extradata[4] & 3) + 1;
            for (std::size_t at = 0; at + lengthSize < size;) {
                std::size_t length = 0;
                for (std::size_t i = 0; i < lengthSize; ++i) length = (length << 8) | data[at + i];
                const int type = data[at + lengthSize] & 0x1F;
                if (isSlice(type)) return type == kIdrSlice;
                at += lengthSize + length;
            }
            return false;
        }
        for (std::size_t at = 0; at + 3 < size; ++at) {
            if (data[at] != 0 || data[at + 1] != 0 || data[at + 2] != 1) continue;
            const int type = data[at + 3] & 0x1F;
            if (isSlice(type)) return type == kIdrSlice;
            at += 2;
        }
        return false;
    }

    // Reads one packet; false at the end of the input.
    bool readPacket() {
        int result = 0;
        if (!readAhead.empty()) {
            av_packet_move_ref(packet.get(), readAhead.front().get());
            readAhead.pop_front();
        } else {
            result = av_read_frame(format.get(), packet.get());
        }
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
            if (!firstVideoDecodeTime) {
                const std::int64_t own = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
                if (own != AV_NOPTS_VALUE) firstVideoDecodeTime = own;
            }
            keepVideoClock(*stream);
            if (paced) pace();
            if (auto time = seconds(packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts, stream->time_base)) {
                lastVideoTime = time;
            }
            sendToDecoder(packet.get());
            releaseDeferredKlv(false);
        } else if (fitsClock(*packet, *stream)) {
            shift(*packet, *stream);
            takeKlv(*packet, *stream);
        } else {
            // A KLV time far from the video's: from beyond a break in the
            // clock that the video has not reached yet (a muxer writes
            // metadata somewhat ahead), or damaged. It waits for the video.
            deferredKlv.push_back(Deferred{PacketPointer(av_packet_clone(packet.get())), 0});
        }
        av_packet_unref(packet.get());
        return true;
    }

    // Waits until the video packet just read is due on the wall clock, its
    // decoding time counted from the first one's.
    void pace() {
        if (!lastDecodeTime) return;
        const auto now = std::chrono::steady_clock::now();
        if (!paceStart) {
            paceStart = now;
            paceFirstTime = *lastDecodeTime;
            return;
        }
        const auto due = *paceStart + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                          std::chrono::duration<double>(*lastDecodeTime - paceFirstTime));
        while (std::chrono::steady_clock::now() < due) {
            if (interrupted && interrupted()) return;
            std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
                due - std::chrono::steady_clock::now(), kPaceSlice));
        }
    }

    // Whether the frame at the front may be handed out now. A file's waits a
    // few packets; a live stream's only until nothing due by it can still
    // come: there is no KLV, or every KLV stream has reached its time, or a
    // later video packet has been read (a muxer interleaves the streams by
    // time, and in file order a packet behind a later frame is not due by
    // this one).
    bool frontReady() const {
        const Pending& front = pending.front();
        if (endOfInput || front.packetsSince >= kLookaheadPackets) return true;
        if (!live) return false;
        if (klvStreams.empty()) return true;
        const std::optional<double>& time = front.frame.time;
        if (!time) return false;
        if (lastDecodeTime && *lastDecodeTime > *time + kSameTimeSeconds) return true;
        for (int stream : klvStreams) {
            const std::optional<double>& latest = latestKlvTime[static_cast<std::size_t>(stream)];
            if (!latest || *latest < *time - kSameTimeSeconds) return false;
        }
        return true;
    }

    void takeKlv(const AVPacket& klv, const AVStream& stream) {
        const std::optional<double> time = seconds(klv.pts, stream.time_base);
        if (time) {
            std::optional<double>& latest = latestKlvTime[static_cast<std::size_t>(klv.stream_index)];
            if (!latest || *time > *latest) latest = time;
        }
        const std::optional<double> stampOffset =
            track.add(klv.stream_index, time, klv.pos, time ? *time : lastVideoTime.value_or(0.0), klv.data,
                      static_cast<std::size_t>(klv.size));
        // Every KLV stream goes along, each as it came.
        int ordinal = 0;
        while (ordinal < static_cast<int>(klvStreams.size()) && klvStreams[ordinal] != klv.stream_index) ++ordinal;
        klvSinceFrame.push_back(
            KlvPacket{std::vector<std::uint8_t>(klv.data, klv.data + klv.size), time, klv.pos, ordinal, stampOffset});
    }

    double jumpSeconds() const { return std::max(kJumpFrames * frameDuration, kSmallestJumpSeconds); }

    // Whether a KLV packet's time, moved onto the clock as read, lies near
    // the video's (or it has none, or no video came yet).
    bool fitsClock(const AVPacket& klv, const AVStream& stream) const {
        const std::optional<double> raw = seconds(klv.pts, stream.time_base);
        if (!raw || !lastDecodeTime) return true;
        return std::fabs(*raw + clockOffset - *lastDecodeTime) <= std::max(jumpSeconds(), kKlvWindowSeconds);
    }

    // The waiting KLV packets that now fit the clock (after a break of the
    // video's) go on; so do those that waited long enough (their times are
    // damaged), and at the end all.
    void releaseDeferredKlv(bool all) {
        for (auto it = deferredKlv.begin(); it != deferredKlv.end();) {
            const AVStream& stream = *format->streams[it->packet->stream_index];
            ++it->videoPackets;
            if (all || fitsClock(*it->packet, stream) || it->videoPackets > kDeferredVideoPackets) {
                shift(*it->packet, stream);
                takeKlv(*it->packet, stream);
                it = deferredKlv.erase(it);
            } else {
                ++it;
            }
        }
    }

    void shift(AVPacket& moved, const AVStream& stream) const {
        if (clockOffset == 0.0) return;
        const std::int64_t ticks = std::llround(clockOffset / av_q2d(stream.time_base));
        if (moved.pts != AV_NOPTS_VALUE) moved.pts += ticks;
        if (moved.dts != AV_NOPTS_VALUE) moved.dts += ticks;
    }

    // Moves the video packet's times onto the clock as read, first finding a
    // break in it; true at a break.
    bool keepVideoClock(const AVStream& stream) {
        const std::int64_t own = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
        const std::optional<double> raw = seconds(own, stream.time_base);
        if (!raw) return false;
        bool broke = false;
        if (lastDecodeTime) {
            const double moved = *raw + clockOffset;
            // Back behind the packet before, but after the one before that:
            // the packet before carried a damaged time, the clock holds.
            const bool pastOutlier = moved <= *lastDecodeTime && earlierDecodeTime && moved > *earlierDecodeTime;
            if (!pastOutlier && (moved <= *lastDecodeTime || moved > *lastDecodeTime + jumpSeconds())) {
                clockOffset = *lastDecodeTime + frameDuration - *raw;
                ++clockBreaks;
                broke = true;
            }
        }
        earlierDecodeTime = lastDecodeTime;
        lastDecodeTime = *raw + clockOffset;
        shift(*packet, stream);
        return broke;
    }

    // The stream's frame rate as probed, none when the probe gave none or
    // only a guess.
    std::optional<AVRational> probedRate() const {
        const AVStream* video = format->streams[videoStream];
        AVRational rate = video->avg_frame_rate;
        if (rate.num <= 0 || rate.den <= 0) rate = video->r_frame_rate;
        return plausibleRate(rate);
    }

    // A network stream not studied beforehand: its packets are read and
    // decoded (the pictures kept, as any later ones) until the decoder knows
    // the picture's size and pixel format, which its first keyframe gives.
    // The stream's own timing (an H.264 stream's VUI) gives the frame rate
    // then, where it states one. Throws InputError when the stream ends first.
    void decodeUntilPictureKnown() {
        const auto known = [this] {
            return decoder->width > 0 && decoder->height > 0 && decoder->pix_fmt != AV_PIX_FMT_NONE;
        };
        for (int read = 0; !known(); ++read) {
            if (read == kFirstPicturePackets || !readPacket()) {
                throw InputError(url, "holds no video stream this build can decode");
            }
            if (!learnedRate && decoder->width > 0) {
                learnedRate = plausibleRate(decoder->framerate);
                if (learnedRate) frameDuration = av_q2d(av_inv_q(*learnedRate));
            }
        }
        AVCodecParameters& parameters = *format->streams[videoStream]->codecpar;
        parameters.width = decoder->width;
        parameters.height = decoder->height;
        parameters.format = decoder->pix_fmt;
    }

    // A live stream whose short probe saw too few frames for their rate: it
    // is taken from the decoding times of the first two video packets, those
    // not read yet read ahead now (and handed on before any other). A packet
    // decoded already to learn the picture's size counts: at a frame per
    // second each packet read ahead holds the first picture back by a second.
    void learnFrameRate() {
        std::optional<std::int64_t> first = firstVideoDecodeTime;
        const AVStream* video = format->streams[videoStream];
        for (int read = 0; read < kRatePackets; ++read) {
            PacketPointer ahead(av_packet_alloc());
            if (av_read_frame(format.get(), ahead.get()) < 0) return;
            const bool isVideo = ahead->stream_index == videoStream;
            const std::int64_t own = ahead->dts != AV_NOPTS_VALUE ? ahead->dts : ahead->pts;
            readAhead.push_back(std::move(ahead));
            if (!isVideo || own == AV_NOPTS_VALUE) continue;
            if (!first) {
                first = own;
                continue;
            }
            if (own <= *first) return;
            AVRational rate{0, 1};
            av_reduce(&rate.num, &rate.den, video->time_base.den, (own - *first) * video->time_base.num, INT32_MAX);
            if (rate.num > 0 && av_q2d(rate) <= kMostFramesPerSecond) learnedRate = rate;
            return;
        }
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

VideoInput::VideoInput(const std::string& url, std::function<bool()> interrupted, bool strict, bool paced)
    : state_(std::make_unique<State>()) {
    quietLibraries();
    LibraryLog::install();
    State& s = *state_;
    s.strict = strict;
    s.messagesAtOpening = LibraryLog::count();
    s.url = url;
    s.interrupted = std::move(interrupted);
    // A stream comes at its own pace already.
    s.paced = paced && !isNetworkUrl(url);
    s.live = s.paced || isNetworkUrl(url);
    AVFormatContext* context = avformat_alloc_context();
    context->interrupt_callback.callback = &State::interruptCallback;
    context->interrupt_callback.opaque = state_.get();
    AVDictionary* options = nullptr;
    if (s.live) {
        if (!s.paced) avformat_network_init();
        // A live picture starts within half a second, not after the five
        // seconds FFmpeg would take to study the stream; a receive buffer
        // that overflows loses packets instead of ending the stream.
        av_dict_set(&options, "analyzeduration", kLiveAnalyzeMicroseconds, 0);
        av_dict_set(&options, "probesize", kLiveProbeBytes, 0);
        if (!s.paced) av_dict_set(&options, "overrun_nonfatal", "1", 0);
        if (isUdpUrl(url)) av_dict_set(&options, "buffer_size", kUdpReceiveBufferBytes, 0);
        // A transport stream's packet is its whole PES, however large the
        // picture (not cut into pieces of FFmpeg's 200 KB).
        if (!s.paced) av_dict_set(&options, "max_packet_size", kLargestPacketBytes, 0);
    }
    int result = avformat_open_input(&context, url.c_str(), nullptr, &options);
    av_dict_free(&options);
    if (result < 0) throw InputError(url, "cannot be opened as a video: " + errorText(result));
    s.format.reset(context);
    // A transport stream arriving over the network names its streams and
    // their codecs in its own tables, and its decoder finds the rest in the
    // first keyframe. Studying it beforehand would hold the first picture
    // back by the whole probe (for a container without a header, FFmpeg
    // reads to the probe's limit), and deliver the probed packets in a burst.
    const bool studiedByDecoding = isNetworkUrl(url) && std::string(context->iformat->name) == "mpegts" &&
                                   (context->ctx_flags & AVFMTCTX_NOHEADER) && hasDecodableVideo(*context);
    if (!studiedByDecoding) {
        result = avformat_find_stream_info(context, nullptr);
        if (result < 0) throw InputError(url, "holds no readable streams: " + errorText(result));
    } else {
        // Each of its packets (a PES) holds one whole picture, handed on as it
        // completes: a parser would hold it until the next picture's data
        // shows where it ends, a whole frame interval later (seconds for a
        // slow feed).
        context->flags |= AVFMT_FLAG_NOPARSE | AVFMT_FLAG_NOFILLIN;
    }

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
    if (s.live && !studiedByDecoding && !s.probedRate()) s.learnFrameRate();
    if (const std::optional<AVRational> rate = s.learnedRate ? s.learnedRate : s.probedRate()) {
        s.frameDuration = av_q2d(av_inv_q(*rate));
    }
    s.decoder.reset(avcodec_alloc_context3(codec));
    avcodec_parameters_to_context(s.decoder.get(), context->streams[s.videoStream]->codecpar);
    s.decoder->thread_count = 0;
    // Frame threads hold threads - 1 frames each; slice threads none, which a
    // live picture needs. A file reads faster with frame threads.
    if (s.live) s.decoder->thread_type = FF_THREAD_SLICE;
    s.latestKlvTime.resize(context->nb_streams);
    result = avcodec_open2(s.decoder.get(), codec, nullptr);
    if (result < 0) throw InputError(url, "the video decoder cannot be opened: " + errorText(result));
    if (studiedByDecoding) {
        s.decodeUntilPictureKnown();
        if (!s.learnedRate) s.learnFrameRate();
        if (s.learnedRate) s.frameDuration = av_q2d(av_inv_q(*s.learnedRate));
    }
}

VideoInput::~VideoInput() = default;

bool VideoInput::next(VideoFrame& frame) {
    State& s = *state_;
    const auto start = std::chrono::steady_clock::now();
    while (s.pending.empty() || !s.frontReady()) {
        if (s.endOfInput) {
            if (s.flushed) break;
            s.flushed = true;
            s.sendToDecoder(nullptr);
            continue;
        }
        if (!s.readPacket()) {
            s.releaseDeferredKlv(true);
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
    const std::optional<AVRational> rate = state_->learnedRate ? state_->learnedRate : state_->probedRate();
    if (!rate) return {0, 1};
    return {rate->num, rate->den};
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

bool VideoInput::isNetworkStream(const std::string& url) { return isNetworkUrl(url); }

bool VideoInput::stillImage() const {
    const std::string name = state_->format->iformat->name;
    const std::string pipe = "_pipe";
    return name == "image2" ||
           (name.size() > pipe.size() && name.compare(name.size() - pipe.size(), pipe.size(), pipe) == 0);
}

bool VideoInput::ended() const { return state_->endOfInput; }

bool VideoInput::hasKlvStreams() const { return !state_->klvStreams.empty(); }

std::size_t VideoInput::klvStreams() const { return state_->klvStreams.size(); }

std::size_t VideoInput::damagedPackets() const { return state_->damaged; }

std::size_t VideoInput::clockBreaks() const { return state_->clockBreaks; }

const KlvTrack& VideoInput::klv() const { return state_->track; }

double VideoInput::decodeSeconds() const { return state_->decodeSeconds; }

}  // namespace overlay
