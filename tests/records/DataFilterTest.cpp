#include <cmath>
#include <limits>
#include <ostream>
#include <vector>

#include <gtest/gtest.h>

#include "qv_ar_engine/Records.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kTwoPi = 2.0 * kPi;
constexpr std::size_t kWindow = qvar::DataFilter::kWindow;

// The angle wrapped into [-pi, pi], for building raw telemetry-like headings.
double wrapped(double angle) { return std::remainder(angle, kTwoPi); }

// Distance between two headings on the circle (radians).
double circularDistance(double a, double b) { return std::fabs(std::remainder(a - b, kTwoPi)); }

TEST(DataFilter, WarmUpPassesThroughThenAveragesTheLastTen) {
    qvar::DataFilter filter;
    for (int i = 1; i <= 9; ++i) {
        EXPECT_EQ(filter.filter(i), i) << "sample " << i;
    }
    EXPECT_EQ(filter.filter(10.0), 5.5);  // mean of 1..10
    EXPECT_EQ(filter.filter(11.0), 6.5);  // mean of 2..11
    EXPECT_EQ(filter.filter(9.0), 7.2);   // mean of 3..11 and 9
}

class ConstantSeries : public ::testing::TestWithParam<double> {};

TEST_P(ConstantSeries, ReturnsTheConstantDuringWarmUpAndWithinUlpsAfterwards) {
    const double c = GetParam();
    qvar::DataFilter filter;
    for (std::size_t i = 0; i + 1 < kWindow; ++i) {
        EXPECT_EQ(filter.filter(c), c);
    }
    // The mean of ten copies may differ from c by an ulp or two.
    const double tolerance = 4.0 * (std::nextafter(std::fabs(c), std::numeric_limits<double>::infinity()) -
                                    std::fabs(c));
    for (int i = 0; i < 25; ++i) {
        EXPECT_NEAR(filter.filter(c), c, tolerance);
    }
}

// Includes angles beyond pi, which the record's range allows and which a
// steady series must not have wrapped.
INSTANTIATE_TEST_SUITE_P(Constants, ConstantSeries,
                         ::testing::Values(0.0, 0.1, -2.5, 1234e-4, 3.1415, -3.1415, 3.2767, -3.2768,
                                           1e-300, 47.123456789));

TEST(DataFilter, SteadyWindowBeyondPiIsThePlainMeanSummedOldestFirst) {
    // Raw headings beyond pi with small steps: no step exceeds pi, so the result
    // is the plain mean in oldest-to-newest order, neither unwrapped nor wrapped.
    const std::vector<double> samples = {3.2767, 3.1001, 3.2003, 3.1337, 3.2111,
                                         3.1999, 3.1234, 3.2700, 3.1111, 3.2345,
                                         3.1020, 3.2500};
    qvar::DataFilter filter;
    bool orderMatters = false;
    for (std::size_t n = 0; n < samples.size(); ++n) {
        const double result = filter.filter(samples[n]);
        if (n + 1 < kWindow) {
            continue;
        }
        double forward = 0.0;
        double backward = 0.0;
        for (std::size_t i = n + 1 - kWindow; i <= n; ++i) {
            forward += samples[i];
        }
        for (std::size_t i = n + 1; i-- > n + 1 - kWindow;) {
            backward += samples[i];
        }
        orderMatters = orderMatters || forward != backward;
        EXPECT_EQ(result, forward / 10.0) << "window ending at sample " << n;
        EXPECT_GT(result, kPi);
    }
    // Otherwise the comparison above could not tell a changed order apart.
    EXPECT_TRUE(orderMatters);
}

struct JitterCase {
    const char* name;
    double heading;  // the true heading the samples jitter around (radians)
};

// Names the row in failure messages.
void PrintTo(const JitterCase& row, std::ostream* out) { *out << row.name; }

class JitterAcrossPi : public ::testing::TestWithParam<JitterCase> {};

