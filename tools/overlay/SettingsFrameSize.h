#pragma once

#include <string>

#include <opencv2/core.hpp>

namespace overlay {

/// The frame size in pixels of the camera that a settings file describes: the
/// pixelSize Width and Height of the option block that Configuration's si
/// attribute selects among the children of Options (the first without si),
/// found the way the library finds it. The library does not tell its hosts
/// this size, and the tool needs it for its background and to check the
/// images it draws on. Throws InputError when GDAL cannot read the file (or
/// warns about it) or the file gives no positive size.
cv::Size readSettingsFrameSize(const std::string& path);

}  // namespace overlay
