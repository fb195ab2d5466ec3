#pragma once

#include <memory>
#include <string>

#include "overlay/OverlayOptions.h"
#include "overlay/engine/MarkerLists.h"
#include "overlay/engine/OverlaySource.h"
#include "qv_ar_engine/CameraSettings.h"
#include "qv_ar_engine/GroundFootprint.h"

namespace overlay {

/// The library's message for a file it cannot load, in one line: its line
/// ends removed, inner ones made blanks.
std::string oneLine(std::string text);

/// The settings the library gets for a run, in memory: the given or
/// generated ones with the options' elevation model and Earth model; and the
/// run's one footprint calculator made from them (each frame's footprint
/// gives the image centre of the caption and the results, the footprint file,
/// the map viewer's footprint and the corner points of made KLV).
struct EngineSettings {
    qvar::CameraSettings settings;  ///< what the engines and the calculators get
    std::unique_ptr<qvar::FootprintCalculator> footprints;
};

/// Reads the camera settings file at `path`. Throws InputError naming it
/// when the library cannot read it.
qvar::CameraSettings readSettingsFile(const std::string& path);

/// Prepares `settings` for options (elevation model, Earth model,
/// footprints); settingsName names them for the user. Throws InputError
/// naming the model (or, without one, the settings) when the library cannot
/// load it.
EngineSettings loadEngineSettings(const OverlayOptions& options, qvar::CameraSettings settings,
                                  const std::string& settingsName);

/// The engine options ask for (marker or 2D AR) on `settings`; settingsName
/// names them for the user. Throws InputError naming the settings (marker
/// engine) or the dataset (2D AR engine) when the library cannot load them.
/// With a map viewer, the engine also computes the viewer's ground
/// (ViewerGroundSource).
std::unique_ptr<OverlaySource> makeOverlaySource(const OverlayOptions& options, MarkerLists lists,
                                                 const qvar::CameraSettings& settings,
                                                 const std::string& settingsName);

}  // namespace overlay
