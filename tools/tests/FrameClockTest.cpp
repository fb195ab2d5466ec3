/*
 * Feeds short hand-made lists of stream times to overlay::FrameClock and checks the output times
 * it returns and its counters. Output times start at 0 and rise strictly from frame to frame, even
 * where the stream's times repeat, jump or are absent. The clock carries state from call to call,
 * so every case and test builds its own and feeds it in stream order, with klvTime called after
 * the frameTime of the same frame.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "overlay/input/FrameClock.h"

namespace {

constexpr double kRate = 10.0;  // frames per second: 0.1 s per frame

struct ClockCase {
    // Shown in failure messages only. Its spaces and brackets are not allowed in a gtest parameter
    // name, so the suite names its cases by index.
    std::string name;
    std::vector<std::optional<double>> streamTimes;
    std::vector<double> outputTimes;
    std::size_t repaired;
    std::size_t untimed;
    // Frames missing between two timed ones: at kRate a step of 0.3 s is three frames, so two are
    // lost.
    std::size_t lost;
};

class FrameClockCases : public testing::TestWithParam<ClockCase> {};

TEST_P(FrameClockCases, GivesEveryFrameATimeInStepWithTheStream) {
    const ClockCase& c = GetParam();
    overlay::FrameClock clock(kRate);
    std::vector<double> got;
    for (const std::optional<double>& time : c.streamTimes) got.push_back(clock.frameTime(time));
    // Stops here on a mismatch, because the loop indexes both lists with one counter.
    ASSERT_EQ(got.size(), c.outputTimes.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_NEAR(got[i], c.outputTimes[i], 1e-9) << c.name << " frame " << i;
        if (i > 0) {
            EXPECT_GT(got[i], got[i - 1]) << c.name << " frame " << i;
        }
    }
    EXPECT_EQ(clock.repaired(), c.repaired) << c.name;
    EXPECT_EQ(clock.untimed(), c.untimed) << c.name;
    EXPECT_EQ(clock.lost(), c.lost) << c.name;
}

const std::optional<double> kNone;

// A repair puts the frame one step after the last and maps later times from there. In the joined
// recordings 0.0 follows 0.2, so it goes out at 0.3 and the next 0.1 at 0.4 with no second repair.
// The flipped bit costs two repairs: 93.6 goes out at 0.2, and the return to 0.3 is then a step
// backwards. In the last case 0.1 to 0.4 loses two frames and 0.5 to 0.7 one, three in all.
INSTANTIATE_TEST_SUITE_P(
    FrameClock, FrameClockCases,
    testing::Values(
        ClockCase{"steady stream from its own start", {5.0, 5.1, 5.2, 5.3}, {0.0, 0.1, 0.2, 0.3}, 0, 0, 0},
        ClockCase{"frame without a time is one frame after the one before",
                  {1.0, kNone, 1.2, 1.3},
                  {0.0, 0.1, 0.2, 0.3},
                  0, 1, 0},
        ClockCase{"first frames without times", {kNone, kNone, 7.0, 7.1}, {0.0, 0.1, 0.2, 0.3}, 0, 2, 0},
        ClockCase{"time going backwards (two recordings joined)",
                  {0.0, 0.1, 0.2, 0.0, 0.1, 0.2},
                  {0.0, 0.1, 0.2, 0.3, 0.4, 0.5},
                  1, 0, 0},
        ClockCase{"one time far ahead (a flipped bit)",
                  {0.0, 0.1, 93.6, 0.3, 0.4},
                  {0.0, 0.1, 0.2, 0.3, 0.4},
                  2, 0, 0},
        ClockCase{"frames packed closer than the frame rate",
                  {0.0, 0.1, 0.1001, 0.1002, 0.2002},
                  {0.0, 0.1, 0.2, 0.3, 0.4},
                  2, 0, 0},
        ClockCase{"repeated time", {0.0, 0.1, 0.1, 0.2}, {0.0, 0.1, 0.2, 0.3}, 1, 0, 0},
        ClockCase{"frames missing from the stream are counted, the gap kept",
                  {0.0, 0.1, 0.4, 0.5, 0.7},
                  {0.0, 0.1, 0.4, 0.5, 0.7},
                  0, 0, 3}),
    [](const testing::TestParamInfo<ClockCase>& info) { return "Case" + std::to_string(info.index); });

TEST(FrameClock, KlvTimesIncreaseOnEveryStreamWhateverThePacketsSay) {
    overlay::FrameClock clock(kRate, 2);
    std::vector<double> stream0;
    std::vector<double> stream1;
    // Stream 0 timed, with a damaged time and a repeated one; stream 1 untimed.
    const std::vector<std::optional<double>> frames = {10.0, 10.1, 10.2, 10.0, 10.1};
    const std::vector<std::optional<double>> packets = {10.0, 10.1, -50.0, 10.0, 10.0};
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const double frame = clock.frameTime(frames[i]);
        stream0.push_back(clock.klvTime(0, packets[i]));
        // Two untimed packets within one frame must still get two different, rising times.
        stream1.push_back(clock.klvTime(1, std::nullopt));
        stream1.push_back(clock.klvTime(1, std::nullopt));
        // A packet never goes out far from its frame.
        EXPECT_LE(stream0.back(), frame + 0.1 + 1e-9) << i;
        EXPECT_GE(stream0.back(), frame - 0.5 - 1e-9) << i;
    }
    for (const std::vector<double>* times : {&stream0, &stream1}) {
        for (std::size_t i = 1; i < times->size(); ++i) EXPECT_GT((*times)[i], (*times)[i - 1]) << i;
    }
    // An undamaged packet keeps its own time, moved as its frame's was.
    EXPECT_NEAR(stream0[0], 0.0, 1e-9);
    EXPECT_NEAR(stream0[1], 0.1, 1e-9);
    // After the repair at the fourth frame, the stream's times map on anew.
    EXPECT_NEAR(stream0[3], 0.3, 1e-9);
}

}  // namespace

namespace {

TEST(FrameClock, FramesTheRunLeftOutAreNeitherLostNorAFault) {
    overlay::FrameClock clock(kRate);
    EXPECT_NEAR(clock.frameTime(2.0), 0.0, 1e-9);
    EXPECT_NEAR(clock.frameTime(2.1), 0.1, 1e-9);
    // Seven frames dropped before this one: a step of eight frames.
    EXPECT_NEAR(clock.frameTime(2.9, 7), 0.9, 1e-9);
    // The frames left out do not shift the mapping: 3.0 - 2.0 is still 1.0.
    EXPECT_NEAR(clock.frameTime(3.0), 1.0, 1e-9);
    EXPECT_EQ(clock.lost(), 0u);
    EXPECT_EQ(clock.repaired(), 0u);
    // Left out but the stream also lost two: those two count.
    EXPECT_NEAR(clock.frameTime(3.4, 1), 1.4, 1e-9);
    EXPECT_EQ(clock.lost(), 2u);
}

}  // namespace
