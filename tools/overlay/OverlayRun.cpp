/*
 * Draws the overlay for a telemetry file. The telemetry is read and the frame range checked first,
 * then the settings give the frame size, the engine settings and the dataset, from which the
 * engine is made. The pipeline borrows the engine and owns the sinks; rows go through it one at a
 * time from row 0, and it keeps the counts that become the summary. Finishing it comes after the
 * last row, and the footprint count and warnings are read only then.
 */
#include "overlay/OverlayRun.h"

#include <cstdio>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

#include "overlay/FramePipeline.h"
#include "overlay/ProgressBar.h"
#include "overlay/engine/EngineSetup.h"
#include "overlay/engine/SettingsFrameSize.h"
#include "overlay/input/DatasetReading.h"
#include "overlay/input/FrameSource.h"
#include "overlay/input/InputError.h"
#include "overlay/input/TelemetryFile.h"
#include "overlay/output/FrameSinks.h"
#include "overlay/output/ViewerSink.h"

namespace overlay {

// The number is padded to at least four digits: index 0 gives frame_0001.png and index 9999 gives
// frame_10000.png. The buffer holds the longest 64-bit number, 20 digits, with the fixed text and
// the terminator (31 bytes).
std::string frameFileName(std::size_t index) {
    char name[32];
    std::snprintf(name, sizeof name, "frame_%04zu.png", index + 1);
    return name;
}

OverlaySummary renderOverlay(const OverlayOptions& options, std::ostream& messages, bool progressIsInteractive,
                             const std::function<bool()>& interrupted) {
    const std::vector<TelemetryFrame> telemetry = readTelemetry(options.telemetry, options.telemetryFormat);
    // This also refuses empty telemetry, and it keeps the subtraction below from wrapping around.
    if (options.first >= telemetry.size()) {
        throw UsageError("--first " + std::to_string(options.first) + ": the telemetry has " +
                         std::to_string(telemetry.size()) + " frames, numbered from 0");
    }
    const std::size_t available = telemetry.size() - options.first;
    // With 100 rows and first 90, count 0 becomes 10, while a count of 11 is refused.
    const std::size_t count = options.count == 0 ? available : options.count;
    if (count > available) {
        throw UsageError("--count " + std::to_string(count) + ": the telemetry has only " +
                         std::to_string(available) + " frames from frame " + std::to_string(options.first));
    }
    const std::size_t end = options.first + count;

    const cv::Size size = readSettingsFrameSize(options.settings);
    const FrameSource pictures(options.frames, size, telemetry.size());
    EngineSettings engine = loadEngineSettings(options, readSettingsFile(options.settings), options.settings);
    // Read with the settings the engines get, so that on an elevation model
    // the marker lists lie on it as the 2D AR engine's dataset does.
    DatasetContent dataset =
        readDataset(options.dataset, options.marker, options.markerHeightOffset, &engine.settings);
    // Only the lists are moved out; dataset.counts is still needed for the summary.
    const std::unique_ptr<OverlaySource> source =
        makeOverlaySource(options, std::move(dataset.lists), engine.settings, options.settings);

    FramePipeline pipeline(options.marker, telemetry.size());
    pipeline.setEngine(source.get(), engine.footprints.get());
    pipeline.addSink(std::make_unique<ImageFolderSink>(options.out, options.overwrite, true, options.encoders));
    // After the folder, which it may lie in, so that it is removed first on failure.
    if (!options.results.empty()) {
        pipeline.addSink(std::make_unique<ResultsSink>(options.results, options.overwrite, source->name(),
                                                       options.marker));
    }
    if (!options.viewer.empty()) {
        // A telemetry file's frames carry no times: the viewer's video shows
        // one per second, the rate of the sample flight's rows.
        pipeline.addSink(std::make_unique<ViewerSink>(options.viewer, options.overwrite, size, std::make_pair(1, 1),
                                                      options.dataset, options.viewerTiles));
    }
    // A borrowed pointer for the frame count at the end; the pipeline owns the sink once it is
    // added.
    FootprintSink* footprintSink = nullptr;
    if (!options.footprints.empty()) {
        auto footprints = std::make_unique<FootprintSink>(options.footprints, false, options.overwrite,
                                                         !options.marker && !options.targets.empty());
        footprintSink = footprints.get();
        pipeline.addSink(std::move(footprints));
    }

    OverlaySummary& summary = pipeline.summary();
    summary.dataset = dataset.counts;
    summary.engine = source->name();
    summary.checksPose = source->checksPose();
    ProgressBar progress(messages, count, options.progress, progressIsInteractive);
    // One black picture stands in for the rows before first, so no image is fetched for them.
    const cv::Mat skipped(size, CV_8UC3, cv::Scalar::all(0));

    // Starts at 0, not at first: earlier rows also run through the pipeline, marked as not drawn.
    // With first 5 and count 3, rows 0 to 4 run undrawn and 5 to 7 are drawn.
    for (std::size_t index = 0; index < end; ++index) {
        // Leaves before pipeline.finish(), so the sinks are never finished on an interrupt.
        if (interrupted && interrupted()) throw Interrupted();
        PipelineFrame frame;
        frame.index = index;
        frame.drawn = index >= options.first;
        frame.image = frame.drawn ? pictures.frame(index) : skipped;
        frame.telemetry = PipelineFrame::Telemetry{telemetry[index].record, telemetry[index].values, std::nullopt,
                                                   std::nullopt, std::nullopt, std::nullopt, {}, std::nullopt};
        pipeline.run(frame);
        if (frame.drawn) progress.update(summary.written);
    }
    progress.finish();
    pipeline.finish();
    if (footprintSink) summary.footprints = footprintSink->frames();
    // Comes last because it judges the filled summary, which is a reference into the pipeline and
    // is copied on return.
    summary.warnings = runWarnings(summary);
    return summary;
}

}  // namespace overlay
