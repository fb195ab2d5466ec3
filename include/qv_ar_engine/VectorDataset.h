#pragma once

// The vertices of a vector dataset as the 2D AR engine reads them, for hosts
// that hand the same dataset to the marker engine as marker lists.

#include <cstddef>
#include <string>
#include <vector>

#include "qv_ar_engine/CameraSettings.h"
#include "qv_ar_engine/Export.h"
#include "qv_ar_engine/Records.h"

namespace qvar {

/// Every vertex list of a dataset, in reading order (layer by layer, feature
/// by feature, collection members in index order). Vertices are (x longitude
/// (degrees), y latitude (degrees), z height (metres)).
struct DatasetVertices {
    std::vector<Vertex3> points;                    ///< points and members of multi-points
    std::vector<std::vector<Vertex3>> lineStrings;  ///< line strings
    std::vector<std::vector<Vertex3>> rings;        ///< polygon rings, exterior ring first
    std::size_t features = 0;                       ///< features read, with or without geometry
    /// The first feature without geometry, which the 2D AR engine refuses to
    /// load: its number within its layer (from 1; 0 when every feature has a
    /// geometry) and its layer's name.
    long long firstFeatureWithoutGeometry = 0;
    std::string layerOfFeatureWithoutGeometry;
};

/// Reads the vector dataset at `path` (any name GDAL opens) through the same
/// code as the 2D AR engine: layers in another coordinate system are
/// transformed to WGS 84 longitude/latitude, layers without one are taken as
/// longitude/latitude; curves are read as their linear form and measures are
/// dropped. `heightOffset` (metres) is added to every height (a vertex without
/// z has height 0). Features without geometry are passed over (and the first
/// of them reported). Throws
/// std::invalid_argument ("ERROR <number>: <message>\n", from GDAL) when the
/// dataset cannot be opened, or naming the layer when a layer cannot be
/// transformed. Thread-safe.
QVAR_EXPORT DatasetVertices readDatasetVertices(const std::string& path, double heightOffset);

/// readDatasetVertices laid on the elevation model that the camera settings
/// file at `settingsPath` names, as the 2D AR engine lays its dataset: with a
/// model, vertices without z take the model's height under them, vertices
/// with z keep it (above mean sea level), no height offset applies, and lines
/// are densified to the model's cell size; without one, the same as
/// readDatasetVertices(path, heightOffset). Throws std::invalid_argument also
/// when the settings file or the model cannot be read.
QVAR_EXPORT DatasetVertices readDatasetVertices(const std::string& path, double heightOffset,
                                                const std::string& settingsPath);

/// The same, on the elevation model that `settings` names (if any). Throws
/// std::invalid_argument also when the model cannot be read.
QVAR_EXPORT DatasetVertices readDatasetVertices(const std::string& path, double heightOffset,
                                                const CameraSettings& settings);

}  // namespace qvar
