#pragma once

// The camera settings as a Python value (CameraSettings and its parts), the
// reader of the settings file, and the engines' public constants.

#include <optional>
#include <string>
#include <vector>

#include <pybind11/pybind11.h>

#include "qv_ar_engine/CameraSettings.h"

namespace qvpy {

namespace py = pybind11;

/// A factory's settings argument: a CameraSettings, or a path (a str or an
/// os.PathLike) of a settings file.
struct SettingsArgument {
    std::optional<qvar::CameraSettings> settings;  ///< set for a CameraSettings
    std::string path;                              ///< set for a path
    /// The files a construction error may be about: the settings file, or
    /// the elevation model the value names.
    std::vector<std::string> files() const;
};

/// Reads a factory's settings argument (TypeError for anything else). GIL held.
SettingsArgument settingsArgument(const py::object& argument);

/// Adds CameraSettings, its parts, HeightDatum, read_camera_settings and the
/// engines' constants to the module.
void bindSettings(py::module_& module);

}  // namespace qvpy
