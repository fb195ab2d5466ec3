/*
 * Draws the overlay on a video or live stream and then words the result as lines of text. A reader
 * thread takes frames from the input while the calling thread gives them times, pairs them with
 * telemetry from beside the video or from its KLV, and runs them through the pipeline to the
 * sinks. The engine may be made late and remade when the sensor changes, so the pipeline holds
 * only borrowed pointers to it. The two threads share the input and a stop flag; counters are
 * collected after the reader is joined. The summary filled here is all that the describing
 * function needs.
 */
#include "overlay/VideoOverlayRun.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>

#include "overlay/FramePipeline.h"
#include "overlay/MuxRun.h"
#include "overlay/ProgressBar.h"
#include "overlay/engine/EngineSetup.h"
#include "overlay/engine/VideoCameraSettings.h"
#include "overlay/input/DatasetReading.h"
#include "overlay/input/FrameClock.h"
#include "overlay/input/InputError.h"
#include "overlay/input/LibraryLog.h"
#include "overlay/input/SideTelemetry.h"
#include "overlay/input/TelemetryEncoding.h"
#include "overlay/input/VideoFrameReader.h"
#include "overlay/input/VideoInput.h"
#include "overlay/output/FrameSinks.h"
#include "overlay/output/ViewerSink.h"
#include "overlay/output/VideoOutput.h"
#include "qv_ar_engine/KlvSecurity.h"

