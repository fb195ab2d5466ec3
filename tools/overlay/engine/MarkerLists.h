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
/// alike), read by the library as the 2D AR engine reads them (readDataset):
/// in WGS 84 longitude/latitude whatever the layer's coordinate system,
/// curves as their linear form, measures dropped.
/// heightOffset (metres) is added to every vertex height; the 2D AR engine
/// lifts its dataset by 80 m, and the same lift makes both modes draw the same
/// picture. When the camera settings file `settings` (if not empty) names an
/// elevation model, the lists lie on it as the 2D AR engine's dataset does
/// (vertices without z at the model's height, no offset, lines densified).
/// Throws InputError when the dataset (or the model) cannot be read and for a
/// feature without geometry, as readDataset does.
MarkerLists readMarkerLists(const std::string& path, double heightOffset, const std::string& settings = "");

}  // namespace overlay
