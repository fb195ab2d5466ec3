#include "overlay/OverlayRun.h"

#include <cstdio>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

#include "overlay/ArOverlaySource.h"
#include "overlay/DatasetReading.h"
#include "overlay/ElevationSettings.h"
#include "overlay/FootprintFile.h"
#include "overlay/FrameSource.h"
#include "overlay/FrameVisibility.h"
#include "overlay/ImageEncoder.h"
#include "overlay/InputError.h"
#include "overlay/MarkerOverlaySource.h"
#include "overlay/OutputFolder.h"
#include "overlay/OverlayDrawing.h"
#include "overlay/ProgressBar.h"
#include "overlay/ResultsFile.h"
#include "overlay/RunOutputs.h"
#include "overlay/SettingsFrameSize.h"
#include "overlay/TelemetryFile.h"
#include "qv_ar_engine/GroundFootprint.h"

namespace overlay {
namespace {

// The library's message for a file it cannot load ends with a line end.
std::string oneLine(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    for (char& c : text) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    return text;
}

std::unique_ptr<OverlaySource> makeSource(const OverlayOptions& options, MarkerLists lists) {
    if (options.marker) {
        try {
            return std::make_unique<MarkerOverlaySource>(std::move(lists), options.settings);
        } catch (const std::invalid_argument& error) {
            throw InputError(options.settings, "the marker engine cannot load the camera settings: " +
                                                   oneLine(error.what()));
        }
    }
    try {
        return std::make_unique<ArOverlaySource>(options.dataset, options.settings, options.zoneWidthA,
                                                 options.zoneWidthB, options.targets);
    } catch (const std::invalid_argument& error) {
        // The settings were read before, so what fails here is the dataset.
        throw InputError(options.dataset, "the 2D AR engine cannot load the dataset: " + oneLine(error.what()));
    }
}

}  // namespace

std::string frameFileName(std::size_t index) {
    char name[32];
    std::snprintf(name, sizeof name, "frame_%04zu.png", index + 1);
    return name;
}

OverlaySummary renderOverlay(const OverlayOptions& options, std::ostream& messages, bool progressIsInteractive,
                             const std::function<bool()>& interrupted) {
    const std::vector<TelemetryFrame> telemetry = readTelemetry(options.telemetry, options.telemetryFormat);
    if (options.first >= telemetry.size()) {
        throw UsageError("--first " + std::to_string(options.first) + ": the telemetry has " +
                         std::to_string(telemetry.size()) + " frames, numbered from 0");
    }
    const std::size_t available = telemetry.size() - options.first;
    const std::size_t count = options.count == 0 ? available : options.count;
    if (count > available) {
        throw UsageError("--count " + std::to_string(count) + ": the telemetry has only " +
                         std::to_string(available) + " frames from frame " + std::to_string(options.first));
    }
    const std::size_t end = options.first + count;

    const cv::Size size = readSettingsFrameSize(options.settings);
    const FrameSource pictures(options.frames, size, telemetry.size());
    // With an elevation model the engines read a copy of the settings that
    // names it; loading the footprint calculator first reports a model the
    // library cannot read as such.
    std::unique_ptr<ElevationSettings> elevation;
    OverlayOptions engineOptions = options;
    if (!options.elevation.empty()) {
        elevation = std::make_unique<ElevationSettings>(options.settings, options.elevation, options.elevationDatum);
        engineOptions.settings = elevation->path();
    }
    std::unique_ptr<qvar::FootprintCalculator> footprints;
    if (!options.elevation.empty() || !options.footprints.empty()) {
        try {
            footprints = std::make_unique<qvar::FootprintCalculator>(engineOptions.settings);
        } catch (const std::invalid_argument& error) {
            throw InputError(options.elevation.empty() ? options.settings : options.elevation,
                             "the library cannot load the elevation model: " + oneLine(error.what()));
        }
    }
    // Read with the settings the engines get, so that on an elevation model
    // the marker lists lie on it as the 2D AR engine's dataset does.
    DatasetContent dataset = readDataset(options.dataset, options.marker, options.markerHeightOffset,
                                         elevation ? elevation->path() : std::string());
    const std::unique_ptr<OverlaySource> source = makeSource(engineOptions, std::move(dataset.lists));
    OutputFolder out(options.out, options.overwrite);
    ImageEncoder encoder(out, options.encoders);
    // After the folder, which it may lie in, so that it is removed first on failure.
    std::optional<ResultsFile> results;
    if (!options.results.empty()) results.emplace(options.results, options.overwrite);
    std::unique_ptr<FootprintFile> footprintFile;
    if (!options.footprints.empty()) {
        footprintFile = std::make_unique<FootprintFile>(options.footprints, false, options.overwrite);
    }

    OverlaySummary summary;
    summary.dataset = dataset.counts;
    summary.engine = source->name();
    summary.checksPose = source->checksPose();
    double librarySeconds = 0.0;
    ProgressBar progress(messages, count, options.progress, progressIsInteractive);
    cv::Mat skipped(size, CV_8UC3, cv::Scalar::all(0));

    for (std::size_t index = 0; index < end; ++index) {
        if (interrupted && interrupted()) throw Interrupted();
        const bool drawn = index >= options.first;
        // Frames before the first drawn one still pass through the engine, so
        // that its moving averages are those of a whole run.
        cv::Mat image = drawn ? pictures.frame(index) : skipped;
        const FrameOverlay overlay = source->compute(image, telemetry[index].record);
        if (footprintFile) {
            // Every frame passes through the calculator's smoothing, as through the engine's.
            const qvar::FrameFootprint footprint = footprints->footprint(size.width, size.height, telemetry[index].record);
            const TelemetryValues& values = telemetry[index].values;
            if (drawn) {
                footprintFile->add(index + 1, footprint, values[kLongitudeField], values[kLatitudeField],
                                   values[kAltitudeField]);
            }
        }
        if (!drawn) continue;

        librarySeconds += overlay.librarySeconds;
        if (overlay.refused) {
            ++summary.refused;
        } else {
            ++summary.drawn;
        }
        if (featureInView(overlay, image.size())) ++summary.inView;
        if (results) results->add(resultLine(index + 1, std::nullopt, source->name(), options.marker, overlay));
        drawOverlay(image, overlay);
        drawCaption(image, Caption{index + 1, telemetry.size(), source->name(), telemetry[index].values}, overlay,
                    options.marker);
        encoder.write(frameFileName(index), image);
        ++summary.written;
        progress.update(summary.written);
    }
    encoder.finish();
    progress.finish();
    commitRunOutputs(nullptr, footprintFile.get(), {&out}, results ? &*results : nullptr, options.overwrite);
    if (footprintFile) summary.footprints = footprintFile->frames();
    summary.meanLibrarySeconds = librarySeconds / static_cast<double>(summary.written);
    summary.warnings = datasetWarnings(summary.dataset);
    if (summary.dataset.features > 0 && summary.inView == 0) {
        summary.warnings.push_back("no feature was in view in any frame");
    }
    return summary;
}

}  // namespace overlay
