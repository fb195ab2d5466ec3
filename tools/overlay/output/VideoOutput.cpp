#include "overlay/output/VideoOutput.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <condition_variable>
#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "overlay/output/OutputCommit.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace overlay {
namespace {

// The encoder's settings; bench/overlay-vs-transcode.sh runs the plain
// transcode with the same ones.
constexpr const char* kEncoder = "libx264";
constexpr const char* kPreset = "veryfast";
constexpr const char* kRateFactor = "23";
// Every stream's clock: the transport stream's own 90 kHz.
constexpr AVRational kTimeBase = {1, 90000};
// The metadata access-unit cell header of synchronous KLV: service id,
// sequence number, flags (a whole cell, random access, reserved bits set),
// 16-bit length.
constexpr std::uint8_t kCellFlags = 0xDF;
constexpr std::size_t kCellHeaderSize = 5;
constexpr std::uint8_t kPrivateStream1 = 0xBD;
// Pictures a live output's encoder thread has been given and not yet
// encoded, at most: the one it encodes and the one drawn meanwhile.
constexpr std::size_t kLivePicturesInFlight = 2;

std::string errorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

std::string lowerExtension(const std::string& path) {
    std::string extension = std::filesystem::path(path).extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension;
}

void check(int result, const std::string& path, const char* what) {
    if (result < 0) throw std::runtime_error(path + ": " + what + ": " + errorText(result));
}

// The run's own file under its staged name, made here so that the name is
// taken by this run alone (never an earlier file, never through a link).
void claim(const std::string& staged, const std::string& path) {
    int descriptor;
    do {
        descriptor = ::open(staged.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    } while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0) throw std::runtime_error(path + ": cannot be written: " + std::strerror(errno));
    ::close(descriptor);
}

}  // namespace

struct VideoOutput::State {
    std::string temporary;
    AVFormatContext* format = nullptr;
    AVCodecContext* encoder = nullptr;
    AVStream* video = nullptr;
    std::vector<AVStream*> metadata;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    SwsContext* scaler = nullptr;
    KlvMode klv = KlvMode::kNone;
    std::uint8_t sequence = 0;
    bool headerWritten = false;
    bool finished = false;
    bool committed = false;
    bool flushEachFrame = false;
    std::int64_t lastPts = AV_NOPTS_VALUE;
    // Metadata packets wait for the first video packet shown at or after
    // their time, so that in the file each precedes its frame: asynchronous
    // metadata is matched to frames by file position alone.
    std::deque<AVPacket*> queuedKlv;
    // Added to every time written: an encoder with reordered frames starts
    // its decoding times before zero, and a muxer that moves them on moves
    // the video alone, away from its metadata.
    std::int64_t offset = AV_NOPTS_VALUE;

    // A live output encodes and writes on a thread of its own, in the order
    // the pictures and metadata were given, while the run's thread draws the
    // next picture; the conversion to the encoder's format stays with the
    // caller. The first failure ends the thread's work and is thrown by the
    // next call.
    bool threaded = false;
    std::thread worker;
    mutable std::mutex mutex;  // guards jobs, picturesQueued, spare, working, stopping, failure, encodeSeconds
    std::condition_variable changed;
    struct Job {
        std::function<void()> run;  // owns what it writes: dropped unrun, it frees it
        bool picture = false;
    };
    std::deque<Job> jobs;
    std::size_t picturesQueued = 0;
    std::vector<AVFrame*> spare;  // converted pictures' frames, encoded and free again
    bool working = false;
    bool stopping = false;
    std::exception_ptr failure;
    double encodeSeconds = 0.0;

    ~State() {
        stopWorker();
        for (AVFrame* free : spare) av_frame_free(&free);
        for (AVPacket* queued : queuedKlv) av_packet_free(&queued);
        sws_freeContext(scaler);
        av_packet_free(&packet);
        av_frame_free(&frame);
        avcodec_free_context(&encoder);
        if (format) {
            if (format->pb) avio_closep(&format->pb);
            avformat_free_context(format);
        }
        if (!committed && !temporary.empty()) std::remove(temporary.c_str());
    }

    // A write error the muxer kept in its output (a full disk shows here
    // first, as the buffered bytes go out).
    void checkWritten(const std::string& path) const {
        if (format && format->pb && format->pb->error < 0) check(format->pb->error, path, "cannot write");
    }

