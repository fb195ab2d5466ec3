/*
 * Builds the marker engine from a settings path or from ready settings, recording the thread
 * pool's settings first because the pool reads them when it is built at first use.
 */
#include <memory>
#include <string>

#include "marker/PoolSettings.h"
#include "marker/RuvuvoruduMarker.h"
#include "qv_ar_engine/MarkerEngine.h"

namespace qvmarker {

std::shared_ptr<MarkerEngine> createMarkerEngine(const std::string& settingsPath) {
    applyPoolSettingsOnce(recordPoolSettings);
    return std::make_shared<RuvuvoruduMarker>(settingsPath);
}

std::shared_ptr<MarkerEngine> createMarkerEngine(const qvar::CameraSettings& settings) {
    applyPoolSettingsOnce(recordPoolSettings);
    return std::make_shared<RuvuvoruduMarker>(settings);
}

}  // namespace qvmarker
