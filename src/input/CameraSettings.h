#pragma once

#include <memory>
#include <optional>
#include <string>

#include "motion/GeoCamera.h"
#include "input/TerrainModel.h"
#include "qv_ar_engine/CameraSettings.h"

namespace qvar {

/// Fills the fixed description of both cameras (image size in pixels, sensor
/// size in metres, focal length in metres from the horizontal angle of view)
/// from an XML camera settings file:
///
///   <Configuration si="0">            si: 0-based index of the option block
///     <Options>
///       <AnyName aov="73.7">          aov: horizontal angle of view (degrees)
///         <pixelSize Width="1920" Height="1080"/>
///         <frameSize Width="6.17" Height="4.55"/>   millimetres
///       </AnyName>
///       ...
///
/// Values may be attributes or child elements; decimals may use a point or a
/// comma. The option block is child number `si` of Options, counting every
/// child node (comments and text included). Both cameras receive identical
/// values. Missing parts of the structure are not errors: the fields they
/// would set keep their values.
///
/// `path` is handed to GDAL unchanged (so /vsimem/ names work too). Throws
/// std::invalid_argument ("ERROR <number>: <message>\n", from GDAL's first
/// report) when GDAL reports any error or warning while reading the file; the
/// cameras are then left untouched.
void loadCameraSettings(motion::GeoCamera& camera1, motion::GeoCamera& camera2, const std::string& path);

/// Writes the settings' image and sensor into both cameras exactly as
/// loadCameraSettings writes a file's (the sensor's millimetres divided by
/// 1000.0, the angle of view set after the sensor width); members left empty
/// leave their fields as they are. The elevation model is not read.
void applyCameraSettings(motion::GeoCamera& camera1, motion::GeoCamera& camera2, const CameraSettings& settings);

/// The elevation model the settings name, loaded (see
/// qvar::TerrainModel::load), or null when they name none. Throws
/// std::invalid_argument when the model cannot be read.
std::shared_ptr<const qvar::TerrainModel> loadElevationModel(const CameraSettings& settings);

/// The elevation model that a camera settings file names.
struct ElevationModelSetting {
    std::string path;             ///< as GDAL opens it; relative names resolved against the settings file's folder
    qvar::VerticalDatum datum;  ///< what the model's heights measure from
};

/// The element of Configuration that names an elevation model:
///
///   <Configuration si="0">
///     <ElevationModel file="valley.tif" datum="EGM96"/>
///     <Options> ... </Options>
///   </Configuration>
///
/// `file` is any raster GDAL opens, relative to the settings file's folder
/// unless absolute (or a /vsi name); `datum` says what its heights measure
/// from: "EGM96" or "MSL" (mean sea level, the default) or "ellipsoid"
/// (WGS 84); case does not matter.
constexpr const char* kElevationModelElement = "ElevationModel";

/// The elevation model the settings file at `path` names, or nothing when it
/// names none. Throws std::invalid_argument as loadCameraSettings does, and
/// ("ERROR: ...\n") for a datum other than the two above.
std::optional<ElevationModelSetting> readElevationModelSetting(const std::string& path);

/// The elevation model the settings file at `path` names, loaded (see
/// qvar::TerrainModel::load), or null when it names none. Throws
/// std::invalid_argument when the file or the model cannot be read.
std::shared_ptr<const qvar::TerrainModel> loadElevationModel(const std::string& path);

/// The element of Configuration that chooses the Earth the cameras work on:
///
///   <Configuration si="0">
///     <Earth model="ellipsoid"/>
///     <Options> ... </Options>
///   </Configuration>
///
/// `model` is "flat" (the flat local frame around the camera, also what a
/// file without the element gets) or "ellipsoid" (the WGS 84 ellipsoid, with
/// Earth-centred rays and the true horizon); case does not matter.
constexpr const char* kEarthElement = "Earth";

/// The Earth model the settings file at `path` chooses (kFlat when it names
/// none). Throws std::invalid_argument as loadCameraSettings does, and
/// ("ERROR: ...\n") for a model other than the two above.
spatial::EarthModel readEarthModelSetting(const std::string& path);

/// The Earth model of cameras configured by the settings file at `path`:
/// the ellipsoid whenever `hasElevationModel` or the file asks for it, else
/// the flat local frame.
spatial::EarthModel earthModelFor(const std::string& path, bool hasElevationModel);
spatial::EarthModel earthModelFor(const CameraSettings& settings, bool hasElevationModel);

}  // namespace qvar
