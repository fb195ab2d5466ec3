#include <map>
#include <memory>
#include <string>

#include "ar/Ruvuvorudu2dAr.h"
#include "qv_ar_engine/ArEngine.h"
#include "qv_ar_engine/ArEngineCompanion.h"
#include "qv_ar_engine/CameraSettings.h"

namespace qvar {

std::shared_ptr<ArEngine> create2dArEngine(const std::string& vectorUrl,
                                           const std::string& settingsFile) {
    std::map<std::string, std::string> parameters{{"vector_url", vectorUrl},
                                                  {"settings_file", settingsFile}};
    return std::make_shared<Ruvuvorudu2dAr>(parameters);
}

std::shared_ptr<ArEngine> create2dArEngine(const std::string& vectorUrl, const CameraSettings& settings) {
    return std::make_shared<Ruvuvorudu2dAr>(vectorUrl, settings);
}

ArEngineCompanion* arEngineCompanion(ArEngine* engine) {
    // Only this library's engines: another implementation of ArEngine that
    // happened to derive from ArEngineCompanion too is not one.
    return dynamic_cast<Ruvuvorudu2dAr*>(engine);
}

}  // namespace qvar
