/*
 * Builds the engine behind the ArEngine interface, passing both locations on under the keys the
 * calculator reads; its exception for an unreadable file reaches the caller.
 */
#include <map>
#include <memory>
#include <string>

#include "ar/Ruvuvorudu2dAr.h"
#include "qv_ar_engine/ArEngine.h"

namespace qvar {

std::shared_ptr<ArEngine> create2dArEngine(const std::string& vectorUrl,
                                           const std::string& settingsFile) {
    std::map<std::string, std::string> parameters{{"vector_url", vectorUrl},
                                                  {"settings_file", settingsFile}};
    return std::make_shared<Ruvuvorudu2dAr>(parameters);
}

}  // namespace qvar
