#pragma once

// The telemetry values with which the library can place anything in a frame.
// The record holds much more (a latitude of 95 degrees, a field of view of 0
// or of 200 degrees, an aircraft 500 m below sea level), and the engines take
// such a record without complaint and return frames with nothing in them.

#include <optional>
#include <string>

#include "overlay/input/TelemetryEncoding.h"

namespace overlay {

/// The problem with the first value outside its accepted range, in field
/// order, naming the column, the value and the range; nothing when every
/// value is accepted. recorded holds the values as the record stores them
/// (what the library receives), given those the user wrote; they differ only
/// by the record's rounding, and the message names the given value.
std::optional<std::string> telemetryLimitProblem(const TelemetryValues& given, const TelemetryValues& recorded);

/// The same for values read from records, which are what the library receives.
inline std::optional<std::string> telemetryLimitProblem(const TelemetryValues& recorded) {
    return telemetryLimitProblem(recorded, recorded);
}

}  // namespace overlay
