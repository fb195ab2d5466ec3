#include "overlay/VideoOverlayRun.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include "overlay/ArOverlaySource.h"
#include "overlay/DatasetReading.h"
#include "overlay/ElevationSettings.h"
#include "overlay/FootprintFile.h"
#include "overlay/FrameVisibility.h"
#include "overlay/InputError.h"
#include "overlay/MarkerOverlaySource.h"
#include "overlay/OutputFolder.h"
#include "overlay/OverlayDrawing.h"
#include "overlay/ProgressBar.h"
#include "overlay/ResultsFile.h"
#include "overlay/RunOutputs.h"
#include "overlay/TelemetryEncoding.h"
#include "overlay/VideoCameraSettings.h"
#include "overlay/VideoInput.h"
#include "overlay/VideoOutput.h"
#include "qv_ar_engine/GroundFootprint.h"

namespace overlay {
namespace {

// Frames decoded and not yet written: enough to keep decoding and encoding
// busy side by side, few enough that a live picture stays live.
constexpr std::size_t kFramesInFlight = 4;
// The frame rate taken when a stream states none.
constexpr std::pair<int, int> kFallbackFrameRate = {25, 1};
// The horizontal field of view (degrees) of settings made before the
// telemetry's is known; only their elevation model is read.
constexpr double kProvisionalFieldOfView = 60.0;

// How often an interrupt is looked for while no frame arrives.
constexpr std::chrono::milliseconds kInterruptPoll(50);

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The frames between the reader thread and the overlay. A file's reader waits
// for room; a live stream's reader never waits: the oldest queued frame
// makes room and is counted as dropped (its metadata goes on with the next).
class FrameQueue {
public:
    // Reader side; false once the consumer has closed the queue. dropOldest:
    // make room by dropping rather than wait (a live stream, still running;
    // the frames a stream holds at its end are all written).
    bool push(VideoFrame&& frame, bool dropOldest) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (dropOldest) {
            if (frames_.size() >= kFramesInFlight) {
                std::vector<KlvPacket> klv = std::move(frames_.front().klv);
                frames_.pop_front();
                VideoFrame& next = frames_.empty() ? frame : frames_.front();
                next.klv.insert(next.klv.begin(), std::make_move_iterator(klv.begin()),
                                std::make_move_iterator(klv.end()));
                ++dropped_;
            }
        } else {
            changed_.wait(lock, [this] { return closed_ || frames_.size() < kFramesInFlight; });
        }
        if (closed_) return false;
        frames_.push_back(std::move(frame));
        changed_.notify_all();
        return true;
    }

    // Reader side: no more frames; error is rethrown to the consumer.
    void finish(std::exception_ptr error) {
        std::lock_guard<std::mutex> lock(mutex_);
        ended_ = true;
        error_ = error;
        changed_.notify_all();
    }

    enum class Pop { kFrame, kEnd, kWaiting };

    // Consumer side: a frame, the end, or nothing yet after waiting for
    // timeout. Rethrows the reader's error.
    Pop pop(VideoFrame& frame, std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!changed_.wait_for(lock, timeout, [this] { return ended_ || !frames_.empty(); })) return Pop::kWaiting;
        if (frames_.empty()) {
            if (error_) std::rethrow_exception(error_);
            return Pop::kEnd;
        }
        frame = std::move(frames_.front());
        frames_.pop_front();
        changed_.notify_all();
        return Pop::kFrame;
    }

    // Consumer side: takes no more frames.
    void close() {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
        changed_.notify_all();
    }

    std::size_t dropped() {
        std::lock_guard<std::mutex> lock(mutex_);
        return dropped_;
    }

private:
    std::mutex mutex_;  // guards every member below
    std::condition_variable changed_;
    std::deque<VideoFrame> frames_;
    bool ended_ = false;
    bool closed_ = false;
    std::exception_ptr error_;
    std::size_t dropped_ = 0;
};

