/*
 * Turns the frames of a run into its outputs: a video, a folder of PNGs, JSON lines and a
 * footprint file. Each sink's take picks from a frame what its output needs and passes over the
 * rest, so one frame can reach some outputs and not others. After the last take, finish completes
 * the output, and addTo then hands it to the run's commit. Frame indexes count from 0 here; the
 * results and footprint files get index + 1.
 */
#include "overlay/output/FrameSinks.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>

#include "overlay/input/InputError.h"

namespace overlay {
namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

}  // namespace

VideoFileSink::VideoFileSink(std::string path, cv::Size size, std::pair<int, int> frameRate, std::size_t klvStreams,
                             bool live, bool replace)
    : path_(std::move(path)),
      size_(size),
      frameRate_(frameRate),
      klvStreams_(klvStreams),
      live_(live),
      replace_(replace) {
    // A bare name such as "out.ts" has an empty parent, for which create_directories would report
    // an error; a folder that already exists is none.
    const std::filesystem::path parent = std::filesystem::path(path_).parent_path();
    std::error_code error;
    if (!parent.empty()) std::filesystem::create_directories(parent, error);
    if (error) throw InputError(path_, "cannot create its folder: " + error.message());
}

void VideoFileSink::take(const PipelineFrame& frame) {
    if (!video_) {
        KlvMode mode = KlvMode::kNone;
        const bool carriesKlv = VideoOutput::isTransportStreamPath(path_) && klvStreams_ > 0;
        if (carriesKlv) {
            // The first frame settles the mode for the whole file: a first packet without a time
            // gives asynchronous, while a timed packet, or no packet at all in that frame, gives
            // synchronous.
            mode = !frame.klv.empty() && !frame.klv.front().time ? KlvMode::kAsynchronous : KlvMode::kSynchronous;
        }
        // Asynchronous metadata is matched to frames by file position, so
        // frames must be written in the order they are shown (no reordered
        // frames), as for a live stream.
        video_ = std::make_unique<VideoOutput>(path_, size_, frameRate_, mode,
                                               carriesKlv ? static_cast<int>(klvStreams_) : 1,
                                               live_ || mode == KlvMode::kAsynchronous, live_);
    }
    // Metadata goes out for frames that are not drawn too, and ahead of its own frame's image.
    // klvTimes runs parallel to klv, one time per packet.
    for (std::size_t i = 0; i < frame.klv.size(); ++i) {
        const KlvPacket& packet = frame.klv[i];
        video_->writeKlv(packet.bytes.data(), packet.bytes.size(), frame.klvTimes[i], packet.stream);
    }
    if (frame.drawn) video_->writeFrame(frame.image, frame.time);
}

void VideoFileSink::finish() {
    // Without a single frame no video was made, so there is nothing to close or to commit.
    if (video_) video_->close();
}

void VideoFileSink::addTo(OutputCommit& commit) {
    if (video_) video_->addTo(commit, replace_);
}

double VideoFileSink::seconds() const { return video_ ? video_->encodeSeconds() : 0.0; }

ImageFolderSink::ImageFolderSink(const std::string& path, bool overwrite, bool threaded, std::size_t encoders)
    : folder_(path, overwrite) {
    // encoder_ keeps a reference to folder_ and is declared after it, so it is destroyed first and
    // its threads are joined while the folder still exists.
    if (threaded) encoder_ = std::make_unique<ImageEncoder>(folder_, encoders);
}

void ImageFolderSink::take(const PipelineFrame& frame) {
    if (!frame.drawn) return;
    const auto start = Clock::now();
    if (encoder_) {
        encoder_->write(frameFileName(frame.index), frame.image);
    } else {
        folder_.write(frameFileName(frame.index), frame.image);
    }
    // With worker threads this counts only handing over, waiting for room and writing finished
    // images, not the encoding itself or the final wait in finish.
    seconds_ += secondsSince(start);
}

void ImageFolderSink::finish() {
    if (encoder_) encoder_->finish();
}

ResultsSink::ResultsSink(const std::string& path, bool overwrite, std::string engineName, bool markerMode)
    : file_(path, overwrite), engineName_(std::move(engineName)), markerMode_(markerMode) {}

void ResultsSink::take(const PipelineFrame& frame) {
    if (!frame.drawn || !frame.overlay) return;
    file_.add(resultLine(frame.index + 1, frame.resultTime, engineName_.c_str(), markerMode_, *frame.overlay));
}

FootprintSink::FootprintSink(const std::string& path, bool timed, bool overwrite, bool detections)
    : file_(path, timed, overwrite, detections) {}

void FootprintSink::take(const PipelineFrame& frame) {
    // A frame lacking any of the three is left out whole, its targets included.
    if (!frame.drawn || !frame.telemetry || !frame.footprint) return;
    const TelemetryValues& values = frame.telemetry->values;
    file_.add(frame.index + 1, *frame.footprint, values[kLongitudeField], values[kLatitudeField],
              values[kAltitudeField], frame.telemetry->timestamp);
    if (frame.overlay) file_.addDetections(frame.index + 1, frame.overlay->targets, frame.telemetry->timestamp);
}

}  // namespace overlay
