/*
 * Turns the tool's options into engine settings and then into the source that computes each
 * frame's overlay. loadEngineSettings lays the elevation and Earth options over the settings
 * already read and builds the footprint calculator from the result. makeOverlaySource then builds
 * the marker or the 2D AR engine on the settings it is given and, when a viewer is set, wraps it
 * in a source for the viewer's ground. At each step a std::invalid_argument becomes an InputError
 * naming the input held responsible, its message reduced to one line; other exceptions pass
 * through unchanged.
 */
#include "overlay/engine/EngineSetup.h"

#include <filesystem>
#include <stdexcept>
#include <utility>

#include "overlay/engine/ArOverlaySource.h"
#include "overlay/engine/MarkerOverlaySource.h"
#include "overlay/engine/ViewerGround.h"
#include "overlay/input/InputError.h"

namespace overlay {

// Line ends at the end are dropped before the inner ones become spaces, so "bad\nfile\n" gives
// "bad file" with no trailing space. Text made only of line ends comes back empty.
std::string oneLine(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    for (char& c : text) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    return text;
}

qvar::CameraSettings readSettingsFile(const std::string& path) {
    try {
        return qvar::readCameraSettings(path);
    } catch (const std::invalid_argument& error) {
        throw InputError(path, "cannot read the camera settings: " + oneLine(error.what()));
    }
}

EngineSettings loadEngineSettings(const OverlayOptions& options, qvar::CameraSettings settings,
                                  const std::string& settingsName) {
    EngineSettings engine;
    // Without the option, whatever model the settings already name stays in force.
    if (!options.elevation.empty()) {
        const std::string& file = options.elevation;
        // The datum is ellipsoidal only for the exact word "ellipsoid"; every other value selects
        // mean sea level.
        settings.elevationModel = qvar::CameraSettings::ElevationModel{
            file.rfind("/vsi", 0) == 0 ? file : std::filesystem::absolute(file).string(),
            options.elevationDatum == "ellipsoid" ? qvar::HeightDatum::kEllipsoid : qvar::HeightDatum::kMeanSeaLevel};
    }
    if (options.ellipsoidEarth) settings.earth = qvar::EarthModel::kEllipsoid;
    // The overrides must be complete by now: the calculator below is built from engine.settings,
    // and `settings` is moved from.
    engine.settings = std::move(settings);
    // Loading the footprint calculator first reports a model the library
    // cannot read as such.
    try {
        engine.footprints = std::make_unique<qvar::FootprintCalculator>(engine.settings);
    } catch (const std::invalid_argument& error) {
        // Without --elevation what fails is the model the settings name.
        throw InputError(options.elevation.empty() ? settingsName : options.elevation,
                         "the library cannot load the elevation model: " + oneLine(error.what()));
    }
    return engine;
}

namespace {

// Only the marker engine consumes `lists`; the 2D AR engine works from the dataset, the zone
// widths and the targets.
std::unique_ptr<OverlaySource> makeEngine(const OverlayOptions& options, MarkerLists lists,
                                          const qvar::CameraSettings& settings, const std::string& settingsName) {
    if (options.marker) {
        try {
            return std::make_unique<MarkerOverlaySource>(std::move(lists), settings);
        } catch (const std::invalid_argument& error) {
            throw InputError(settingsName, "the marker engine cannot load the camera settings: " +
                                               oneLine(error.what()));
        }
    }
    try {
        // The results file lists every feature of the dataset for every frame.
        return std::make_unique<ArOverlaySource>(options.dataset, settings, options.zoneWidthA, options.zoneWidthB,
                                                 options.targets, !options.results.empty());
    } catch (const std::invalid_argument& error) {
        // The settings were read before, so what fails here is the dataset.
        throw InputError(options.dataset, "the 2D AR engine cannot load the dataset: " + oneLine(error.what()));
    }
}

}  // namespace

std::unique_ptr<OverlaySource> makeOverlaySource(const OverlayOptions& options, MarkerLists lists,
                                                 const qvar::CameraSettings& settings,
                                                 const std::string& settingsName) {
    std::unique_ptr<OverlaySource> engine = makeEngine(options, std::move(lists), settings, settingsName);
    // With no viewer the engine is returned bare; otherwise the wrapper takes ownership of it and
    // the caller still holds a single source.
    if (options.viewer.empty()) return engine;
    try {
        return std::make_unique<ViewerGroundSource>(std::move(engine), options.dataset, settings);
    } catch (const std::invalid_argument& error) {
        // The engine has already been built with these settings, so a failure here is put down to
        // the dataset.
        throw InputError(options.dataset, "the library cannot locate the viewer's ground: " + oneLine(error.what()));
    }
}

}  // namespace overlay
