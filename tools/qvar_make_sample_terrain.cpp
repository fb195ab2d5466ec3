// qvar_make_sample_terrain: writes the sample's elevation model, a GeoTIFF of
// the invented town's valley (see overlay/SampleTerrain.h).
//
//   qvar_make_sample_terrain FILE

#include <exception>
#include <iostream>
#include <string>

#include "sample/SampleTerrain.h"

int main(int argc, char** argv) {
    if (argc != 2 || std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h") {
        std::cerr << "usage: qvar_make_sample_terrain FILE\n";
        return argc != 2 ? 2 : 0;
    }
    try {
        overlay::writeSampleTerrain(argv[1]);
    } catch (const std::exception& error) {
        std::cerr << "qvar_make_sample_terrain: " << error.what() << "\n";
        return 1;
    }
    std::cerr << "qvar_make_sample_terrain: wrote " << argv[1] << "\n";
    return 0;
}