    // Writes the queued metadata packets due by video time pts (all of them
    // for AV_NOPTS_VALUE).
    void writeQueuedKlv(const std::string& path, std::int64_t pts) {
        while (!queuedKlv.empty() && (pts == AV_NOPTS_VALUE || queuedKlv.front()->pts <= pts)) {
            AVPacket* queued = queuedKlv.front();
            queuedKlv.pop_front();
            queued->pts += offset == AV_NOPTS_VALUE ? 0 : offset;
            queued->dts = queued->pts;
            const int result = av_write_frame(format, queued);
            av_packet_free(&queued);
            check(result, path, "cannot write the metadata");
        }
    }

    void work() {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            changed.wait(lock, [this] { return stopping || !jobs.empty(); });
            if (jobs.empty()) return;
            Job job = std::move(jobs.front());
            jobs.pop_front();
            working = true;
            lock.unlock();
            const auto start = std::chrono::steady_clock::now();
            std::exception_ptr failed;
            try {
                if (!failure) job.run();
            } catch (...) {
                failed = std::current_exception();
            }
            job.run = nullptr;
            lock.lock();
            if (job.picture) --picturesQueued;
            encodeSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            if (failed && !failure) failure = failed;
            working = false;
            changed.notify_all();
        }
    }

    void stopWorker() {
        if (!worker.joinable()) return;
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
            changed.notify_all();
        }
        worker.join();
    }

    // Hands a job to the encoder thread; a picture's job waits for room.
    void enqueue(std::function<void()> run, bool picture) {
        std::unique_lock<std::mutex> lock(mutex);
        if (picture) changed.wait(lock, [this] { return failure || picturesQueued < kLivePicturesInFlight; });
        if (failure) std::rethrow_exception(failure);
        if (picture) ++picturesQueued;
        jobs.push_back(Job{std::move(run), picture});
        changed.notify_all();
    }

    // Waits until the encoder thread has done all it was given; throws its failure.
    void waitForWorker() {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [this] { return jobs.empty() && !working; });
        if (failure) std::rethrow_exception(failure);
    }

    void throwFailure() const {
        std::lock_guard<std::mutex> lock(mutex);
        if (failure) std::rethrow_exception(failure);
    }

    // A frame of the encoder's format to convert the next picture into.
    AVFrame* takeSpareFrame(const std::string& path) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (!spare.empty()) {
                AVFrame* free = spare.back();
                spare.pop_back();
                return free;
            }
        }
        AVFrame* made = av_frame_alloc();
        if (!made) throw std::runtime_error(path + ": out of memory");
        made->format = frame->format;
        made->width = frame->width;
        made->height = frame->height;
        const int result = av_frame_get_buffer(made, 0);
        if (result < 0) av_frame_free(&made);
        check(result, path, "cannot allocate a frame");
        return made;
    }

    void drain(const std::string& path) {
        for (;;) {
            const int result = avcodec_receive_packet(encoder, packet);
            if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) return;
            check(result, path, "cannot encode");
            av_packet_rescale_ts(packet, encoder->time_base, video->time_base);
            packet->stream_index = video->index;
            if (offset == AV_NOPTS_VALUE) offset = packet->dts < 0 ? -packet->dts : 0;
            writeQueuedKlv(path, packet->pts);
            packet->pts += offset;
            packet->dts += offset;
            check(av_write_frame(format, packet), path, "cannot write");
            if (flushEachFrame) avio_flush(format->pb);
            checkWritten(path);
        }
    }
};

void quietLibraries() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (av_log_get_level() > AV_LOG_ERROR) av_log_set_level(AV_LOG_ERROR);
    });
}

bool VideoOutput::isTransportStreamPath(const std::string& path) {
    const std::string extension = lowerExtension(path);
    return extension == ".ts" || extension == ".m2ts" || extension == ".mpg" || extension == ".mpeg";
}

bool VideoOutput::isVideoPath(const std::string& path) {
    return lowerExtension(path) == ".mp4" || isTransportStreamPath(path);
}

