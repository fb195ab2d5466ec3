/*
 * Routes GDAL's messages into the GdalErrorCapture that installed the handler. Captures must end
 * in reverse order of creation, because the destructor pops whichever handler is on top.
 */
#include "overlay/GdalErrorCapture.h"

#include <cpl_error.h>

namespace overlay {
namespace {

void CPL_STDCALL handle(CPLErr level, CPLErrorNum, const char* message) {
    if (auto* capture = static_cast<GdalErrorCapture*>(CPLGetErrorHandlerUserData())) {
        capture->add(message, level == CE_Failure || level == CE_Fatal);
    }
}

}  // namespace

GdalErrorCapture::GdalErrorCapture() { CPLPushErrorHandlerEx(handle, this); }

GdalErrorCapture::~GdalErrorCapture() { CPLPopErrorHandler(); }

void GdalErrorCapture::add(const char* message, bool failure) {
    failure_ = failure_ || failure;
    // Later messages can still set failure_, but the first text stays.
    if (any_) return;
    any_ = true;
    first_ = message != nullptr ? message : "";
    while (!first_.empty() && (first_.back() == '\n' || first_.back() == '\r')) first_.pop_back();
}

}  // namespace overlay