// Stops the reader and waits for it on every way out of the run.
struct ReaderThread {
    std::atomic<bool>& stop;
    FrameQueue& queue;
    std::thread thread;
    ~ReaderThread() {
        stop = true;
        queue.close();
        if (thread.joinable()) thread.join();
    }
};

// The library's message for a file it cannot load ends with a line end.
std::string oneLine(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    for (char& c : text) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    return text;
}

std::unique_ptr<OverlaySource> makeSource(const OverlayOptions& options, const MarkerLists& lists,
                                          const std::string& settings, const std::string& settingsName) {
    if (options.marker) {
        try {
            return std::make_unique<MarkerOverlaySource>(lists, settings);
        } catch (const std::invalid_argument& error) {
            throw InputError(settingsName, "the marker engine cannot load the camera settings: " +
                                               oneLine(error.what()));
        }
    }
    try {
        return std::make_unique<ArOverlaySource>(options.dataset, settings, options.zoneWidthA, options.zoneWidthB,
                                                 options.targets);
    } catch (const std::invalid_argument& error) {
        throw InputError(options.dataset, "the 2D AR engine cannot load the dataset: " + oneLine(error.what()));
    }
}

// The settings the library reads: the given or generated ones, with an
// elevation model a copy of them that names it; and, when the run needs one
// (a model or footprints), the footprint calculator loaded from them, which
// reports a model the library cannot read as such.
struct EngineSettings {
    std::unique_ptr<ElevationSettings> elevation;
    std::string path;
    std::unique_ptr<qvar::FootprintCalculator> footprints;
};

EngineSettings engineSettings(const OverlayOptions& options, const std::string& settings) {
    EngineSettings engine;
    engine.path = settings;
    if (!options.elevation.empty()) {
        engine.elevation = std::make_unique<ElevationSettings>(settings, options.elevation, options.elevationDatum);
        engine.path = engine.elevation->path();
    }
    if (!options.elevation.empty() || !options.footprints.empty()) {
        try {
            engine.footprints = std::make_unique<qvar::FootprintCalculator>(engine.path);
        } catch (const std::invalid_argument& error) {
            throw InputError(options.elevation.empty() ? settings : options.elevation,
                             "the library cannot load the elevation model: " + oneLine(error.what()));
        }
    }
    return engine;
}

}  // namespace

namespace {

// Horizontal distance (metres) between two positions (degrees) a few hundred
// metres apart: the local tangent plane at the first, on a sphere of the
// WGS 84 mean radius; not a number when either is.
double groundDistance(double latitudeA, double longitudeA, double latitudeB, double longitudeB) {
    constexpr double kMeanEarthRadius = 6371008.8;  // metres
    constexpr double kRadiansPerDegree = 0.017453292519943295;
    const double north = (latitudeB - latitudeA) * kRadiansPerDegree * kMeanEarthRadius;
    const double east =
        (longitudeB - longitudeA) * kRadiansPerDegree * kMeanEarthRadius * std::cos(latitudeA * kRadiansPerDegree);
    return std::hypot(north, east);
}

}  // namespace

