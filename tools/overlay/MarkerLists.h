#pragma once

#include <string>
#include <vector>

#include "qv_ar_engine/Records.h"

namespace overlay {

using MarkerPolylines = std::vector<std::vector<qvar::Vertex3>>;

/// The marker engine's three lists (longitude, latitude, height per vertex).
struct MarkerLists {
    std::vector<qvar::Vertex3> points;
    MarkerPolylines linesA;
    MarkerPolylines linesB;
};

/// Marker lists from every feature of every layer of a vector dataset, in
/// reading order: points (also the members of multi-points) into points, line
/// strings into linesA and polygon rings into linesB (members of collections
/// alike), with the 2D AR engine's rules for geometry types (readDataset).
/// heightOffset (metres) is added to every vertex height; the 2D AR engine
/// lifts its dataset by 80 m, and the same lift makes both modes draw the same
/// picture. Throws InputError when GDAL cannot open the dataset and for a
/// feature without geometry, as readDataset does.
MarkerLists readMarkerLists(const std::string& path, double heightOffset);

}  // namespace overlay
