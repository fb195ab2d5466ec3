#pragma once

#include <string>

namespace overlay {

/// The telemetry CSV of the sample flight over the sample town (see the
/// generator's comments for the flight plan). The same text on every run.
std::string sampleFlightCsv();

}  // namespace overlay
