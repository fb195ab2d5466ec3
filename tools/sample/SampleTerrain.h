#pragma once

#include <string>

namespace overlay {

/// Writes the sample's elevation model, a GeoTIFF of the invented town's
/// valley in WGS 84 degrees with heights above mean sea level: the river in the
/// south at 60 m, the town on the valley's northern slope rising 0.15 m per
/// metre northwards (about 80 m at its southern edge, 135 m at its northern
/// edge), the valley's ends rising to the east and west. 600 x 600
/// cells of 0.0001 degrees (about 11 m north-south, 7.5 m east-west) centred
/// on the town. The same file on every run. Throws std::runtime_error when it
/// cannot be written.
void writeSampleTerrain(const std::string& path);

/// Ground height (metres above mean sea level) of the sample valley at
/// `north` and `east` metres from the town centre.
double sampleValleyHeight(double north, double east);

}  // namespace overlay