namespace overlay {
namespace {

// The frame rate taken when a stream states none.
constexpr std::pair<int, int> kFallbackFrameRate = {25, 1};
// The horizontal field of view (degrees) of settings made before the
// telemetry's is known; only their elevation model is read.
constexpr double kProvisionalFieldOfView = 60.0;

// How often an interrupt is looked for while no frame arrives.
constexpr std::chrono::milliseconds kInterruptPoll(50);

using Clock = std::chrono::steady_clock;

// Uses the steady clock, so a change of the system time during a run does not distort the result.
double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The field of view's aspect (horizontal to vertical) a set states, when it
// states both.
std::optional<double> fieldOfViewAspect(const qvar::klv::UasDatalinkSet& set) {
    if (!set.horizontalFieldOfView || !set.verticalFieldOfView) return std::nullopt;
    // Written as a negated comparison so that NaN is refused along with zero and negative angles,
    // which also rules out a division by zero.
    if (!(*set.horizontalFieldOfView > 0.0) || !(*set.verticalFieldOfView > 0.0)) return std::nullopt;
    return *set.horizontalFieldOfView / *set.verticalFieldOfView;
}

}  // namespace

// Runs in a fixed order: open the input, load what can be loaded, make the sinks, loop over the
// frames, finish, then gather the counters. An interrupt throws for a file but ends a live stream
// normally, with the frames received so far kept.
VideoOverlaySummary renderVideoOverlay(const OverlayOptions& options, std::ostream& messages,
                                       bool progressIsInteractive, const std::function<bool()>& interrupted) {
    const auto runStart = Clock::now();
    VideoOverlaySummary summary;
    const char* engineName = options.marker ? "marker engine" : "2D AR engine";
    // The log's count is not reset for a run, so the messages of this run are the difference from
    // this value.
    const std::size_t messagesBefore = LibraryLog::count();

    // Frame source: the video and its KLV, read on a reader thread.
    std::atomic<bool> stop{false};
    // While the input opens (a live stream may keep it waiting) an interrupt
    // is looked for directly; later the reader thread sees only stop, which
    // this thread sets.
    const std::thread::id runThread = std::this_thread::get_id();
    const auto interruptedHere = [&interrupted] { return interrupted && interrupted(); };
    // Held by pointer because the input must be constructed inside the try block yet outlive it.
    std::unique_ptr<VideoInput> opened;
    try {
        opened = std::make_unique<VideoInput>(
            options.video,
            [&stop, interruptedHere, runThread] {
                // The caller's interrupt function is called only on the run's own thread, so it
                // need not be thread-safe.
                return stop.load() || (std::this_thread::get_id() == runThread && interruptedHere());
            },
            options.strict, options.live);
    } catch (const InputError&) {
        // An interrupt while a stream opens is the user's, not the stream's fault.
        if (interruptedHere()) throw Interrupted();
        throw;
    }
    VideoInput& input = *opened;
    // Opening can succeed although an interrupt came meanwhile; this catches it before any output
    // is prepared.
    if (interruptedHere()) throw Interrupted();
    const cv::Size size = input.size();
    std::pair<int, int> frameRate = input.frameRate();
    if (frameRate.first <= 0) frameRate = kFallbackFrameRate;
    const double framesPerSecond = static_cast<double>(frameRate.first) / frameRate.second;
    const std::size_t expected = input.expectedFrames();
    // A picture (a PNG under another name) opens as a stream of one frame.
    if (!input.live() && (input.stillImage() || expected <= 1)) {
        // Live input is exempt, as its length cannot be known in advance.
        throw InputError(options.video, "is not a video: it holds no video stream of more than one frame");
    }
    const std::optional<SideTelemetry> side = telemetryBesideVideo(options, input.live() || input.hasKlvStreams(), size);

    // Engine set-up. With settings the engine loads now; without, at the
    // first frame with telemetry, whose field of view gives the sensor's
    // aspect. With an elevation model and no settings, provisional settings
    // of the stream's frame size name it already, so that a model the library
    // cannot read is reported before any output is made and the dataset is
    // read on it (of these settings that reading takes only the model).
    EngineSettings engine;
    const bool settingsNow = !options.settings.empty() || !options.elevation.empty();
    if (!options.settings.empty()) {
        engine = loadEngineSettings(options, readSettingsFile(options.settings), options.settings);
    } else if (!options.elevation.empty()) {
        engine = loadEngineSettings(options, videoCameraSettings(size, kProvisionalFieldOfView, std::nullopt),
                                    options.video);
    }
    // The dataset stays const and its lists are passed without moving, because another engine may
    // be made from them when the sensor changes.
    const DatasetContent dataset = readDataset(options.dataset, options.marker, options.markerHeightOffset,
                                               settingsNow ? &engine.settings : nullptr);
    std::unique_ptr<OverlaySource> source;
    // Provisional settings do not make an engine: source stays null, which is what tells the frame
    // loop to make one from the telemetry.
    if (!options.settings.empty()) {
        source = makeOverlaySource(options, dataset.lists, engine.settings, options.settings);
    }
    // The aspect last stated by the KLV, compared with the next one to notice a change of sensor.
    std::optional<double> sensorAspect;

    // Sinks, made in the order their errors are reported, fed and finished
    // in the order they are added.
    const bool videoOut = VideoOutput::isVideoPath(options.out);
    std::unique_ptr<VideoFileSink> videoSink;
    std::unique_ptr<ImageFolderSink> folderSink;
    std::unique_ptr<ImageFolderSink> pngSink;
    std::unique_ptr<ResultsSink> resultsSink;
    std::unique_ptr<FootprintSink> footprintSink;
    std::unique_ptr<ViewerSink> viewerSink;
    // --mux with a dataset: the annotated video goes out with KLV made from
    // the telemetry beside the video instead of the input's own.
    const bool madeKlv = !options.mux.empty();
    // Thrown before the sinks below are made.
    if (madeKlv && !side) {
        throw InputError(options.video, "has no telemetry to mux: give --telemetry FILE (.SRT or CSV)");
    }
    // KLV goes out only in a transport stream; with another video format, or with an image folder,
    // the output has none.
    const bool carriesKlv =
        videoOut && VideoOutput::isTransportStreamPath(options.out) && (madeKlv || input.hasKlvStreams());
    if (videoOut) {
        // The number of KLV streams is fixed here, before the first frame: one for KLV made from
        // side telemetry, otherwise as many as the input has, or 0 when none is carried.
        videoSink = std::make_unique<VideoFileSink>(options.out, size, frameRate,
                                                    carriesKlv ? (madeKlv ? 1 : input.klvStreams()) : 0,
                                                    input.live(), options.overwrite);
        std::error_code error;
        // symlink_status looks at the link and not at its target, so a dangling link counts as
        // existing. A link is not a regular file either and is refused even with overwrite.
        if (std::filesystem::exists(std::filesystem::symlink_status(options.out, error))) {
            if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(options.out, error))) {
                throw InputError(options.out, "exists and is not a regular file");
            }
            if (!options.overwrite) throw InputError(options.out, "exists; --overwrite replaces it");
        }
    } else {
        folderSink = std::make_unique<ImageFolderSink>(options.out, options.overwrite, true, options.encoders);
    }
    if (!options.pngOut.empty()) {
        pngSink = std::make_unique<ImageFolderSink>(options.pngOut, options.overwrite, true, options.encoders);
    }
    if (!options.results.empty()) {
        resultsSink = std::make_unique<ResultsSink>(options.results, options.overwrite, engineName, options.marker);
    }
    if (!options.footprints.empty()) {
        footprintSink = std::make_unique<FootprintSink>(
            options.footprints, true, options.overwrite,
            !options.marker && (options.klvTargets || !options.targets.empty()));
    }
    if (!options.viewer.empty()) {
        viewerSink = std::make_unique<ViewerSink>(options.viewer, options.overwrite, size, frameRate, options.dataset,
                                                  options.viewerTiles);
    }
    // Taken before the sink is moved into the pipeline, which leaves footprintSink null; it is
    // read again for the frame count at the end.
    FootprintSink* footprints = footprintSink.get();

    FramePipeline pipeline(options.marker, expected);
    pipeline.setKlvTargets(options.klvTargets);
    pipeline.setEngine(source.get(), engine.footprints.get());
    // This order is not the one the sinks were made in: footprints come directly after the video
    // here. Moving a line changes the order of feeding and finishing.
    if (videoSink) pipeline.addSink(std::move(videoSink));
    if (footprintSink) pipeline.addSink(std::move(footprintSink));
    if (folderSink) pipeline.addSink(std::move(folderSink));
    if (pngSink) pipeline.addSink(std::move(pngSink));
    if (resultsSink) pipeline.addSink(std::move(resultsSink));
    if (viewerSink) pipeline.addSink(std::move(viewerSink));
    // A live reference: the loop reads counts.written from it after pipeline.run() to decide when
    // enough frames are out.
    OverlaySummary& counts = pipeline.summary();
    counts.engine = engineName;
    counts.checksPose = !options.marker;
    counts.dataset = dataset.counts;

    // Made KLV counts as a single stream, numbered 0, whatever the input carries.
    FrameClock clock(framesPerSecond, madeKlv ? 1 : input.klvStreams());
    // Declared after the input and the stop flag it uses, so on an exception it is destroyed
    // before them.
    VideoFrameReader reader(input, stop);

    const std::size_t wanted = options.count;
    // An explicit count wins; otherwise 300 expected frames and first 100 give 200. It is 0 when
    // the length is unknown or first lies beyond it, a case the subtraction must not reach.
    const std::size_t total = wanted != 0 ? wanted : (expected > options.first ? expected - options.first : 0);
    ProgressBar progress(messages, total, options.progress, progressIsInteractive);
    std::size_t index = 0;
    VideoFrame frame;
    for (;;) {
        // Once stopped, the interrupt is not asked again, and the loop goes on popping until the
        // reader reports the end.
        if (!summary.stopped && interruptedHere()) {
            if (!input.live()) throw Interrupted();
            // A live stream ends here: what was received still goes out.
            summary.stopped = true;
            reader.stop();
        }
        // The wait is bounded so that control returns to the interrupt test above even when a
        // stream delivers nothing.
        const VideoFrameReader::Pop popped = reader.pop(frame, kInterruptPoll);
        if (popped == VideoFrameReader::Pop::kWaiting) continue;
        if (popped == VideoFrameReader::Pop::kEnd) break;

        PipelineFrame next;
        next.index = index;
        next.drawn = index >= options.first;
        next.image = std::move(frame.image);
        // Frames before first pass through the clock too, along with the number dropped ahead of
        // them, so that its view of the stream has no unexplained gaps.
        next.time = clock.frameTime(frame.time, frame.droppedBefore);
        next.resultTime = next.time;
        if (madeKlv) {
            // The input's own packets are discarded, as the made ones take their place in the
            // output.
            frame.klv.clear();
        } else {
            next.klv = std::move(frame.klv);
        }
        // klvTimes runs parallel to klv, one time per packet in the same order; whatever adds a
        // packet must add its time.
        for (const KlvPacket& packet : next.klv) {
            next.klvTimes.push_back(clock.klvTime(static_cast<std::size_t>(packet.stream), packet.time));
        }

        std::optional<TelemetryFrame> besideFrame;
        if (side) besideFrame = side->frameAt(index, next.time);
        // Telemetry beside the video takes precedence: once there is any, the KLV branch below is
        // not reached, not even for a frame the side telemetry has nothing for.
        if (side && besideFrame) {
            if (!source) {
                // Made once, from the first frame that has telemetry. A later change of the field
                // of view does not remake the engine in this branch.
                engine = loadEngineSettings(
                    options, videoCameraSettings(size, besideFrame->values[kFieldOfViewField], std::nullopt),
                    options.video);
                source = makeOverlaySource(options, dataset.lists, engine.settings, options.video);
                pipeline.setEngine(source.get(), engine.footprints.get());
            }
            next.telemetry = PipelineFrame::Telemetry{besideFrame->record, besideFrame->values, std::nullopt,
                                                      std::nullopt, std::nullopt, std::nullopt, {}, std::nullopt};
            if (madeKlv) {
                // Seconds from the telemetry's start plus the frame's time, held at 0 or above
                // because the stamp is unsigned. It is sent in microseconds: 12.5 becomes
                // 12500000.
                const double stamp = std::max(0.0, side->startTime().value_or(0.0) + next.time);
                KlvPacket packet;
                // Needs the telemetry stored in next just above and an engine set, since the
                // frame's footprint goes into the packet.
                packet.bytes = muxedLocalSet(*besideFrame, size, static_cast<std::uint64_t>(std::llround(stamp * 1e6)),
                                             *pipeline.footprint(next));
                // The packet keeps the frame's own time from the stream, while klvTimes gets what
                // the clock makes of that same time.
                packet.time = frame.time;
                next.klv.push_back(std::move(packet));
                next.klvTimes.push_back(clock.klvTime(0, frame.time));
            }
        } else if (side) {
            if (next.drawn) ++summary.withoutTelemetry;
        } else if (frame.telemetry) {
            const qvar::klv::UasDatalinkSet& set = frame.telemetry->set;
            const std::optional<double> aspect = fieldOfViewAspect(set);
            // Needs an earlier aspect to compare with, and does not apply when a settings file
            // fixes the camera. Going from 16:9 to 4:3 gives a ratio of 0.75, a deviation of 0.25
            // to set against the limit.
            const bool sensorChanged = source && options.settings.empty() && aspect && sensorAspect &&
                                       std::fabs(*aspect / *sensorAspect - 1.0) > kSensorChangeRatio;
            if (!source || sensorChanged) {
                // The engine of another sensor starts afresh, its smoothing too.
                pipeline.setEngine(nullptr, nullptr);
                // Only after the pipeline has let go of its pointer, which would otherwise dangle.
                source.reset();
                // The elevation model stays loaded through the change: the
                // library shares one model per file while anything holds it,
                // so the new settings' readers take it without reading the
                // file again.
                const std::unique_ptr<qvar::FootprintCalculator> holdsModel = std::move(engine.footprints);
                engine = loadEngineSettings(
                    options,
                    videoCameraSettings(size, set.horizontalFieldOfView.value_or(0.0), set.verticalFieldOfView),
                    options.video);
                source = makeOverlaySource(options, dataset.lists, engine.settings, options.video);
                pipeline.setEngine(source.get(), engine.footprints.get());
                // The first engine is not a change: sensorChanged is false while source is null.
                if (sensorChanged) ++summary.sensorChanges;
            }
            // Replaced whenever a set states both angles, so the comparison is with the latest
            // aspect. A slow drift in steps below the limit is therefore not taken for a new
            // sensor.
            if (aspect) sensorAspect = aspect;
            // Heights from the ellipsoid: counted when the geoid brought them
            // to mean sea level, warned of once when they had to stay as they are.
            if (frame.telemetry->heights == qvar::klv::RecordHeights::kFromEllipsoid && next.drawn) {
                // Counts drawn frames only, whereas the warning below may also come from a frame
                // before first.
                ++summary.ellipsoidHeights;
            } else if (frame.telemetry->heights == qvar::klv::RecordHeights::kEllipsoidKept && !summary.ellipsoidKept) {
                summary.ellipsoidKept = true;
                messages << kEllipsoidKeptWarning << '\n';
            }
            // The values are decoded from the record instead of taken from the set, so they match
            // what the record holds after rounding to its steps.
            next.telemetry = PipelineFrame::Telemetry{frame.telemetry->record, decodeTelemetry(frame.telemetry->record),
                                                      set.timestamp, set.frameCenterLatitude,
                                                      set.frameCenterLongitude, frame.telemetry->vmti, {},
                                                      frame.telemetry->corners};
            if (frame.telemetry->security) {
                next.telemetry->securityMarking = qvar::klv::securityMarking(*frame.telemetry->security);
            }
        } else if (next.drawn) {
            ++summary.withoutTelemetry;
        }
        // Frames without telemetry go through as well, with next.telemetry left empty.
        pipeline.run(next);
        // Capped because the expected length may be lower than the number of frames that arrive;
        // with an unknown length this stays at 0.
        if (next.drawn) progress.update(std::min(counts.written, total));
        ++index;
        if (wanted != 0 && counts.written == wanted) {
            // Tells the reader that no more frames are wanted, so that the join further down can
            // return.
            reader.stop();
            break;
        }
    }
    progress.finish();
    // Checked before the pipeline is finished, so a run that wrote nothing fails without finishing
    // its sinks. An index of 0 means that no frame came at all; otherwise first lay beyond the
    // end.
    if (counts.written == 0) {
        throw InputError(options.video, index == 0 ? "holds no video frames"
                                                   : "has no frames from --first " + std::to_string(options.first));
    }
    pipeline.finish();

    // The reader is done or stopped: its counters are final once it is joined.
    reader.join();
    // A copy taken after finishing, so the footprint count and the warnings below are set in the
    // copy and not in the pipeline's own summary.
    summary.overlay = counts;
    summary.output = options.out + (options.pngOut.empty() ? std::string() : " and " + options.pngOut);
    if (footprints) {
        summary.footprintFile = options.footprints;
        summary.overlay.footprints = footprints->frames();
    }
    summary.telemetrySource = side ? side->describe() : "telemetry: the video's KLV stream";
    summary.klvRead = input.klv().packetsRead();
    summary.klvRejected = input.klv().packetsRejected();
    summary.klvStreamsCarried = carriesKlv ? input.klvStreams() : 0;
    summary.dropped = reader.dropped();
    summary.lostUpstream = clock.lost();
    // Adds the times the clock mended to the breaks the input noticed, reported as one number.
    summary.timesRepaired = clock.repaired() + input.clockBreaks();
    summary.untimedFrames = clock.untimed();
    summary.damagedPackets = input.damagedPackets();
    summary.libraryMessages = LibraryLog::count() - messagesBefore;
    if (summary.libraryMessages > 0) summary.firstLibraryMessage = LibraryLog::first();
    summary.decodeSeconds = input.decodeSeconds();
    summary.librarySeconds = pipeline.librarySeconds();
    summary.drawingSeconds = pipeline.drawingSeconds();
    summary.encodeSeconds = pipeline.sinkSeconds();
    summary.centresCompared = pipeline.centresCompared();
    summary.detectionsCompared = pipeline.detectionsCompared();
    summary.detectionDistanceSum = pipeline.detectionDistanceSum();
    summary.detectionDistanceMax = pipeline.detectionDistanceMax();
    summary.cornersCompared = pipeline.cornersCompared();
    summary.cornerDistanceSum = pipeline.cornerDistanceSum();
    summary.cornerDistanceMax = pipeline.cornerDistanceMax();
    summary.centreDistanceSum = pipeline.centreDistanceSum();
    summary.centreDistanceMax = pipeline.centreDistanceMax();
    summary.wallSeconds = secondsSince(runStart);
    // Last, because the warnings are drawn from the counts filled in above.
    summary.overlay.warnings = runWarnings(summary.overlay);
    return summary;
}

