#pragma once

#include <memory>
#include <string>

#include "overlay/OverlayOptions.h"
#include "overlay/engine/ElevationSettings.h"
#include "overlay/engine/MarkerLists.h"
#include "overlay/engine/OverlaySource.h"
#include "qv_ar_engine/GroundFootprint.h"

namespace overlay {

/// The library's message for a file it cannot load, in one line: its line
/// ends removed, inner ones made blanks.
std::string oneLine(std::string text);

/// The settings the library reads for a run: the given or generated ones,
/// or with an elevation model or the ellipsoidal Earth a copy of them that
/// names them; and, when the run
/// needs one (a model or footprints), the footprint calculator loaded from
/// them.
struct EngineSettings {
    std::unique_ptr<ElevationSettings> elevation;  ///< the copy naming the model or the Earth, when there is one
    std::string path;                              ///< what the engines read
    std::unique_ptr<qvar::FootprintCalculator> footprints;
};

/// Prepares the settings file `settings` for options (elevation model,
/// footprints). Throws InputError naming the model (or, without one, the
/// settings) when the library cannot load it.
EngineSettings loadEngineSettings(const OverlayOptions& options, const std::string& settings);

/// The engine options ask for (marker or 2D AR) on `settings`, the file the
/// library reads; settingsName names the file for the user. Throws InputError
/// naming the settings (marker engine) or the dataset (2D AR engine) when the
/// library cannot load them. With a map viewer, the engine also computes the
/// viewer's ground (ViewerGroundSource).
std::unique_ptr<OverlaySource> makeOverlaySource(const OverlayOptions& options, MarkerLists lists,
                                                 const std::string& settings, const std::string& settingsName);

}  // namespace overlay
