#pragma once

#include <string>

namespace overlay {

/// A copy of a camera settings file that names an elevation model or the
/// ellipsoidal Earth, in GDAL's in-memory file system, for as long as the
/// object lives. The library reads both from the settings file; this is how
/// the tool's --elevation and --earth reach it.
class ElevationSettings {
public:
    /// Copies `settings` with its ElevationModel element (if any) replaced by
    /// one naming `elevation` (made absolute unless it is a /vsi name) and
    /// `datum` ("EGM96" or "ellipsoid"), unless `elevation` is empty; with
    /// ellipsoidEarth also with its Earth element (if any) replaced by one
    /// choosing the ellipsoid. Throws InputError when the settings file
    /// cannot be read.
    ElevationSettings(const std::string& settings, const std::string& elevation, const std::string& datum,
                      bool ellipsoidEarth = false);
    ~ElevationSettings();
    ElevationSettings(const ElevationSettings&) = delete;
    ElevationSettings& operator=(const ElevationSettings&) = delete;

    /// The copy's name, for the library.
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

}  // namespace overlay
