#pragma once

// The viewer's page and the map library, built into the tool (the generated
// ViewerAssets.cpp, from tools/viewer/ and Leaflet's files), so that the
// tool writes a complete viewer wherever it is installed.

#include <cstddef>

namespace overlay {

struct ViewerAsset {
    const char* path;  ///< relative to the viewer's folder
    const unsigned char* data;
    std::size_t size;
};

extern const ViewerAsset kViewerAssets[];
extern const std::size_t kViewerAssetCount;
/// Whether the build found Leaflet to carry (without it the tool refuses --viewer).
extern const bool kViewerHasLeaflet;

}  // namespace overlay
