#pragma once

#include <string>
#include <vector>

#include <cpl_error.h>

namespace qvar {

/// One error as GDAL reported it.
struct GdalError {
    CPLErr errorClass;    ///< CE_Warning, CE_Failure, ...
    CPLErrorNum number;   ///< GDAL's error number (CPLE_...)
    std::string message;  ///< GDAL's message text
};

/// Collects every error and warning that GDAL reports on the calling thread
/// while the object lives. The constructor pushes an error handler onto GDAL's
/// per-thread handler stack and `release` (or the destructor, on every other
/// path) pops it again, so only the calls made by this thread between the two
/// are seen and no global handler is ever touched.
///
/// GDAL's debug messages (CPLDebug, shown when CPL_DEBUG is on) are not errors
/// and are left to the handlers below this one.
///
/// Not copyable or movable: GDAL holds the object's address while it is pushed.
class GdalErrorCapture {
public:
    GdalErrorCapture();
    ~GdalErrorCapture();

    GdalErrorCapture(const GdalErrorCapture&) = delete;
    GdalErrorCapture& operator=(const GdalErrorCapture&) = delete;

    /// Pops the handler now; later GDAL errors of this thread are not recorded.
    /// Calling it again does nothing.
    void release();

    /// The recorded entries, oldest first.
    const std::vector<GdalError>& errors() const { return errors_; }

    /// Throws std::invalid_argument built from the first recorded entry
    /// ("ERROR <number>: <message>\n"); does nothing when none was recorded.
    void throwIfAny() const;

private:
    static void CPL_STDCALL record(CPLErr errorClass, CPLErrorNum number, const char* message);

    std::vector<GdalError> errors_;
    bool pushed_ = false;
};

/// The text of the exception raised for a GDAL error:
/// "ERROR " + number + ": " + message + "\n".
std::string gdalErrorText(const GdalError& error);

}  // namespace qvar
