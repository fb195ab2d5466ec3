/*
 * Builds a map viewer's folder under a staged name beside its target, feeding each drawn frame
 * both to a video and to the viewer's per-frame data. The two advance together, one video picture
 * for one data entry, which keeps them matched. Once both are finished, the folder is handed to a
 * commit that puts it in place; if that never happens, the destructor deletes it.
 */
#include "overlay/output/ViewerSink.h"

#include <cmath>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "overlay/input/InputError.h"
#include "overlay/output/OutputCommit.h"
#include "qv_ar_engine/VectorDataset.h"

namespace overlay {
namespace {

namespace fs = std::filesystem;

}  // namespace

ViewerSink::ViewerSink(std::string folder, bool overwrite, cv::Size size, std::pair<int, int> frameRate,
                       std::string dataset, std::string tiles)
    : folder_(std::move(folder)),
      overwrite_(overwrite),
      dataset_(std::move(dataset)),
      framesPerSecond_(static_cast<double>(frameRate.first) / frameRate.second) {
    // The checks come before anything is created, so a refused run leaves no folder behind.
    if (!MapViewer::available()) {
        throw InputError(folder_, "this build of the tool has no map library (install libjs-leaflet and build again)");
    }
    std::error_code error;
    const fs::path target(folder_);
    if (fs::exists(target, error) && !overwrite_) throw InputError(folder_, "exists; --overwrite replaces it");
    if (fs::exists(target, error) && !fs::is_directory(target, error)) throw InputError(folder_, "is not a folder");
    // A bare folder name has no parent path, and then there is nothing to create.
    if (!target.parent_path().empty()) fs::create_directories(target.parent_path(), error);
    if (error) throw InputError(folder_, "cannot create its folder: " + error.message());
    staging_ = runUniquePath(target.parent_path().string(), target.filename().string());
    fs::create_directory(staging_, error);
    if (error) throw InputError(folder_, "cannot be written: " + error.message());
    // The viewer is made before the video sink, which needs the file path the viewer gives.
    viewer_ = std::make_unique<MapViewer>(staging_, size.width, size.height, framesPerSecond_, std::move(tiles));
    // Low latency: no reordered frames, so that frame n's time stamp is
    // n / rate from 0 in the file, which is how the page finds the frame
    // the browser presents.
    video_ = std::make_unique<VideoFileSink>(viewer_->videoFile(), size, frameRate, 0, true);
}

// The video sink is destroyed before the folder its file lies in is removed. The error code keeps
// a failed removal from throwing out of the destructor.
ViewerSink::~ViewerSink() {
    video_.reset();
    if (!committed_ && !staging_.empty()) {
        std::error_code error;
        fs::remove_all(staging_, error);
    }
}

// Frames that were not drawn are skipped in the video and the data alike and do not advance
// written_, so the video has no gaps.
void ViewerSink::take(const PipelineFrame& frame) {
    if (!frame.drawn) return;
    // the viewer's video runs from 0 at the run's frame rate: frame n at n / rate
    PipelineFrame shown;
    shown.index = frame.index;
    shown.drawn = true;
    shown.image = frame.image;
    // Counted from the pictures written, not from the frame's own time: at 25 frames a second, the
    // picture after 50 others is shown at 2.0 s. The run's time goes into the data below instead.
    shown.time = static_cast<double>(written_) / framesPerSecond_;
    video_->take(shown);
    ++written_;

    ViewerFrame data;
    data.timeSeconds = frame.resultTime;
    if (!frame.telemetry) {
        data.status = ViewerFrame::Status::kNoTelemetry;
        data.reason = "no telemetry";
        // NaN marks the position as unknown, where zeros would be a real place on the map.
        data.camera = {NAN, NAN, NAN};
    } else {
        const TelemetryValues& values = frame.telemetry->values;
        data.camera = {values[kLongitudeField], values[kLatitudeField], values[kAltitudeField]};
        // A frame with telemetry but no overlay result counts as drawn, not refused.
        const bool refused = frame.overlay && frame.overlay->refused;
        data.status = refused ? ViewerFrame::Status::kRefused : ViewerFrame::Status::kDrawn;
        if (refused) data.reason = frame.overlay->refusal;
        if (frame.footprint) data.footprint = *frame.footprint;
        if (frame.overlay && frame.overlay->ground) data.grid = frame.overlay->ground->grid;
    }
    // A frame without a marking leaves the one set earlier as it is.
    if (frame.telemetry && !frame.telemetry->securityMarking.empty()) {
        viewer_->setMarking(frame.telemetry->securityMarking);
    }
    viewer_->add(data);
}

void ViewerSink::finish() {
    video_->finish();
    viewer_->finish(qvar::readDatasetVertices(dataset_, 0.0));
}

// Checks the target again, since it may have appeared or changed since the constructor looked.
void ViewerSink::addTo(OutputCommit& commit) {
    std::error_code error;
    // The status of the name itself, not of what a link points to: a dangling link counts as
    // existing, and a link to a folder is refused below as not being a folder.
    const bool earlier = fs::exists(fs::symlink_status(folder_, error));
    if (earlier && !overwrite_) throw InputError(folder_, "exists; --overwrite replaces it");
    if (earlier && !fs::is_directory(fs::symlink_status(folder_, error))) {
        throw InputError(folder_, "exists and is not a folder");
    }
    // the video into the viewer's staged folder first, then the folder into place
    video_->addTo(commit);
    // an earlier viewer goes with the commit (and comes back if it fails)
    if (earlier) commit.remove(folder_);
    // No replacing is needed here, because an earlier folder is removed by the step before; the
    // order of these steps matters.
    commit.move(staging_, folder_, false);
    // Set only once the commit is done, so that until then the destructor still removes the staged
    // folder.
    commit.afterCommit([this] { committed_ = true; });
}

double ViewerSink::seconds() const { return video_ ? video_->seconds() : 0.0; }

}  // namespace overlay
