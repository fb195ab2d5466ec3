#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "overlay/engine/MarkerLists.h"

#include "qv_ar_engine/CameraSettings.h"

namespace overlay {

/// What the 2D AR engine loads from a vector dataset, as the library's own
/// reader (qvar::readDatasetVertices) gives it: every feature of every layer,
/// in WGS 84 longitude/latitude; points, line strings, polygons (each ring) and
/// the members of collections, measured and curved forms as their plain linear
/// form; other types (surfaces) are skipped. On an elevation model the lines
/// are densified as the engine densifies them, and the counts say so.
struct DatasetCounts {
    std::size_t features = 0;  ///< features read
    std::size_t points = 0;    ///< point geometries
    std::size_t lines = 0;     ///< line strings (and free-standing linear rings)
    std::size_t rings = 0;     ///< rings of polygons
    std::size_t vertices = 0;  ///< vertices of the lines and rings
};

/// A dataset as the tool reads it.
struct DatasetContent {
    DatasetCounts counts;
    MarkerLists lists;  ///< filled only when asked for
};

/// Reads every feature of the dataset in reading order, counting what the
/// library loads and, when withMarkerLists, collecting the marker engine's
/// lists (heights lifted by heightOffset metres): points, line strings as
/// lines A, polygon rings as lines B. Throws InputError naming the dataset
/// when GDAL cannot open it (or warns while opening it), and naming the
/// feature for a feature without geometry, which the 2D AR engine refuses
/// to load; the marker engine's lists are refused the same way, so both modes
/// give one answer for one dataset.
/// When the camera settings file `settings` (if not empty) names an elevation
/// model, the dataset is laid on it as the 2D AR engine lays it.
DatasetContent readDataset(const std::string& path, bool withMarkerLists, double heightOffset,
                           const std::string& settings = "");
/// The same, laid on the elevation model that `settings` (if not null) names.
DatasetContent readDataset(const std::string& path, bool withMarkerLists, double heightOffset,
                           const qvar::CameraSettings* settings);

/// One line for the run's summary: "12 features loaded: 3 points, 5 lines,
/// 4 rings, 230 vertices".
std::string describeCounts(const DatasetCounts& counts);

/// What makes every frame of a run empty whatever the flight: no feature at
/// all, or none with a geometry the library loads. One line each.
std::vector<std::string> datasetWarnings(const DatasetCounts& counts);

}  // namespace overlay
