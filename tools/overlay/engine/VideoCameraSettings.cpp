#include "overlay/engine/VideoCameraSettings.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <stdexcept>

#include "qv_ar_engine/EngineConstants.h"

namespace overlay {
namespace {

// The sensor's width in millimetres: any value does, the telemetry's field of
// view sets the focal length.
constexpr double kSensorWidthMillimetres = 6.4;

}  // namespace

std::string videoCameraSettingsXml(cv::Size frameSize, double horizontalFieldOfViewDeg,
                                   std::optional<double> verticalFieldOfViewDeg) {
    double aspect = static_cast<double>(frameSize.height) / frameSize.width;
    if (verticalFieldOfViewDeg && *verticalFieldOfViewDeg > 0.0 && *verticalFieldOfViewDeg < 180.0 &&
        horizontalFieldOfViewDeg > 0.0 && horizontalFieldOfViewDeg < 180.0) {
        aspect = std::tan(*verticalFieldOfViewDeg * 0.5 * qvar::kDegreesToRadians) /
                 std::tan(horizontalFieldOfViewDeg * 0.5 * qvar::kDegreesToRadians);
    }
    std::ostringstream xml;
    xml.precision(10);
    xml << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        << "<Configuration si=\"0\"><Options><Video aov=\"" << horizontalFieldOfViewDeg << "\">"
        << "<pixelSize Width=\"" << frameSize.width << "\" Height=\"" << frameSize.height << "\"/>"
        << "<frameSize Width=\"" << kSensorWidthMillimetres << "\" Height=\"" << kSensorWidthMillimetres * aspect
        << "\"/></Video></Options></Configuration>\n";
    return xml.str();
}

TemporarySettingsFile::TemporarySettingsFile(const std::string& xml) {
    std::string pattern = (std::filesystem::temp_directory_path() / "qvar_overlay-camera-XXXXXX.xml").string();
    const int descriptor = mkstemps(pattern.data(), 4);
    if (descriptor < 0) throw std::runtime_error("cannot write a camera settings file in " + pattern);
    path_ = pattern;
    const bool written = ::write(descriptor, xml.data(), xml.size()) == static_cast<ssize_t>(xml.size());
    ::close(descriptor);
    if (!written) {
        std::remove(path_.c_str());
        throw std::runtime_error(path_ + ": cannot be written");
    }
}

TemporarySettingsFile::~TemporarySettingsFile() { std::remove(path_.c_str()); }

}  // namespace overlay
