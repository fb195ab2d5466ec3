/*
 * Checks a mask that remembers where strokes were marked within a band of rows and answers whether
 * a further segment would be hidden by them. Both tests use a mask 200 columns wide for rows 50 to
 * 99.
 */
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include "overlay/draw/CoverMask.h"

namespace {

TEST(CoverMask, CoversWhatWasMarkedAndNothingBeyond) {
    overlay::CoverMask mask;
    mask.reset(200, cv::Range(50, 100));
    EXPECT_FALSE(mask.covers({20, 70}, {120, 80}, 1.0));
    mask.cover({10, 75}, {150, 75}, 4.0);
    EXPECT_TRUE(mask.covers({20, 75}, {140, 75}, 2.0));
    EXPECT_TRUE(mask.covers({20, 74}, {140, 76}, 1.0));
    EXPECT_FALSE(mask.covers({20, 75}, {140, 75}, 5.0));
    EXPECT_FALSE(mask.covers({5, 75}, {140, 75}, 1.0));
    // A steep segment is marked across its rows.
    mask.cover({180, 40}, {182, 120}, 3.0);
    // The marked segment runs past both ends of the band. Between rows 55 and 95 its centre only
    // moves from about column 180.4 to 181.4, so column 185 is out of its reach.
    EXPECT_TRUE(mask.covers({181, 55}, {181, 95}, 1.5));
    EXPECT_FALSE(mask.covers({185, 55}, {185, 95}, 1.5));
    mask.coverDisc({60, 60}, 6.0);
    EXPECT_TRUE(mask.covers({60, 60}, {60, 60}, 3.0));
    EXPECT_FALSE(mask.covers({60, 60}, {60, 60}, 7.0));
    mask.reset(200, cv::Range(50, 100));
    EXPECT_FALSE(mask.covers({20, 75}, {140, 75}, 2.0));
}

TEST(CoverMask, ASegmentOutsideTheBandHasNothingToShowThere) {
    overlay::CoverMask mask;
    mask.reset(200, cv::Range(50, 100));
    // Above, left of and below the band there is nothing to hide, so these count as covered
    // although nothing was marked.
    EXPECT_TRUE(mask.covers({20, 10}, {120, 40}, 3.0));
    EXPECT_TRUE(mask.covers({-50, 70}, {-10, 70}, 3.0));
    EXPECT_TRUE(mask.covers({20, 130}, {20, 400}, 3.0));
    // Marks outside the band are dropped, not written elsewhere.
    mask.cover({0, 0}, {199, 49}, 1.0);
    mask.cover({-1000000, 75}, {-10, 75}, 2.0);
    EXPECT_FALSE(mask.covers({100, 60}, {100, 60}, 0.0));
}

}  // namespace