VideoOverlaySummary renderVideoOverlay(const OverlayOptions& options, std::ostream& messages,
                                       bool progressIsInteractive, const std::function<bool()>& interrupted) {
    const auto runStart = Clock::now();
    VideoOverlaySummary summary;
    summary.overlay.engine = options.marker ? "marker engine" : "2D AR engine";
    summary.overlay.checksPose = !options.marker;

    std::atomic<bool> stop{false};
    // While the input opens (a live stream may keep it waiting) an interrupt
    // is looked for directly; later the reader thread sees only stop, which
    // this thread sets.
    const std::thread::id runThread = std::this_thread::get_id();
    VideoInput input(options.video, [&stop, &interrupted, runThread] {
        return stop.load() || (std::this_thread::get_id() == runThread && interrupted && interrupted());
    });
    const cv::Size size = input.size();
    std::pair<int, int> frameRate = input.frameRate();
    if (frameRate.first <= 0) frameRate = kFallbackFrameRate;
    const double framesPerSecond = static_cast<double>(frameRate.first) / frameRate.second;

    // With settings the engine loads now; without, at the first frame with
    // telemetry, whose field of view gives the sensor's aspect. With an
    // elevation model and no settings, provisional settings of the stream's
    // frame size name it already, so that a model the library cannot read is
    // reported before any output is made and the dataset is read on it (of
    // these settings that reading takes only the model).
    std::optional<TemporarySettingsFile> generatedSettings;
    EngineSettings engine;
    if (!options.settings.empty()) {
        engine = engineSettings(options, options.settings);
    } else if (!options.elevation.empty()) {
        generatedSettings.emplace(videoCameraSettingsXml(size, kProvisionalFieldOfView, std::nullopt));
        engine = engineSettings(options, generatedSettings->path());
    }
    const DatasetContent dataset =
        readDataset(options.dataset, options.marker, options.markerHeightOffset,
                    engine.elevation ? engine.elevation->path() : std::string());
    summary.overlay.dataset = dataset.counts;
    std::unique_ptr<OverlaySource> source;
    if (!options.settings.empty()) source = makeSource(options, dataset.lists, engine.path, options.settings);

    const bool videoOut = VideoOutput::isVideoPath(options.out);
    std::unique_ptr<VideoOutput> video;
    std::unique_ptr<OutputFolder> folder;
    std::unique_ptr<OutputFolder> png;
    if (videoOut) {
        const std::filesystem::path parent = std::filesystem::path(options.out).parent_path();
        std::error_code error;
        if (!parent.empty()) std::filesystem::create_directories(parent, error);
        if (error) throw InputError(options.out, "cannot create its folder: " + error.message());
        if (std::filesystem::exists(std::filesystem::symlink_status(options.out, error))) {
            if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(options.out, error))) {
                throw InputError(options.out, "exists and is not a regular file");
            }
            if (!options.overwrite) throw InputError(options.out, "exists; --overwrite replaces it");
        }
    } else {
        folder = std::make_unique<OutputFolder>(options.out, options.overwrite);
    }
    if (!options.pngOut.empty()) png = std::make_unique<OutputFolder>(options.pngOut, options.overwrite);
    std::optional<ResultsFile> results;
    if (!options.results.empty()) results.emplace(options.results, options.overwrite);
    std::unique_ptr<FootprintFile> footprintFile;
    if (!options.footprints.empty()) {
        footprintFile = std::make_unique<FootprintFile>(options.footprints, true, options.overwrite);
    }

    const std::size_t expected = input.expectedFrames();
    FrameQueue queue;
    ReaderThread reader{stop, queue, {}};
    reader.thread = std::thread([&input, &queue, &stop] {
        try {
            VideoFrame frame;
            // Once stopped, the input ends and hands out what it holds.
            while (input.next(frame)) {
                if (!queue.push(std::move(frame), input.live() && !input.ended())) break;
                frame = VideoFrame();
            }
            queue.finish(nullptr);
        } catch (...) {
            queue.finish(std::current_exception());
        }
    });

    const std::size_t wanted = options.count == 0 ? 0 : options.count;
    const std::size_t total = wanted != 0 ? wanted : (expected > options.first ? expected - options.first : 0);
    ProgressBar progress(messages, total, options.progress, progressIsInteractive);
    std::optional<double> firstTime;
    double pngSeconds = 0.0;
    std::size_t index = 0;
    VideoFrame frame;
    for (;;) {
        if (!summary.stopped && interrupted && interrupted()) {
            if (!input.live()) throw Interrupted();
            // A live stream ends here: what was received still goes out.
            summary.stopped = true;
            stop = true;
        }
        const FrameQueue::Pop popped = queue.pop(frame, kInterruptPoll);
        if (popped == FrameQueue::Pop::kWaiting) continue;
        if (popped == FrameQueue::Pop::kEnd) break;
        if (!firstTime && frame.time) firstTime = frame.time;
        const double time = frame.time && firstTime ? *frame.time - *firstTime : index / framesPerSecond;
        const bool drawn = index >= options.first;

        if (videoOut && !video) {
            KlvMode mode = KlvMode::kNone;
            if (VideoOutput::isTransportStreamPath(options.out) && input.hasKlvStreams()) {
                mode = !frame.klv.empty() && !frame.klv.front().time ? KlvMode::kAsynchronous : KlvMode::kSynchronous;
            }
            // Asynchronous metadata is matched to frames by file position, so
            // frames must be written in the order they are shown (no
            // reordered frames), as for a live stream.
            video = std::make_unique<VideoOutput>(options.out, size, frameRate, mode, 1,
                                                  input.live() || mode == KlvMode::kAsynchronous, input.live());
        }
        if (video) {
            for (const KlvPacket& packet : frame.klv) {
                const double klvTime = packet.time && firstTime ? *packet.time - *firstTime : time;
                video->writeKlv(packet.bytes.data(), packet.bytes.size(), klvTime);
            }
        }

        if (frame.telemetry) {
            if (!source) {
                const qvar::klv::UasDatalinkSet& set = frame.telemetry->set;
                // The provisional settings' copy goes before the file it copies.
                engine = EngineSettings();
                generatedSettings.emplace(
                    videoCameraSettingsXml(size, set.horizontalFieldOfView.value_or(0.0), set.verticalFieldOfView));
                engine = engineSettings(options, generatedSettings->path());
                source = makeSource(options, dataset.lists, engine.path, options.video);
            }
            const FrameOverlay overlay = source->compute(frame.image, frame.telemetry->record);
            summary.librarySeconds += overlay.librarySeconds;
            if (footprintFile) {
                // Every frame with telemetry passes through the calculator's
                // smoothing, as through the engine's.
                const qvar::FrameFootprint footprint =
                    engine.footprints->footprint(size.width, size.height, frame.telemetry->record);
                if (drawn) {
                    const TelemetryValues values = decodeTelemetry(frame.telemetry->record);
                    footprintFile->add(index + 1, footprint, values[kLongitudeField], values[kLatitudeField],
                                       values[kAltitudeField], frame.telemetry->set.timestamp);
                }
            }
            if (drawn) {
                const auto drawStart = Clock::now();
                drawOverlay(frame.image, overlay);
                drawCaption(frame.image,
                            Caption{index + 1, std::max(expected, index + 1), source->name(),
                                    decodeTelemetry(frame.telemetry->record)},
                            overlay, options.marker);
                summary.drawingSeconds += secondsSince(drawStart);
                ++(overlay.refused ? summary.overlay.refused : summary.overlay.drawn);
                if (featureInView(overlay, frame.image.size())) ++summary.overlay.inView;
                if (results) results->add(resultLine(index + 1, time, source->name(), options.marker, overlay));
                const qvar::klv::UasDatalinkSet& set = frame.telemetry->set;
                if (set.frameCenterLatitude && set.frameCenterLongitude) {
                    const double distance = groundDistance(overlay.centre.y, overlay.centre.x,
                                                           *set.frameCenterLatitude, *set.frameCenterLongitude);
                    if (std::isfinite(distance)) {
                        ++summary.centresCompared;
                        summary.centreDistanceSum += distance;
                        summary.centreDistanceMax = std::max(summary.centreDistanceMax, distance);
                    }
                }
            }
        } else if (drawn) {
            ++summary.withoutTelemetry;
        }

        if (drawn) {
            if (video) video->writeFrame(frame.image, time);
            const auto pngStart = Clock::now();
            if (folder) folder->write(frameFileName(index), frame.image);
            if (png) png->write(frameFileName(index), frame.image);
            pngSeconds += secondsSince(pngStart);
            ++summary.overlay.written;
            progress.update(std::min(summary.overlay.written, total));
        }
        ++index;
        if (wanted != 0 && summary.overlay.written == wanted) {
            stop = true;
            break;
        }
    }
    progress.finish();
    if (summary.overlay.written == 0) {
        throw InputError(options.video, index == 0 ? "holds no video frames"
                                                   : "has no frames from --first " + std::to_string(options.first));
    }
    commitRunOutputs(video.get(), footprintFile.get(), {folder.get(), png.get()}, results ? &*results : nullptr,
                     options.overwrite);
    if (footprintFile) summary.overlay.footprints = footprintFile->frames();

    // The reader is done or stopped: its counters are final once it is joined.
    stop = true;
    queue.close();
    reader.thread.join();
    summary.output = options.out + (png ? " and " + options.pngOut : std::string());
    if (footprintFile) summary.footprintFile = options.footprints;
    summary.klvRead = input.klv().packetsRead();
    summary.klvRejected = input.klv().packetsRejected();
    summary.dropped = queue.dropped();
    summary.decodeSeconds = input.decodeSeconds();
    summary.encodeSeconds = (video ? video->encodeSeconds() : 0.0) + pngSeconds;
    summary.overlay.meanLibrarySeconds =
        summary.librarySeconds / static_cast<double>(std::max<std::size_t>(summary.overlay.drawn + summary.overlay.refused, 1));
    summary.wallSeconds = secondsSince(runStart);
    summary.overlay.warnings = datasetWarnings(summary.overlay.dataset);
    if (summary.overlay.dataset.features > 0 && summary.overlay.inView == 0) {
        summary.overlay.warnings.push_back(summary.overlay.drawn + summary.overlay.refused == 0
                                               ? "no frame had usable telemetry"
                                               : "no feature was in view in any frame");
    }
    return summary;
}

