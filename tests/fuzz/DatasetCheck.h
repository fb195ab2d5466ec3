#pragma once

// The checks shared by the two dataset fuzz targets: the stores of a loaded
// context, and building, narrowing and keeping its buffer zones.

#include <string>

#include "FuzzSupport.h"
#include "input/ArContext.h"

namespace fuzzsupport {

inline constexpr char kMissingGeometryText[] =
    "ERROR: OGRGeometry is nullptr! Please checkout document format.\n";

/// Builds zones of a few widths for `context`, aborting when a store
/// disagrees with the geometries behind it.
inline void checkStoresAndBuildZones(qvar::ArContext& context) {
    FUZZ_CHECK(context.lines().size() == context.lineGeometries().size());
    for (const OGRGeometry* line : context.lineGeometries()) {
        FUZZ_CHECK(line != nullptr);
    }

    context.buildZones(5, 10);
    FUZZ_CHECK(context.zoneGeometriesA().size() <= context.lineGeometries().size());
    FUZZ_CHECK(context.zoneGeometriesB().size() <= context.lineGeometries().size());
    for (const auto& zone : context.zoneGeometriesA()) {
        FUZZ_CHECK(zone != nullptr);
    }
    for (const auto& zone : context.zoneGeometriesB()) {
        FUZZ_CHECK(zone != nullptr);
    }

    // A zone of width 0 is emptied; a width sum of 0 keeps what is there.
    context.buildZones(5, 0);
    FUZZ_CHECK(context.zoneGeometriesB().empty() && context.zoneLinesB().empty());
    const std::size_t ringsA = context.zoneLinesA().size();
    const std::size_t polygonsA = context.zoneGeometriesA().size();
    context.buildZones(0, 0);
    FUZZ_CHECK(context.zoneLinesA().size() == ringsA);
    FUZZ_CHECK(context.zoneGeometriesA().size() == polygonsA);

    // An inward buffer and a very wide one.
    context.buildZones(-3, 2);
    context.buildZones(40000, -39990);
}

}  // namespace fuzzsupport
