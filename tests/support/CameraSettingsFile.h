#pragma once

// The camera settings files the test programs write: the text of a file
// with one camera, and files in GDAL's in-memory file system (/vsimem/).

#include <string>

#include <cpl_vsi.h>

namespace testsupport {

/// A camera of the settings file: its frame (pixels) and its sensor
/// (millimetres, as the file writes them).
struct SettingsCamera {
    int width;
    int height;
    const char* sensorWidth;
    const char* sensorHeight;
};

/// 1920 x 1080 pixels on a 36 x 20.25 mm sensor.
constexpr SettingsCamera kFullHdCamera{1920, 1080, "36", "20.25"};
/// 1921 x 1081 pixels (a frame with a centre pixel) on a 36 x 20.25 mm
/// sensor.
constexpr SettingsCamera kOddFrameCamera{1921, 1081, "36", "20.25"};
/// 640 x 480 pixels on a 6 x 4.5 mm sensor.
constexpr SettingsCamera kVgaCamera{640, 480, "6", "4.5"};

/// The text of a settings file on one line: `inner` (elements before the
/// options: Earth, ElevationModel; may be empty), then the camera with a 60
/// degree angle of view.
inline std::string cameraSettingsText(const std::string& inner, const SettingsCamera& camera = kFullHdCamera) {
    return "<Configuration si=\"0\">" + inner + "<Options><Camera aov=\"60\"><pixelSize Width=\"" +
           std::to_string(camera.width) + "\" Height=\"" + std::to_string(camera.height) +
           "\"/><frameSize Width=\"" + camera.sensorWidth + "\" Height=\"" + camera.sensorHeight +
           "\"/></Camera></Options></Configuration>";
}

/// Writes `text` to `path` in GDAL's in-memory file system.
inline void writeMemoryFile(const std::string& path, const std::string& text) {
    VSILFILE* file = VSIFOpenL(path.c_str(), "wb");
    VSIFWriteL(text.data(), 1, text.size(), file);
    VSIFCloseL(file);
}

}  // namespace testsupport
