#pragma once

// The conversion of a decoded packet into a telemetry record with the geoid
// given, so that a record can be made with or without a geoid grid at hand.

#include "qv_ar_engine/Klv.h"
#include "input/Geoid.h"

namespace qvar {
namespace klv {

/// convertTelemetry with `geoid` as the geoid of mean sea level; null when no
/// grid is available (ellipsoid heights are then kept as they stand).
TelemetryConversion convertTelemetry(const UasDatalinkSet& set, const Geoid* geoid);

}  // namespace klv
}  // namespace qvar
