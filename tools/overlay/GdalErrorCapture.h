#pragma once

#include <string>

namespace overlay {

/// Collects the errors and warnings that GDAL reports on this thread while the
/// object lives, instead of letting GDAL print them. GDAL's handler stack is
/// per thread, so other threads' messages are not captured.
class GdalErrorCapture {
public:
    GdalErrorCapture();
    ~GdalErrorCapture();
    GdalErrorCapture(const GdalErrorCapture&) = delete;
    GdalErrorCapture& operator=(const GdalErrorCapture&) = delete;

    bool any() const { return any_; }
    /// GDAL's message of the first error or warning, without a line end.
    const std::string& firstMessage() const { return first_; }

    /// Whether any of them was an error (not a warning).
    bool anyFailure() const { return failure_; }

    /// Called by the handler for every message GDAL reports; failure: an
    /// error rather than a warning.
    void add(const char* message, bool failure = true);

private:
    bool any_ = false;
    bool failure_ = false;
    std::string first_;
};

}  // namespace overlay
