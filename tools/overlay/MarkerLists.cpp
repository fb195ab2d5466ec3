/*
 * Reads a dataset with its vertex lists and drops the counts.
 */
#include "overlay/MarkerLists.h"

#include "overlay/DatasetReading.h"

namespace overlay {

MarkerLists readMarkerLists(const std::string& path, double heightOffset) {
    return readDataset(path, true, heightOffset).lists;
}

}  // namespace overlay
