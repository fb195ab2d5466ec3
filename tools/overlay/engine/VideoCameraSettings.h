#pragma once

#include <optional>
#include <string>

#include <opencv2/core.hpp>

namespace overlay {

/// A camera settings file for a video that comes without one: the frame size
/// is the stream's, the sensor's aspect follows from the horizontal and
/// vertical field of view when both are known (tan(v/2) / tan(h/2)), else
/// pixels are square. The library takes the field of view of every frame
/// from its telemetry, so the sensor's width only sets the scale.
std::string videoCameraSettingsXml(cv::Size frameSize, double horizontalFieldOfViewDeg,
                                   std::optional<double> verticalFieldOfViewDeg);

/// A settings file written into the temporary folder, removed with this object.
class TemporarySettingsFile {
public:
    /// Throws std::runtime_error when it cannot be written.
    explicit TemporarySettingsFile(const std::string& xml);
    ~TemporarySettingsFile();
    TemporarySettingsFile(const TemporarySettingsFile&) = delete;
    TemporarySettingsFile& operator=(const TemporarySettingsFile&) = delete;

    const std::string& path() const { return path_; }

private:
    std::string path_;
};

}  // namespace overlay