VideoOutput::VideoOutput(const std::string& path, cv::Size size, std::pair<int, int> frameRate, KlvMode klv,
                         int klvStreams, bool lowLatency, bool flushEachFrame)
    : path_(path), state_(std::make_unique<State>()) {
    quietLibraries();
    State& s = *state_;
    const bool transport = isTransportStreamPath(path);
    if (klv != KlvMode::kNone && !transport) throw std::runtime_error(path + ": only a transport stream carries KLV");
    s.klv = klv;
    const std::filesystem::path target(path);
    s.flushEachFrame = flushEachFrame;
    s.temporary = runUniquePath(target.parent_path().string(), target.filename().string());
    claim(s.temporary, path);

    check(avformat_alloc_output_context2(&s.format, nullptr, transport ? "mpegts" : "mp4", s.temporary.c_str()), path,
          "cannot make the container");
    const AVCodec* codec = avcodec_find_encoder_by_name(kEncoder);
    if (!codec) throw std::runtime_error(std::string("this FFmpeg has no ") + kEncoder + " encoder");
    s.video = avformat_new_stream(s.format, nullptr);
    s.encoder = avcodec_alloc_context3(codec);
    s.encoder->width = size.width;
    s.encoder->height = size.height;
    s.encoder->pix_fmt = AV_PIX_FMT_YUV420P;
    s.encoder->time_base = kTimeBase;
    if (frameRate.first > 0 && frameRate.second > 0) {
        s.encoder->framerate = AVRational{frameRate.first, frameRate.second};
        s.video->avg_frame_rate = s.encoder->framerate;
    }
    if (s.format->oformat->flags & AVFMT_GLOBALHEADER) s.encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    av_opt_set(s.encoder->priv_data, "preset", kPreset, 0);
    av_opt_set(s.encoder->priv_data, "crf", kRateFactor, 0);
    if (lowLatency) av_opt_set(s.encoder->priv_data, "tune", "zerolatency", 0);
    check(avcodec_open2(s.encoder, codec, nullptr), path, "cannot open the H.264 encoder");
    check(avcodec_parameters_from_context(s.video->codecpar, s.encoder), path, "cannot set up the video stream");
    s.video->time_base = kTimeBase;

    for (int i = 0; klv != KlvMode::kNone && i < klvStreams; ++i) {
        AVStream* stream = avformat_new_stream(s.format, nullptr);
        stream->codecpar->codec_type = AVMEDIA_TYPE_DATA;
        stream->codecpar->codec_id = AV_CODEC_ID_SMPTE_KLV;
        stream->time_base = kTimeBase;
        if (klv == KlvMode::kSynchronous) stream->codecpar->profile = FF_PROFILE_KLVA_SYNC;
        if (klv == KlvMode::kAsynchronous) stream->codecpar->profile = FF_PROFILE_KLVA_ASYNC;
        s.metadata.push_back(stream);
    }

    // The file protocol named outright: a path is never taken for a URL.
    check(avio_open(&s.format->pb, ("file:" + s.temporary).c_str(), AVIO_FLAG_WRITE), path, "cannot be written");
    if (flushEachFrame) s.format->flags |= AVFMT_FLAG_FLUSH_PACKETS;
    check(avformat_write_header(s.format, nullptr), path, "cannot write the header");
    if (flushEachFrame) avio_flush(s.format->pb);
    s.checkWritten(path);
    s.headerWritten = true;
    s.frame = av_frame_alloc();
    s.packet = av_packet_alloc();
    s.frame->format = AV_PIX_FMT_YUV420P;
    s.frame->width = size.width;
    s.frame->height = size.height;
    check(av_frame_get_buffer(s.frame, 0), path, "cannot allocate a frame");
    s.scaler = sws_getContext(size.width, size.height, AV_PIX_FMT_BGR24, size.width, size.height, AV_PIX_FMT_YUV420P,
                              SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!s.scaler) throw std::runtime_error(path + ": cannot convert pictures for the encoder");
    if (lowLatency && flushEachFrame) {
        s.threaded = true;
        s.worker = std::thread([&s] { s.work(); });
    }
}

VideoOutput::~VideoOutput() = default;

