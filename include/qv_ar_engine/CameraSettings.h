#pragma once

// The description of the camera that both engines place things with: image
// size, sensor size, angle of view and, optionally, an elevation model that
// rays meet instead of the reference ground plane. A host passes it as a
// file (the factories that take a path) or as a value built in memory (the
// factories that take a CameraSettings); readCameraSettings turns the one
// into the other.
//
// The file is XML:
//
//   <?xml version="1.0"?>
//   <Configuration si="0">
//     <ElevationModel file="valley.tif" datum="EGM96"/>
//     <Options>
//       <AnyName aov="73.7">
//         <pixelSize Width="1920" Height="1080"/>
//         <frameSize Width="6.17" Height="4.55"/>
//       </AnyName>
//       <AnotherCamera aov="60"> ... </AnotherCamera>
//     </Options>
//   </Configuration>
//
// - Configuration is the first top-level element of that name (an XML
//   declaration may precede it).
// - si selects the camera: the 0-based position of its block among the
//   children of Options, counting every child node in document order, text
//   and comments included (so a comment before the first block is child 0).
//   It is read with atoi; without it, or without a text value, it is 0.
// - In the selected block, pixelSize gives the image size in pixels (Width,
//   Height, read with atoi, default 0); frameSize gives the sensor size in
//   millimetres (Width, Height, read as decimals with a point or a comma,
//   default 0), and aov, an attribute or child of the block itself, the
//   horizontal angle of view in degrees (default 0), read only when
//   frameSize is there.
// - Any value may be an attribute or a child element holding the text.
// - ElevationModel, optional, names a raster GDAL opens (`file`, relative to
//   the settings file's folder unless absolute or a /vsi name) and what its
//   heights measure from (`datum`: "EGM96" or "MSL", mean sea level, the
//   default; or "ellipsoid", WGS 84; case does not matter).
// - Earth, optional, `model` "flat" (the default: a flat local frame around
//   the camera) or "ellipsoid" (rays, the dataset's projection and the
//   footprint on the WGS 84 ellipsoid; case does not matter; any other
//   value is an error). With an elevation model the ellipsoid is always on.
// - A missing Configuration, Options, block, pixelSize or frameSize is no
//   error: what it would set keeps the camera's initial value (zero sizes,
//   zero focal length). Any error or warning GDAL reports while reading the
//   file is.

#include <optional>
#include <string>

#include "qv_ar_engine/Export.h"

namespace qvar {

/// What the heights of an elevation model measure from.
enum class HeightDatum : int {
    kMeanSeaLevel = 0,  ///< mean sea level (EGM96 geoid)
    kEllipsoid = 1,     ///< the WGS 84 ellipsoid
};

/// The shape of the Earth the engines compute on.
enum class EarthModel : int {
    kFlat = 0,       ///< a flat local frame around the camera
    kEllipsoid = 1,  ///< the WGS 84 ellipsoid, in Earth-centred coordinates
};

/// One camera description, as the settings file's selected block gives it.
/// A member left empty keeps the camera's initial value, exactly as a file
/// without that element does. A plain value: copy it, change it, hand it to
/// as many engines as needed.
struct CameraSettings {
    /// The image the camera delivers (the file's pixelSize).
    struct Image {
        int width = 0;   ///< pixels
        int height = 0;  ///< pixels
    };
    /// The camera's sensor and lens (the file's frameSize and aov).
    struct Sensor {
        double width = 0.0;        ///< millimetres
        double height = 0.0;       ///< millimetres
        double angleOfView = 0.0;  ///< horizontal, across the sensor width, degrees
    };
    /// The elevation model that rays meet instead of the plane 50 m above
    /// the telemetry's ground height (the file's ElevationModel).
    struct ElevationModel {
        /// Any raster GDAL opens; a relative name is taken as it stands
        /// (relative to the working folder).
        std::string file;
        HeightDatum datum = HeightDatum::kMeanSeaLevel;
    };

    std::optional<Image> image;
    std::optional<Sensor> sensor;
    std::optional<ElevationModel> elevationModel;
    /// kEllipsoid is taken whenever an elevation model is given.
    EarthModel earth = EarthModel::kFlat;
};

/// Reads the camera settings file at `path` (handed to GDAL unchanged, so
/// /vsimem/ names work too) by the rules above. The elevation model's file
/// comes back resolved against the settings file's folder. Throws
/// std::invalid_argument ("ERROR <number>: <message>\n", from GDAL's first
/// report) when GDAL reports an error or warning while reading the file, and
/// ("ERROR: ...\n") for an ElevationModel without a file or with an unknown
/// datum. Thread-safe.
QVAR_EXPORT CameraSettings readCameraSettings(const std::string& path);

}  // namespace qvar
