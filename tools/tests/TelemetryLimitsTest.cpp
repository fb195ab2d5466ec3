/*
 * Checks the accepted ranges of telemetry values right at their edges. A parameterized test puts
 * one edge value into an otherwise usable set and compares the answer of telemetryLimitProblem, a
 * message or nothing, with the row's expectation. Since the other fields stay well inside their
 * ranges, a refusal points to the field under test. A separate test covers the call with two sets,
 * the given values and the recorded ones.
 */
#include <gtest/gtest.h>

#include <string>

#include "overlay/input/TelemetryLimits.h"

namespace overlay {
namespace {

// A frame of the sample flight's kind, every value well inside its range.
TelemetryValues usableValues() {
    TelemetryValues values{};
    values[kLatitudeField] = 47.2685;
    values[kLongitudeField] = 11.3935;
    values[kAltitudeField] = 380.0;
    values[kFieldOfViewField] = 73.7;
    values[kGimbalPitchField] = -40.0;
    values[kGroundHeightField] = 30.0;
    return values;
}

struct Edge {
    const char* name;
    TelemetryField field;
    double value;
    bool accepted;
};

class TelemetryLimitsAt : public testing::TestWithParam<Edge> {};

TEST_P(TelemetryLimitsAt, TheEdgesOfEachRange) {
    TelemetryValues values = usableValues();
    values[GetParam().field] = GetParam().value;
    const auto problem = telemetryLimitProblem(values);
    EXPECT_EQ(!problem.has_value(), GetParam().accepted) << problem.value_or("accepted");
    if (problem) {
        // With position 0, rfind can match only at the very start, so this is a prefix test: the
        // message has to open with the column name of the field that was changed.
        EXPECT_EQ(problem->rfind(std::string(telemetryLayout()[GetParam().field].column) + " = ", 0), 0u) << *problem;
        EXPECT_NE(problem->find("is outside the accepted range"), std::string::npos) << *problem;
    }
}

// The field of view is open at both ends, so 0 and 180 are refused, while the other ranges here
// include their end values. 0.0057 degrees is about 0.995e-4 radians, which still rounds to one
// step of 1e-4 and not to 0.
INSTANTIATE_TEST_SUITE_P(
    Fields, TelemetryLimitsAt,
    testing::Values(Edge{"NorthPole", kLatitudeField, 90.0, true}, Edge{"BeyondNorthPole", kLatitudeField, 90.0000001, false},
                    Edge{"SouthPole", kLatitudeField, -90.0, true}, Edge{"BeyondSouthPole", kLatitudeField, -90.0000001, false},
                    Edge{"DateLineEast", kLongitudeField, 180.0, true}, Edge{"BeyondDateLine", kLongitudeField, 180.0000001, false},
                    Edge{"DateLineWest", kLongitudeField, -180.0, true},
                    Edge{"LowestAltitude", kAltitudeField, -450.0, true}, Edge{"BelowLowestAltitude", kAltitudeField, -450.01, false},
                    Edge{"HighestAltitude", kAltitudeField, 50000.0, true}, Edge{"AboveHighestAltitude", kAltitudeField, 50000.01, false},
                    Edge{"NarrowestFieldOfView", kFieldOfViewField, 0.0057, true},
                    Edge{"NoFieldOfView", kFieldOfViewField, 0.0, false},
                    Edge{"WidestFieldOfView", kFieldOfViewField, 179.99, true},
                    Edge{"HalfCircleFieldOfView", kFieldOfViewField, 180.0, false}),
    [](const testing::TestParamInfo<Edge>& info) { return std::string(info.param.name); });

TEST(TelemetryLimits, NamesTheGivenValueWhenOnlyTheRecordsRoundingLeavesTheRange) {
    TelemetryValues given = usableValues(), recorded = usableValues();
    given[kFieldOfViewField] = 0.002;  // 3.5e-5 radians: the record's step is 1e-4
    recorded[kFieldOfViewField] = 0.0;
    const auto problem = telemetryLimitProblem(given, recorded);
    ASSERT_TRUE(problem.has_value());
    EXPECT_EQ(*problem, "fov_deg = 0.002 (0 in the record's steps) is outside the accepted range more than 0 and "
                        "less than 180 degrees");
}

}  // namespace
}  // namespace overlay
