// Vector datasets of arbitrary bytes (seeded with GeoJSON), opened from an
// in-memory file by the dataset context, with their geometries extracted and
// buffer zones built around their lines.
//
// Properties: nothing crashes or leaks; GDAL's complaints become
// std::invalid_argument with the "ERROR <number>: <message>\n" text; the
// stores stay consistent with the geometries they came from.
#include <cstdint>
#include <memory>
#include <string>
#include <stdexcept>

#include "DatasetCheck.h"
#include "FuzzSupport.h"
#include "input/ArContext.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::silenceOutput();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fuzzsupport::MemoryFile file("/vsimem/fuzz/dataset.geojson", data, size);
    std::unique_ptr<qvar::ArContext> context;
    try {
        context = std::make_unique<qvar::ArContext>(file.path());
    } catch (const std::invalid_argument& error) {
        FUZZ_CHECK(fuzzsupport::isGdalErrorText(error.what()) ||
                   std::string(error.what()) == fuzzsupport::kMissingGeometryText);
        return 0;
    }
    fuzzsupport::checkStoresAndBuildZones(*context);
    return 0;
}
