#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <opencv2/core.hpp>

namespace overlay {

class OutputCommit;

/// FFmpeg's own messages at error level only (the tool reports for itself);
/// a level set lower before stays.
void quietLibraries();

/// How a transport stream output carries KLV metadata.
enum class KlvMode {
    kNone,          ///< no metadata stream
    kSynchronous,   ///< stream type 0x15, each packet with its presentation time and metadata access-unit header
    kAsynchronous,  ///< stream type 0x06 with the "KLVA" registration, packets without presentation time
    kMuxerDefault,  ///< what the muxer writes when told nothing: 0x06 "KLVA", packets with presentation time
};

/// A video written frame by frame with H.264 (libx264): an MP4 file, or an
/// MPEG transport stream that may carry a KLV metadata stream along. The file
/// is written under a hidden name of the run's own beside it (stagedPath) and
/// appears under its name only by the run's commit, with the run's other
/// outputs; without commit (an error) the staged file is removed. Not
/// thread-safe.
class VideoOutput {
public:
    /// path ends in .mp4 or .ts (.m2ts, .mpg, .mpeg are transport streams
    /// too); size in pixels (even), frame rate as a fraction. klv other than
    /// kNone needs a transport stream, which then has klvStreams metadata
    /// streams of that mode. lowLatency: each frame's packet is written
    /// before the next frame is taken (no reordered frames, no lookahead).
    /// A metadata packet precedes in the file the first frame shown at or
    /// after its time. flushEachFrame: every frame's packets reach the staged
    /// file as they are made (a live run's file grows while it runs); with
    /// lowLatency too, the pictures are encoded and written on a thread of
    /// the output's own (at most two waiting), in the order given, and a
    /// failure there is thrown by the next call. Throws
    /// std::runtime_error when the file or the encoder cannot be opened.
    VideoOutput(const std::string& path, cv::Size size, std::pair<int, int> frameRate, KlvMode klv,
                int klvStreams = 1, bool lowLatency = false, bool flushEachFrame = false);
    ~VideoOutput();
    VideoOutput(const VideoOutput&) = delete;
    VideoOutput& operator=(const VideoOutput&) = delete;

    /// Encodes an 8-bit BGR picture of the output's size shown at time
    /// (seconds from the start; times must increase).
    void writeFrame(const cv::Mat& image, double time);

    /// Writes one KLV data packet (a whole local set, without access-unit
    /// header) to the metadata stream; time in seconds from the start, used
    /// by the modes with presentation time. stream counts the metadata
    /// streams from 0.
    void writeKlv(const std::uint8_t* data, std::size_t size, double time, int stream = 0);

    /// Flushes the encoder, ends and closes the staged file. Throws
    /// std::runtime_error with the system's reason when any of it cannot be
    /// written (the trailer, the last buffered bytes, the close).
    void close();
    /// The file alone, not one of a run's outputs: close, then gives the file
    /// its name, replacing an earlier one.
    void finish();
    /// Hands the finished file to the run's commit, which gives it its name
    /// (replacing an earlier file only when replace is set).
    void addTo(OutputCommit& commit, bool replace);
    /// The hidden name the file is written under until the commit.
    const std::string& stagedPath() const;

    const std::string& path() const { return path_; }
    /// Seconds spent converting, encoding and writing so far.
    double encodeSeconds() const;

    /// Whether path names a file this class writes (by its extension).
    static bool isVideoPath(const std::string& path);
    /// Whether path names a transport stream (by its extension).
    static bool isTransportStreamPath(const std::string& path);

private:
    struct State;
    std::string path_;
    std::unique_ptr<State> state_;
};

}  // namespace overlay
