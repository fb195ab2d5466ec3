#pragma once

#include <memory>
#include <string>

namespace overlay {

/// A local folder whose files GDAL writes through a file-system prefix of the
/// tool's own, which keeps the first write, flush or close error of any of
/// them. GDAL's vector drivers do not all check what the system says when
/// they write (a GeoJSON or KML file on a full disk is closed without a word);
/// this one does, so that such a file is never taken as written.
///
/// Thread-safety: any thread may write the folder's files and ask for the
/// error; a folder is registered from its construction to its destruction.
class CheckedGdalFolder {
public:
    /// folder: an existing local folder, used from now on through gdalPath.
    explicit CheckedGdalFolder(const std::string& folder);
    ~CheckedGdalFolder();
    CheckedGdalFolder(const CheckedGdalFolder&) = delete;
    CheckedGdalFolder& operator=(const CheckedGdalFolder&) = delete;

    /// The name under which GDAL reaches the file `name` of the folder.
    std::string gdalPath(const std::string& name) const;

    /// The system's error number of the first failed write, flush, truncation
    /// or close of a file of the folder; 0 when there was none.
    int firstError() const;

    struct Record;

private:
    std::string folder_;
    std::shared_ptr<Record> record_;
};

}  // namespace overlay
