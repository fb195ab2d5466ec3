#pragma once

#include <string>

#include "motion/GeoCamera.h"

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

}  // namespace qvar
