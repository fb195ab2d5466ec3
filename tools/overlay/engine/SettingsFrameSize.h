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
/// warns about it), when the file gives no positive size or one beyond the
/// tool's limit (16384 pixels a side, 2^26 pixels a frame), and when the same
/// block gives no positive sensor size (frameSize Width and Height, in
/// millimetres): without it the library reads the file without complaint and
/// places nothing in any frame.
cv::Size readSettingsFrameSize(const std::string& path);

}  // namespace overlay
