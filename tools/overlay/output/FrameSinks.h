#pragma once

// The sinks of a run: each one of the tool's outputs fed frame by frame.

#include <cstddef>
#include <memory>
#include <string>
#include <utility>

#include <opencv2/core.hpp>

#include "overlay/FramePipeline.h"
#include "overlay/output/FootprintFile.h"
#include "overlay/output/ImageEncoder.h"
#include "overlay/output/OutputFolder.h"
#include "overlay/output/ResultsFile.h"
#include "overlay/output/VideoOutput.h"

namespace overlay {

/// The drawn frames as a video file (VideoOutput): made at the first frame,
/// whose KLV says how a transport stream carries the metadata (with or
/// without presentation times); every KLV packet of every stream goes along
/// into a transport stream, at the times the frame brings.
class VideoFileSink : public FrameSink {
public:
    /// klvStreams: the input's KLV streams (carried only into a transport
    /// stream); live: frames are written as they come (no reordering) and
    /// reach the staged file frame by frame; replace: an earlier file at
    /// `path` may be replaced (--overwrite).
    VideoFileSink(std::string path, cv::Size size, std::pair<int, int> frameRate, std::size_t klvStreams, bool live,
                  bool replace = false);
    void take(const PipelineFrame& frame) override;
    void finish() override;
    void addTo(OutputCommit& commit) override;
    double seconds() const override;

private:
    std::string path_;
    cv::Size size_;
    std::pair<int, int> frameRate_;
    std::size_t klvStreams_;
    bool live_;
    bool replace_;
    std::unique_ptr<VideoOutput> video_;
};

/// The drawn frames as PNGs (frame_NNNN.png) in a folder, all or nothing
/// (OutputFolder); threaded: encoded on `encoders` threads (ImageEncoder; 0:
/// one per processor), else on the run's thread.
class ImageFolderSink : public FrameSink {
public:
    ImageFolderSink(const std::string& path, bool overwrite, bool threaded, std::size_t encoders = 0);
    void take(const PipelineFrame& frame) override;
    void finish() override;
    void addTo(OutputCommit& commit) override { folder_.addTo(commit); }
    double seconds() const override { return seconds_; }

private:
    OutputFolder folder_;
    std::unique_ptr<ImageEncoder> encoder_;
    double seconds_ = 0.0;
};

/// One JSON line per drawn frame with an overlay (ResultsFile).
class ResultsSink : public FrameSink {
public:
    ResultsSink(const std::string& path, bool overwrite, std::string engineName, bool markerMode);
    void take(const PipelineFrame& frame) override;
    void finish() override { file_.finish(); }
    void addTo(OutputCommit& commit) override { file_.addTo(commit); }

private:
    ResultsFile file_;
    std::string engineName_;
    bool markerMode_;
};

/// The footprint of every drawn frame with telemetry (FootprintFile), as the
/// pipeline computed it; with detections, the frame's targets too.
class FootprintSink : public FrameSink {
public:
    /// detections: the run takes targets (--targets), whose ground points
    /// go into the file's detection layer.
    FootprintSink(const std::string& path, bool timed, bool overwrite, bool detections = false);
    void take(const PipelineFrame& frame) override;
    void finish() override { file_.finish(); }
    void addTo(OutputCommit& commit) override { file_.addTo(commit); }
    std::size_t frames() const { return file_.frames(); }
    std::size_t detections() const { return file_.detections(); }

private:
    FootprintFile file_;
};

}  // namespace overlay
