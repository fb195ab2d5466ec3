/*
 * Checks decoded telemetry against the ranges in which it is usable, which are narrower than what
 * the record can store. telemetryLimitProblem walks a small table and stops at the first value
 * outside its range. The decision rests on the recorded value, while the given one is used for the
 * message.
 */
#include "overlay/input/TelemetryLimits.h"

#include <array>
#include <cmath>
#include <sstream>

namespace overlay {
namespace {

struct Limit {
    TelemetryField field;
    double lowest;
    bool lowestIncluded;
    double highest;
    bool highestIncluded;
    const char* unit;
};

// Lowest altitude: below the lowest land on earth (the shore of the Dead Sea,
// about 430 m below sea level). Highest: a stratospheric balloon's ceiling.
constexpr double kLowestAltitudeM = -450.0;
constexpr double kHighestAltitudeM = 50000.0;
// A camera's horizontal field of view lies strictly between 0 and 180 degrees.
constexpr double kWidestFieldOfViewDeg = 180.0;

// Kept in TelemetryField order, as the first failing entry is the one reported. Fields without an
// entry are not limited here.
constexpr std::array<Limit, 4> kLimits = {{
    {kLatitudeField, -90.0, true, 90.0, true, "degrees"},
    {kLongitudeField, -180.0, true, 180.0, true, "degrees"},
    {kAltitudeField, kLowestAltitudeM, true, kHighestAltitudeM, true, "metres"},
    {kFieldOfViewField, 0.0, false, kWidestFieldOfViewDeg, false, "degrees"},
}};

// A NaN fails both comparisons and so is never accepted.
bool accepted(const Limit& limit, double value) {
    const bool aboveLowest = limit.lowestIncluded ? value >= limit.lowest : value > limit.lowest;
    const bool belowHighest = limit.highestIncluded ? value <= limit.highest : value < limit.highest;
    return aboveLowest && belowHighest;
}

// Closed ranges read "-90 to 90 degrees"; an open end needs words, as in "more than 0 and less
// than 180 degrees".
std::string range(const Limit& limit) {
    std::ostringstream text;
    if (limit.lowestIncluded && limit.highestIncluded) {
        text << limit.lowest << " to " << limit.highest << " " << limit.unit;
    } else {
        text << (limit.lowestIncluded ? "at least " : "more than ") << limit.lowest << " and "
             << (limit.highestIncluded ? "at most " : "less than ") << limit.highest << " " << limit.unit;
    }
    return text.str();
}

}  // namespace

std::optional<std::string> telemetryLimitProblem(const TelemetryValues& given, const TelemetryValues& recorded) {
    for (const Limit& limit : kLimits) {
        const double value = recorded[limit.field];
        if (accepted(limit, value)) continue;
        std::ostringstream text;
        text << telemetryLayout()[limit.field].column << " = " << given[limit.field];
        // Covers a value that only rounding pushed out: a field of view of 0.001 degrees is 0.17
        // steps and is stored as 0. Without the addition the message would call 0.001 outside a
        // range that contains it.
        if (accepted(limit, given[limit.field])) text << " (" << value << " in the record's steps)";
        text << " is outside the accepted range " << range(limit);
        return text.str();
    }
    return std::nullopt;
}

}  // namespace overlay
