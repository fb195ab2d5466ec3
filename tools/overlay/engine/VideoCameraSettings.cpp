#include "overlay/engine/VideoCameraSettings.h"

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <locale>

#include "qv_ar_engine/EngineConstants.h"

namespace overlay {
namespace {

// The sensor's width in millimetres: any value does, the telemetry's field of
// view sets the focal length.
constexpr double kSensorWidthMillimetres = 6.4;

}  // namespace

namespace {

// The sensor's height in millimetres for the frame size and field of view.
double sensorHeight(cv::Size frameSize, double horizontalFieldOfViewDeg, std::optional<double> verticalFieldOfViewDeg) {
    double aspect = static_cast<double>(frameSize.height) / frameSize.width;
    if (verticalFieldOfViewDeg && *verticalFieldOfViewDeg > 0.0 && *verticalFieldOfViewDeg < 180.0 &&
        horizontalFieldOfViewDeg > 0.0 && horizontalFieldOfViewDeg < 180.0) {
        aspect = std::tan(*verticalFieldOfViewDeg * 0.5 * qvar::kDegreesToRadians) /
                 std::tan(horizontalFieldOfViewDeg * 0.5 * qvar::kDegreesToRadians);
    }
    return kSensorWidthMillimetres * aspect;
}

// `value` written with 10 significant digits and read back: the settings in
// memory hold what the settings file written for the stream would hold.
double tenDigits(double value) {
    std::ostringstream text;
    text.imbue(std::locale::classic());
    text.precision(10);
    text << value;
    return std::strtod(text.str().c_str(), nullptr);
}

}  // namespace

std::string videoCameraSettingsXml(cv::Size frameSize, double horizontalFieldOfViewDeg,
                                   std::optional<double> verticalFieldOfViewDeg) {
    std::ostringstream xml;
    xml.precision(10);
    xml << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        << "<Configuration si=\"0\"><Options><Video aov=\"" << horizontalFieldOfViewDeg << "\">"
        << "<pixelSize Width=\"" << frameSize.width << "\" Height=\"" << frameSize.height << "\"/>"
        << "<frameSize Width=\"" << kSensorWidthMillimetres << "\" Height=\""
        << sensorHeight(frameSize, horizontalFieldOfViewDeg, verticalFieldOfViewDeg)
        << "\"/></Video></Options></Configuration>\n";
    return xml.str();
}

qvar::CameraSettings videoCameraSettings(cv::Size frameSize, double horizontalFieldOfViewDeg,
                                         std::optional<double> verticalFieldOfViewDeg) {
    qvar::CameraSettings settings;
    settings.image = qvar::CameraSettings::Image{frameSize.width, frameSize.height};
    settings.sensor = qvar::CameraSettings::Sensor{
        tenDigits(kSensorWidthMillimetres),
        tenDigits(sensorHeight(frameSize, horizontalFieldOfViewDeg, verticalFieldOfViewDeg)),
        tenDigits(horizontalFieldOfViewDeg)};
    return settings;
}

}  // namespace overlay