void VideoOutput::writeFrame(const cv::Mat& image, double time) {
    State& s = *state_;
    const auto start = std::chrono::steady_clock::now();
    if (image.cols != s.encoder->width || image.rows != s.encoder->height || image.type() != CV_8UC3) {
        throw std::runtime_error(path_ + ": a picture of another size or type than the video's");
    }
    if (s.threaded) s.throwFailure();
    // A live output's picture frame goes back to the spare ones once it is
    // encoded, or dropped with its job.
    std::shared_ptr<AVFrame> spare;
    if (s.threaded) {
        spare.reset(s.takeSpareFrame(path_), [&s](AVFrame* used) {
            std::lock_guard<std::mutex> lock(s.mutex);
            s.spare.push_back(used);
        });
    }
    AVFrame* target = s.threaded ? spare.get() : s.frame;
    check(av_frame_make_writable(target), path_, "cannot reuse the frame");
    const std::uint8_t* planes[4] = {image.data, nullptr, nullptr, nullptr};
    const int strides[4] = {static_cast<int>(image.step[0]), 0, 0, 0};
    sws_scale(s.scaler, planes, strides, 0, image.rows, target->data, target->linesize);
    std::int64_t pts = std::llround(time * kTimeBase.den / kTimeBase.num);
    // A stream's times must increase; a repeated time moves on by a tick.
    if (s.lastPts != AV_NOPTS_VALUE && pts <= s.lastPts) pts = s.lastPts + 1;
    s.lastPts = pts;
    target->pts = pts;
    if (s.threaded) {
        const std::string& path = path_;
        s.enqueue(
            [&s, &path, spare] {
                check(avcodec_send_frame(s.encoder, spare.get()), path, "cannot encode");
                s.drain(path);
            },
            true);
        std::lock_guard<std::mutex> lock(s.mutex);
        s.encodeSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return;
    }
    check(avcodec_send_frame(s.encoder, s.frame), path_, "cannot encode");
    s.drain(path_);
    s.encodeSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void VideoOutput::writeKlv(const std::uint8_t* data, std::size_t size, double time, int stream) {
    State& s = *state_;
    if (stream < 0 || static_cast<std::size_t>(stream) >= s.metadata.size()) return;
    std::size_t total = size;
    if (s.klv == KlvMode::kSynchronous) {
        if (size > 0xFFFF) throw std::runtime_error(path_ + ": a KLV packet longer than an access-unit cell holds");
        total += kCellHeaderSize;
    }
    AVPacket* packet = av_packet_alloc();
    if (!packet || av_new_packet(packet, static_cast<int>(total)) < 0) {
        av_packet_free(&packet);
        throw std::runtime_error(path_ + ": out of memory");
    }
    std::uint8_t* out = packet->data;
    if (s.klv == KlvMode::kSynchronous) {
        *out++ = 0;  // metadata service id
        *out++ = s.sequence++;
        *out++ = kCellFlags;
        *out++ = static_cast<std::uint8_t>(size >> 8);
        *out++ = static_cast<std::uint8_t>(size);
    }
    if (size > 0) std::copy(data, data + size, out);
    packet->stream_index = s.metadata[static_cast<std::size_t>(stream)]->index;
    if (s.klv == KlvMode::kAsynchronous) {
        std::uint8_t* id = av_packet_new_side_data(packet, AV_PKT_DATA_MPEGTS_STREAM_ID, 1);
        if (id) *id = kPrivateStream1;
    }
    // The muxer orders by these; an asynchronous packet is written without them.
    packet->pts = packet->dts = std::llround(std::max(0.0, time) * kTimeBase.den / kTimeBase.num);
    if (s.threaded) {
        // Queued behind the pictures given before it, as without the thread.
        std::shared_ptr<AVPacket*> owned(new AVPacket*(packet), [](AVPacket** held) {
            av_packet_free(held);
            delete held;
        });
        s.enqueue(
            [&s, owned] {
                s.queuedKlv.push_back(*owned);
                *owned = nullptr;
            },
            false);
        return;
    }
    s.queuedKlv.push_back(packet);
}

void VideoOutput::finish() {
    close();
    OutputCommit commit;
    addTo(commit, true);
    commit.commit();
}

void VideoOutput::close() {
    State& s = *state_;
    if (s.threaded) {
        s.waitForWorker();
        s.stopWorker();
    }
    const auto start = std::chrono::steady_clock::now();
    check(avcodec_send_frame(s.encoder, nullptr), path_, "cannot end the encoding");
    s.drain(path_);
    s.writeQueuedKlv(path_, AV_NOPTS_VALUE);
    check(av_write_trailer(s.format), path_, "cannot end the file");
    avio_flush(s.format->pb);
    s.checkWritten(path_);
    check(avio_closep(&s.format->pb), path_, "cannot close the file");
    s.finished = true;
    std::lock_guard<std::mutex> lock(s.mutex);
    s.encodeSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void VideoOutput::addTo(OutputCommit& commit, bool replace) {
    commit.move(state_->temporary, path_, replace);
    commit.afterCommit([this] { state_->committed = true; });
}

const std::string& VideoOutput::stagedPath() const { return state_->temporary; }

double VideoOutput::encodeSeconds() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->encodeSeconds;
}

}  // namespace overlay
