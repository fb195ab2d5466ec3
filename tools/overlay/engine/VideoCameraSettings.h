#pragma once

#include <optional>
#include <string>

#include <opencv2/core.hpp>

#include "qv_ar_engine/CameraSettings.h"

namespace overlay {

/// The camera settings file for a video that comes without one: the frame size
/// is the stream's, the sensor's aspect follows from the horizontal and
/// vertical field of view when both are known (tan(v/2) / tan(h/2)), else
/// pixels are square. The library takes the field of view of every frame
/// from its telemetry, so the sensor's width only sets the scale.
std::string videoCameraSettingsXml(cv::Size frameSize, double horizontalFieldOfViewDeg,
                                   std::optional<double> verticalFieldOfViewDeg);

/// The same settings as a value, for the library: what reading that file
/// gives (its decimals have 10 significant digits).
qvar::CameraSettings videoCameraSettings(cv::Size frameSize, double horizontalFieldOfViewDeg,
                                         std::optional<double> verticalFieldOfViewDeg);

}  // namespace overlay
