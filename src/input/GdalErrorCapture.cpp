#include "input/GdalErrorCapture.h"

#include <stdexcept>

namespace qvar {

GdalErrorCapture::GdalErrorCapture() {
    CPLPushErrorHandlerEx(&GdalErrorCapture::record, this);
    // A pushed handler receives debug messages by default; with CPL_DEBUG on,
    // every open would then look like a failure.
    CPLSetCurrentErrorHandlerCatchDebug(FALSE);
    pushed_ = true;
}

GdalErrorCapture::~GdalErrorCapture() { release(); }

void GdalErrorCapture::release() {
    if (pushed_) {
        CPLPopErrorHandler();
        pushed_ = false;
    }
}

void CPL_STDCALL GdalErrorCapture::record(CPLErr errorClass, CPLErrorNum number,
                                          const char* message) {
    if (errorClass == CE_Debug) {
        return;
    }
    auto* capture = static_cast<GdalErrorCapture*>(CPLGetErrorHandlerUserData());
    if (capture == nullptr) {
        return;
    }
    // Runs inside GDAL's C code: an allocation failure must not unwind through it.
    try {
        capture->errors_.push_back(GdalError{errorClass, number, message != nullptr ? message : ""});
    } catch (...) {
    }
}

void GdalErrorCapture::throwIfAny() const {
    if (!errors_.empty()) {
        throw std::invalid_argument(gdalErrorText(errors_.front()));
    }
}

std::string gdalErrorText(const GdalError& error) {
    return "ERROR " + std::to_string(error.number) + ": " + error.message + "\n";
}

}  // namespace qvar
