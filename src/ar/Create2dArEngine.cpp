/*
 * Builds the 2D engine behind the ArEngine interface, from a settings file or ready-made camera
 * settings, and gives hosts status texts and access to the engine's companion interface.
 */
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
    // ArCalculator looks up these exact keys and reads a missing one as an empty string, so a
    // misspelt key still compiles.
    std::map<std::string, std::string> parameters{{"vector_url", vectorUrl},
                                                  {"settings_file", settingsFile}};
    return std::make_shared<Ruvuvorudu2dAr>(parameters);
}

std::shared_ptr<ArEngine> create2dArEngine(const std::string& vectorUrl, const CameraSettings& settings) {
    return std::make_shared<Ruvuvorudu2dAr>(vectorUrl, settings);
}

// The texts are string literals, valid for the whole program; callers must not free them.
const char* frameStatusName(FrameStatus status) {
    switch (status) {
        case FrameStatus::kNoFrame: return "no frame";
        case FrameStatus::kAccepted: return "accepted";
        case FrameStatus::kQueued: return "queued";
        case FrameStatus::kNotStarted: return "not started";
        case FrameStatus::kWrongMode: return "wrong mode";
        case FrameStatus::kQueueFull: return "queue full";
        case FrameStatus::kOffNadir: return "off nadir";
        case FrameStatus::kBanked: return "banked";
        case FrameStatus::kCameraBelowGround: return "camera below ground";
        case FrameStatus::kReleasedUnprocessed: return "released unprocessed";
        case FrameStatus::kFailed: return "failed";
    }
    // Reached only by values outside the cases above, such as a cast integer.
    return "unknown";
}

// Returns null for a null or foreign engine; the pointer shares no ownership, so the caller must
// keep the engine alive.
ArEngineCompanion* arEngineCompanion(ArEngine* engine) {
    // Only this library's engines: another implementation of ArEngine that
    // happened to derive from ArEngineCompanion too is not one.
    return dynamic_cast<Ruvuvorudu2dAr*>(engine);
}

}  // namespace qvar