std::vector<std::string> describeVideoSummary(const VideoOverlaySummary& summary) {
    std::vector<std::string> lines;
    const OverlaySummary& overlay = summary.overlay;
    std::string line = "wrote " + std::to_string(overlay.written) + (overlay.written == 1 ? " frame" : " frames") +
                       " to " + summary.output + " with the " + overlay.engine + ": " +
                       std::to_string(overlay.drawn) + " drawn";
    if (overlay.checksPose) line += ", " + std::to_string(overlay.refused) + " refused by the pose check";
    line += ", " + std::to_string(summary.withoutTelemetry) + " without telemetry";
    if (summary.stopped) line += " (live stream ended by interrupt)";
    lines.push_back(line);
    line = "KLV packets: " + std::to_string(summary.klvRead) + " read, " + std::to_string(summary.klvRejected) +
           " rejected";
    if (summary.dropped > 0) line += "; " + std::to_string(summary.dropped) + " frames dropped, the output fell behind";
    lines.push_back(line);
    char timing[256];
    std::snprintf(timing, sizeof timing,
                  "time: decode %.2f s (reader thread), library %.2f s, drawing %.2f s, encode %.2f s; "
                  "%.1f frames per second overall",
                  summary.decodeSeconds, summary.librarySeconds, summary.drawingSeconds, summary.encodeSeconds,
                  summary.wallSeconds > 0.0 ? static_cast<double>(overlay.written) / summary.wallSeconds : 0.0);
    lines.push_back(timing);
    if (summary.centresCompared > 0) {
        char centres[200];
        std::snprintf(centres, sizeof centres,
                      "frame centre: %zu frames carry the telemetry's own; the library's lies %.1f m from it on "
                      "average, %.1f m at most",
                      summary.centresCompared, summary.centreDistanceSum / static_cast<double>(summary.centresCompared),
                      summary.centreDistanceMax);
        lines.push_back(centres);
    }
    lines.push_back("dataset: " + describeCounts(overlay.dataset));
    if (summary.footprintFile) {
        lines.push_back("wrote " + std::to_string(overlay.footprints) + " footprints and the flight track to " +
                        *summary.footprintFile);
    }
    for (const std::string& warning : overlay.warnings) lines.push_back("warning: " + warning);
    return lines;
}

}  // namespace overlay
