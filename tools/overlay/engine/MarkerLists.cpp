/*
 * Reads a dataset through readDataset with the marker lists requested, and drops the counts.
 */
#include "overlay/engine/MarkerLists.h"

#include "overlay/input/DatasetReading.h"

namespace overlay {

MarkerLists readMarkerLists(const std::string& path, double heightOffset, const std::string& settings) {
    return readDataset(path, true, heightOffset, settings).lists;
}

}  // namespace overlay