TEST_P(JitterAcrossPi, AveragesAroundTheHeadingWrappedIntoHalfOpenRange) {
    // Offsets sum to zero, so the mean heading is the true heading; several
    // samples fall on the other side of the +pi/-pi jump.
    const double offsets[kWindow] = {0.02, -0.03, 0.04, -0.01, 0.05, -0.05, 0.01, -0.04, 0.03, -0.02};
    const double heading = GetParam().heading;
    qvar::DataFilter filter;
    double result = 0.0;
    bool crosses = false;
    for (std::size_t i = 0; i < kWindow; ++i) {
        const double sample = wrapped(heading + offsets[i]);
        crosses = crosses || (i > 0 && std::fabs(sample - wrapped(heading + offsets[i - 1])) > kPi);
        result = filter.filter(sample);
    }
    ASSERT_TRUE(crosses) << "the table row must cross the jump";
    EXPECT_GT(result, -kPi);
    EXPECT_LE(result, kPi);
    EXPECT_LT(circularDistance(result, heading), 1e-12);
}

INSTANTIATE_TEST_SUITE_P(
    Headings, JitterAcrossPi,
    ::testing::Values(JitterCase{"South", kPi}, JitterCase{"SouthFirstSampleNegative", kPi + 0.03},
                      JitterCase{"JustWestOfSouth", kPi - 0.015}, JitterCase{"JustEastOfSouth", kPi + 0.015},
                      JitterCase{"MeanBelowMinusPi", -kPi - 0.02}),
    [](const ::testing::TestParamInfo<JitterCase>& info) { return info.param.name; });

TEST(DataFilter, TelemetryHeadingsFlyingSouthAverageNearPi) {
    // Yaw as a south-bound aircraft reports it: +-3.1415 rad alternating.
    qvar::DataFilter filter;
    double result = 0.0;
    for (std::size_t i = 0; i < 3 * kWindow; ++i) {
        result = filter.filter(i % 2 == 0 ? 3.1415 : -3.1415);
        if (i + 1 >= kWindow) {
            EXPECT_GT(result, -kPi);
            EXPECT_LE(result, kPi);
            EXPECT_LT(circularDistance(result, kPi), 1e-9) << "after sample " << i;
        }
    }
}

// Where unwrapping starts: a step of more than pi between neighbours, not a
// step that is merely large.
TEST(DataFilter, StepOfThreePointOneIsAveragedAsItIs) {
    // The plain mean lies beyond pi, where unwrapping would wrap it.
    std::vector<double> samples(kWindow - 1, 3.25);
    samples.push_back(3.25 + 3.1);
    qvar::DataFilter filter;
    double result = 0.0;
    double sum = 0.0;
    for (double sample : samples) {
        result = filter.filter(sample);
        sum += sample;
    }
    EXPECT_EQ(result, sum / 10.0);
    EXPECT_GT(result, kPi);
}

TEST(DataFilter, StepJustOverPiIsUnwrapped) {
    const double step = kPi + 1e-3;
    std::vector<double> samples(kWindow - 1, -1.6);
    samples.push_back(-1.6 + step);
    qvar::DataFilter filter;
    double result = 0.0;
    for (double sample : samples) {
        result = filter.filter(sample);
    }
    // The last sample counts one turn lower, next to the others.
    double sum = samples[0];
    for (std::size_t i = 1; i + 1 < kWindow; ++i) {
        sum += samples[i];
    }
    sum += samples.back() + -kTwoPi;
    EXPECT_EQ(result, sum / 10.0);
    EXPECT_LT(result, -1.6);
}

TEST(DataFilter, WindowThatStopsCrossingReturnsToThePlainMean) {
    qvar::DataFilter filter;
    for (std::size_t i = 0; i < kWindow; ++i) {
        filter.filter(i % 2 == 0 ? 3.13 : -3.13);
    }
    // Ten steady samples push the crossing out of the window.
    double result = 0.0;
    for (std::size_t i = 0; i < kWindow; ++i) {
        result = filter.filter(-3.0 + 0.01 * static_cast<double>(i));
    }
    double plain = 0.0;
    for (std::size_t i = 0; i < kWindow; ++i) {
        plain += -3.0 + 0.01 * static_cast<double>(i);
    }
    EXPECT_EQ(result, plain / 10.0);
}

}  // namespace
