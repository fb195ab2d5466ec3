// Camera settings files of arbitrary bytes, read from an in-memory file.
//
// Properties: reading never crashes or leaks; it either succeeds and leaves
// both cameras with identical settings, or throws std::invalid_argument with
// the "ERROR <number>: <message>\n" text and leaves both cameras as new.
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

#include "FuzzSupport.h"
#include "input/CameraSettings.h"
#include "motion/GeoCamera.h"

namespace {

using qvar::motion::GeoCamera;
using fuzzsupport::sameValue;

bool sameSettings(const GeoCamera& a, const GeoCamera& b) {
    return a.imageWidth() == b.imageWidth() && a.imageHeight() == b.imageHeight() &&
           sameValue(a.sensorWidth(), b.sensorWidth()) &&
           sameValue(a.sensorHeight(), b.sensorHeight()) &&
           sameValue(a.focalLength(), b.focalLength());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::silenceOutput();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fuzzsupport::MemoryFile file("/vsimem/fuzz/camera.xml", data, size);
    const GeoCamera fresh;
    GeoCamera camera1;
    GeoCamera camera2;
    try {
        qvar::loadCameraSettings(camera1, camera2, file.path());
    } catch (const std::invalid_argument& error) {
        FUZZ_CHECK(fuzzsupport::isGdalErrorText(error.what()));
        FUZZ_CHECK(sameSettings(camera1, fresh));
        FUZZ_CHECK(sameSettings(camera2, fresh));
        return 0;
    }
    FUZZ_CHECK(sameSettings(camera1, camera2));
    return 0;
}
