#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <utility>

#include <opencv2/core.hpp>

#include "overlay/FramePipeline.h"
#include "overlay/output/FrameSinks.h"
#include "overlay/output/MapViewer.h"

namespace overlay {

/// The map viewer as a sink: every drawn frame goes into the viewer's video
/// (H.264 MP4, at the run's frame rate from time 0, so that the page finds a
/// frame from the video's clock) and its data (status, camera, the ground
/// the engine's ViewerGroundSource computed). The folder is written under a
/// name of the run's own beside its target and moved into place by the run's
/// commit with its other outputs, so that a failed run leaves no
/// half-written viewer.
class ViewerSink : public FrameSink {
public:
    /// folder: the viewer's folder (refused when it exists, unless
    /// overwrite); dataset: the vector dataset, whose features near the
    /// flight the map shows. Throws InputError when the folder may not be
    /// written or the map library is not built in.
    ViewerSink(std::string folder, bool overwrite, cv::Size size, std::pair<int, int> frameRate, std::string dataset,
               std::string tiles);
    ~ViewerSink() override;
    void take(const PipelineFrame& frame) override;
    void finish() override;
    void addTo(OutputCommit& commit) override;
    double seconds() const override;

    std::size_t frames() const { return viewer_ ? viewer_->frames() : 0; }

private:
    std::string folder_;
    bool overwrite_;
    std::string staging_;
    std::string dataset_;
    double framesPerSecond_;
    std::unique_ptr<MapViewer> viewer_;
    std::unique_ptr<VideoFileSink> video_;
    std::size_t written_ = 0;
    bool committed_ = false;
};

}  // namespace overlay
