#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "overlay/input/KlvTrack.h"

namespace overlay {

/// One KLV data packet as it was read, to be written along into an output
/// that carries the metadata on.
struct KlvPacket {
    std::vector<std::uint8_t> bytes;
    std::optional<double> time;  ///< presentation time (seconds); none for asynchronous metadata
    std::int64_t position = -1;  ///< byte position in the file, -1 unknown
    int stream = 0;              ///< which of the input's KLV streams, counted from 0
    /// Its precision time stamp in seconds from its stream's first, when it
    /// carries a local set with one.
    std::optional<double> stampOffset;
};

/// A decoded frame of the video with the telemetry it takes.
struct VideoFrame {
    cv::Mat image;                ///< 8-bit BGR, the stream's size
    std::optional<double> time;   ///< presentation time (seconds), when the stream gives one
    std::int64_t position = -1;   ///< byte position of its packet in the file, -1 unknown
    std::optional<KlvTrack::Telemetry> telemetry;
    /// Frames dropped just before this one because the run fell behind.
    std::size_t droppedBefore = 0;
    /// The KLV streams' packets due by this frame and not by the one before:
    /// at or before its time, or, without times, by their precision time
    /// stamps from the first frame's time, or else their file position.
    std::vector<KlvPacket> klv;
};

/// A video file or live stream (any URL libavformat opens: udp://, rtp://,
/// srt:// where built in) read frame by frame: its video stream decoded into
/// pictures, its KLV streams into telemetry (see KlvTrack for which packet a
/// frame takes). A file's frame is handed out a few packets after it was
/// decoded, so that a KLV packet muxed just after its frame is not missed; a
/// live stream's as soon as nothing due by it can still come (no KLV, or a
/// packet past its time has been read), and it is decoded with slice threads,
/// which hold no frames back. A video packet
/// the decoder refuses is skipped and counted (with strict, that and any
/// damage the decoder reports is an error). Where the stream's clock breaks,
/// the times of every stream are moved alike, so that video and KLV stay
/// paired (clockBreaks). Not thread-safe; used by one thread.
class VideoInput {
public:
    /// Opens url. interrupted is polled while a read blocks (a live stream)
    /// and ends it. strict: a video packet the decoder refuses ends the
    /// input with an error. Throws InputError naming url when it cannot be
    /// opened or has no video stream. paced: a file is read as a live
    /// stream, its packets let through no faster than its own clock (for
    /// replaying a recording as a feed); live() is then true. A network
    /// stream comes at its own pace and is read as it comes.
    VideoInput(const std::string& url, std::function<bool()> interrupted, bool strict = false, bool paced = false);
    ~VideoInput();
    VideoInput(const VideoInput&) = delete;
    VideoInput& operator=(const VideoInput&) = delete;

    /// The next frame in presentation order; false at the end of the stream
    /// (or when interrupted). Throws InputError naming the url for a stream
    /// that ends inside a packet or whose video cannot be decoded.
    bool next(VideoFrame& frame);

    cv::Size size() const;
    /// Frames per second as a fraction; {0, 1} when the stream does not say.
    std::pair<int, int> frameRate() const;
    /// The number of frames the file announces, or else the number of its
    /// video packets (counted on a second opening of the file); 0 for a live
    /// stream.
    std::size_t expectedFrames() const;
    /// A live stream: a network stream or a paced file.
    bool live() const;
    /// Whether url names a network stream (a scheme other than file://)
    /// rather than a file.
    static bool isNetworkStream(const std::string& url);
    /// Opened by a demuxer of single pictures (a PNG, a JPEG), not a video.
    bool stillImage() const;
    /// Whether the input has come to its end (frames may still be handed out).
    bool ended() const;
    /// Whether the input has KLV data streams at all, and how many.
    bool hasKlvStreams() const;
    std::size_t klvStreams() const;
    /// Video packets the decoder refused, skipped.
    std::size_t damagedPackets() const;
    /// Breaks in the stream's clock (times that went backwards or jumped),
    /// after each of which its times were moved on to go on one frame after
    /// the last before it, for every stream alike.
    std::size_t clockBreaks() const;
    const KlvTrack& klv() const;
    /// Seconds spent reading and decoding so far.
    double decodeSeconds() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace overlay