// Builds the report from the summary alone. The output, telemetry source, packet, timing and
// dataset lines appear in any run; the others are left out when they have nothing to tell. The
// string line is reused, so it must be pushed before it is assigned again.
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
    lines.push_back(summary.telemetrySource);
    line = "KLV packets: " + std::to_string(summary.klvRead) + " read, " + std::to_string(summary.klvRejected) +
           " rejected";
    if (summary.ellipsoidHeights > 0) {
        line += "; " + std::to_string(summary.ellipsoidHeights) +
                (summary.ellipsoidHeights == 1 ? " frame" : " frames") +
                " with ellipsoid heights brought to mean sea level";
    }
    if (summary.klvStreamsCarried > 1) {
        line += "; " + std::to_string(summary.klvStreamsCarried) + " KLV streams carried into the output";
    }
    if (summary.dropped > 0) line += "; " + std::to_string(summary.dropped) + " frames dropped, the output fell behind";
    if (summary.lostUpstream > 0) {
        line += "; " + std::to_string(summary.lostUpstream) +
                (summary.lostUpstream == 1 ? " frame" : " frames") + " lost upstream (gaps in the stream's times)";
    }
    lines.push_back(line);
    // One non-zero count is enough for the line, which then states the other counts too, zeros
    // included.
    if (summary.damagedPackets > 0 || summary.timesRepaired > 0 || summary.untimedFrames > 0 ||
        summary.libraryMessages > 0) {
        line = "damage: " + std::to_string(summary.damagedPackets) + " video packets refused by the decoder and "
               "skipped, " + std::to_string(summary.timesRepaired) + " frame times repaired, " +
               std::to_string(summary.untimedFrames) + " frames without a time stamp";
        if (summary.libraryMessages > 0) {
            line += "; FFmpeg reported " + std::to_string(summary.libraryMessages) +
                    (summary.libraryMessages == 1 ? " error" : " errors") + ", the first: " +
                    summary.firstLibraryMessage;
        }
        lines.push_back(line);
    }
    if (summary.sensorChanges > 0) {
        lines.push_back("sensor changes: " + std::to_string(summary.sensorChanges) +
                        " (the field of view's aspect changed; new camera settings and a new engine each time)");
    }
    char timing[256];
    // A run measured at zero seconds reports a rate of 0 rather than dividing by it. 300 frames in
    // 20 seconds read as 15.0.
    std::snprintf(timing, sizeof timing,
                  "time: decode %.2f s (reader thread), library %.2f s, drawing %.2f s, encode %.2f s; "
                  "%.1f frames per second overall",
                  summary.decodeSeconds, summary.librarySeconds, summary.drawingSeconds, summary.encodeSeconds,
                  summary.wallSeconds > 0.0 ? static_cast<double>(overlay.written) / summary.wallSeconds : 0.0);
    lines.push_back(timing);
    // "<what the telemetry carries>; the library's <verb> X m from <it> on average, Y m at most"
    const auto distanceLine = [&lines](const std::string& head, std::size_t count, double sum, double max,
                                       const char* object) {
        // Divides by count, so callers must first check that it is not 0, as the three below do. A
        // sum of 50 m over 20 comparisons reads as 2.5 m on average.
        char tail[120];
        std::snprintf(tail, sizeof tail, " %.1f m from %s on average, %.1f m at most",
                      sum / static_cast<double>(count), object, max);
        lines.push_back(head + tail);
    };
    if (summary.centresCompared > 0) {
        distanceLine("frame centre: " + std::to_string(summary.centresCompared) +
                         " frames carry the telemetry's own; the library's lies",
                     summary.centresCompared, summary.centreDistanceSum, summary.centreDistanceMax, "it");
    }
    if (summary.detectionsCompared > 0) {
        distanceLine("detections: " + std::to_string(summary.detectionsCompared) +
                         " carry the platform's own location; the library's lies",
                     summary.detectionsCompared, summary.detectionDistanceSum, summary.detectionDistanceMax, "it");
    }
    if (summary.cornersCompared > 0) {
        distanceLine("corner points: " + std::to_string(summary.cornersCompared) +
                         " carry the sensor's own; the library's lie",
                     summary.cornersCompared, summary.cornerDistanceSum, summary.cornerDistanceMax, "them");
    }
    lines.push_back("dataset: " + describeCounts(overlay.dataset));
    // Set only when the run had a footprint sink, so an empty optional means that no such file was
    // asked for.
    if (summary.footprintFile) {
        lines.push_back("wrote " + std::to_string(overlay.footprints) + " footprints and the flight track to " +
                        *summary.footprintFile);
    }
    // Warnings close the report, after the figures they refer to.
    for (const std::string& warning : overlay.warnings) lines.push_back("warning: " + warning);
    return lines;
}

}  // namespace overlay
