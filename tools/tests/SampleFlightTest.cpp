/*
 * Ties the shipped sample flight to its generator and pins down the shape of the path that makes
 * it useful as test data: one heading wrap, a short bank and a camera that looks down throughout.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "ToolTestSupport.h"
#include "sample/SampleFlight.h"
#include "overlay/input/TelemetryCsv.h"

namespace overlay {
namespace {

TEST(SampleFlight, ShippedFileIsWhatTheGeneratorWrites) {
    EXPECT_EQ(tooltest::readFile(tooltest::samplePath("flight.csv")), sampleFlightCsv())
        << "run qvar_make_sample_flight to write data/sample/flight.csv again";
}

TEST(SampleFlight, HeadsSouthAcrossPlusMinus180DegreesAndBanksForAFewFrames) {
    const auto frames = parseTelemetryCsv(sampleFlightCsv(), "flight.csv");
    ASSERT_EQ(frames.size(), 120u);
    int jumps = 0, banked = 0;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const auto& values = frames[i].values;
        // Neighbouring headings of 179 and -179 differ by 358 as numbers though only by 2 degrees
        // in the air, so a step above 180 marks a wrap. More than one would mean that the heading
        // swings back.
        if (i > 0 && std::fabs(values[kYawField] - frames[i - 1].values[kYawField]) > 180.0) ++jumps;
        if (std::fabs(values[kRollField]) > 9.0 && std::fabs(values[kGimbalYawField]) < 6.0) ++banked;
        EXPECT_LT(values[kGimbalPitchField], -30.0);  // looking down at the town
        EXPECT_GT(values[kGimbalPitchField], -45.0);
    }
    EXPECT_EQ(jumps, 1);
    EXPECT_GE(banked, 4);
    EXPECT_LE(banked, 10);
}

}  // namespace
}  // namespace overlay
