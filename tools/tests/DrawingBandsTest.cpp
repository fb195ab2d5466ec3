/*
 * Compares an overlay drawn in parallel bands of rows with the same overlay drawn in one go, and
 * the shortcuts for dense or tiny lines with plain cv::line references. crossingOverlay builds a
 * scene that stresses the seams, segmentBySegment draws a reference, and differingPixels turns a
 * comparison into a count, mostly expected to be zero. The random generators have fixed seeds, so
 * a failure can be repeated. Some tests also check that something was drawn, since two blank
 * pictures would agree.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cmath>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "overlay/draw/DrawingBands.h"
#include "overlay/draw/OverlayDrawing.h"

namespace {

const cv::Scalar kGround(70, 90, 60);
constexpr int kInvalid = INT_MIN;

// Pixels in which two pictures differ.
int differingPixels(const cv::Mat& a, const cv::Mat& b) {
    cv::Mat difference;
    cv::absdiff(a, b, difference);
    cv::Mat channels[3];
    cv::split(difference, channels);
    return cv::countNonZero(channels[0] | channels[1] | channels[2]);
}

// A picture that is not plain, so that a band drawn on a canvas that did not
// start as the frame's rows would show.
cv::Mat groundPicture(cv::Size size) {
    cv::Mat image(size, CV_8UC3, kGround);
    for (int y = 0; y < size.height; y += 7) {
        cv::line(image, cv::Point(0, y), cv::Point(size.width - 1, (y * 3) % size.height),
                 cv::Scalar(y % 255, 40, 200), 1);
    }
    return image;
}

// Lines through the whole frame at many angles, some crossing each seam
// almost along it; short segments near every seam; lines from far outside
// the frame (beyond 32 bits once widened); broken lines; zones, marker
// lines B and points on the seams.
overlay::FrameOverlay crossingOverlay(cv::Size size) {
    overlay::FrameOverlay overlay;
    const cv::Point centre(size.width / 2, size.height / 2);
    for (int k = 0; k < 72; ++k) {
        const double angle = k * 2.5 * M_PI / 180.0;
        const double reach = 2.0 * (size.width + size.height);
        const cv::Point far(centre.x + static_cast<int>(reach * std::cos(angle)),
                            centre.y + static_cast<int>(reach * std::sin(angle)));
        (k % 2 == 0 ? overlay.lines : overlay.linesB).push_back({centre, far});
    }
    std::mt19937 random(7);
    std::uniform_int_distribution<int> x(-20, size.width + 20);
    std::uniform_int_distribution<int> step(-9, 9);
    // std::max keeps the step at 1 or more; a height under 29 would otherwise give a step of 0 and
    // an endless loop. At 1080 rows the step is 37, which gives 30 rows with 80 short lines of 6
    // segments each.
    for (int row = 0; row < size.height; row += std::max(1, size.height / 29)) {
        for (int k = 0; k < 80; ++k) {
            std::vector<cv::Point> line{{x(random), row + step(random)}};
            for (int v = 0; v < 6; ++v) line.push_back(line.back() + cv::Point(step(random), step(random)));
            (k % 3 == 0 ? overlay.zonesB : k % 3 == 1 ? overlay.zonesA : overlay.lines).push_back(line);
        }
        overlay.points.push_back({x(random), row});
        // Almost along the row: the seams' worst case for clipping.
        overlay.lines.push_back({{-5, row}, {size.width + 5, row + 1}});
    }
    // Each end fits in an int, but the distance between them, 4000000000, does not, so the drawing
    // has to widen the coordinates before it subtracts them.
    overlay.lines.push_back({{-2000000000, 10}, {2000000000, size.height - 10}});
    overlay.lines.push_back({{10, -2000000000}, {size.width - 10, 2000000000}});
    overlay.zonesA.push_back(
        {{5, 5}, {kInvalid, kInvalid}, {size.width - 5, size.height / 3}, {5, size.height - 5}});
    overlay.zonesB.push_back({{0, 0}, {size.width - 1, size.height - 1}, {0, size.height - 1}, {0, 0}});
    return overlay;
}

struct BandCase {
    cv::Size size;
    std::size_t threads;
};

class OverlayOnBands : public testing::TestWithParam<BandCase> {};

TEST_P(OverlayOnBands, EqualsTheOverlayDrawnAsOneBandPixelForPixel) {
    const BandCase& c = GetParam();
    const overlay::FrameOverlay overlay = crossingOverlay(c.size);
    std::size_t segments = 0;
    for (const auto* set : {&overlay.zonesB, &overlay.zonesA, &overlay.linesB, &overlay.lines}) {
        for (const auto& line : *set) segments += line.size() - 1;
    }
    // With fewer segments the bands would not be used, and the comparison with the reference would
    // prove nothing. The check for more than one band below has the same purpose.
    ASSERT_GE(segments, overlay::kBandedSegments);  // drawn in bands
    cv::Mat whole = groundPicture(c.size);
    overlay::drawOverlay(whole, overlay);
    overlay::DrawingBands bands(c.threads);
    ASSERT_GT(bands.bands(c.size.height), 1u);
    // Twice: the second frame is drawn on canvases the first left behind.
    for (int frame = 0; frame < 2; ++frame) {
        // Each round starts from a fresh ground picture while the same DrawingBands object is
        // kept, so anything left over from round 0 would show in round 1.
        cv::Mat banded = groundPicture(c.size);
        overlay::drawOverlay(banded, overlay, &bands);
        EXPECT_EQ(differingPixels(whole, banded), 0) << "frame " << frame;
    }
    // Rules out agreement between two untouched pictures: at 1920 x 1080 more than 103680 pixels
    // must have changed.
    EXPECT_GT(differingPixels(whole, groundPicture(c.size)), c.size.area() / 20);
}

// The height of 61 rows is prime, so it cannot be split into equal bands unless each is a single
// row.
INSTANTIATE_TEST_SUITE_P(SizesAndThreads, OverlayOnBands,
                         testing::Values(BandCase{{1920, 1080}, 4}, BandCase{{1920, 1080}, 3},
                                         BandCase{{1280, 720}, 2}, BandCase{{3840, 2160}, 8},
                                         BandCase{{320, 180}, 5}, BandCase{{97, 61}, 7}),
                         [](const testing::TestParamInfo<BandCase>& info) {
                             return std::to_string(info.param.size.width) + "x" +
                                    std::to_string(info.param.size.height) + "On" +
                                    std::to_string(info.param.threads) + "Threads";
                         });

TEST(DrawingBands, BandsCoverEveryRowOnceInOrder) {
    for (const int rows : {1, 2, 61, 1080, 2161}) {
        for (const std::size_t count : {1u, 2u, 3u, 7u, 32u}) {
            int next = 0;
            for (std::size_t band = 0; band < count; ++band) {
                const cv::Range range = overlay::bandRows(rows, count, band);
                // Each band has to start where the previous one ended, which rules out gaps and
                // overlaps alike. With more bands than rows, such as 32 for 1 row, some bands are
                // empty, hence the check below accepts an end equal to the start.
                EXPECT_EQ(range.start, next) << rows << " rows, band " << band << " of " << count;
                EXPECT_GE(range.end, range.start);
                next = range.end;
            }
            EXPECT_EQ(next, rows) << rows << " rows in " << count << " bands";
        }
    }
}

TEST(DrawingBands, NeverMakesMoreBandsThanRows) {
    const overlay::DrawingBands bands(8);
    // The number of rows is the upper limit. Below it, the thread count is multiplied by
    // kBandsPerThread, except that a single thread gets just one band.
    EXPECT_EQ(bands.bands(3), 3u);
    EXPECT_EQ(bands.bands(1), 1u);
    EXPECT_EQ(bands.bands(1080), 8u * overlay::DrawingBands::kBandsPerThread);
    EXPECT_EQ(overlay::DrawingBands(1).bands(1080), 1u);
}

TEST(DrawingBands, DrawsEveryBandOnceAndRethrowsABandsError) {
    overlay::DrawingBands bands(4);
    cv::Mat image(100, 40, CV_8UC1, cv::Scalar(0));
    bands.draw(image, [&](cv::Mat& canvas, std::size_t band) {
        const cv::Range rows = overlay::bandRows(canvas.rows, bands.bands(canvas.rows), band);
        // Adding instead of setting exposes repeats: a band drawn twice would hold 2 * (band + 1)
        // and a skipped one 0. With at most 100 bands for 100 rows, these values stay below 255.
        canvas.rowRange(rows) += cv::Scalar(static_cast<double>(band + 1));
    });
    for (std::size_t band = 0; band < bands.bands(image.rows); ++band) {
        const cv::Range rows = overlay::bandRows(image.rows, bands.bands(image.rows), band);
        EXPECT_EQ(cv::countNonZero(image.rowRange(rows) != static_cast<int>(band + 1)), 0) << "band " << band;
    }
    EXPECT_THROW(bands.draw(image,
                            [](cv::Mat&, std::size_t band) {
                                if (band == 2) throw std::runtime_error("band 2 cannot be drawn");
                            }),
                 std::runtime_error);
    // The pool still draws after an error.
    std::atomic<std::size_t> drawn{0};
    cv::Mat other(8, 8, CV_8UC1, cv::Scalar(0));
    bands.draw(other, [&](cv::Mat&, std::size_t) { ++drawn; });
    EXPECT_EQ(drawn.load(), bands.bands(other.rows));
}

// The segments of polylines drawn one by one at a 1080-row frame's
// thicknesses, halo first, as at every density where no rule of detail
// applies.
void segmentBySegment(cv::Mat& image, const qvar::PixelPolylines& lines, const cv::Scalar& colour, int thickness,
                      bool halo) {
    // The halo of the whole set is laid down before any of its colour, so one line's halo cannot
    // cut across another line's colour. The inner call passes false, which ends the recursion. A
    // width of 3 gets a halo of 5, one pixel more on either side.
    if (halo) segmentBySegment(image, lines, cv::Scalar(20, 20, 20), thickness + 2, false);
    for (const auto& line : lines) {
        for (std::size_t i = 1; i < line.size(); ++i) {
            cv::line(image, line[i - 1], line[i], colour, thickness, cv::LINE_AA);
        }
    }
}

cv::Mat segmentBySegment(cv::Size size, const overlay::FrameOverlay& overlay) {
    cv::Mat image(size, CV_8UC3, kGround);
    // Sets drawn later cover earlier ones, so this order and these widths have to match those of
    // drawOverlay. Only the two line sets have a halo.
    segmentBySegment(image, overlay.zonesB, overlay::colours::kZoneB, 2, false);
    segmentBySegment(image, overlay.zonesA, overlay::colours::kZoneA, 2, false);
    segmentBySegment(image, overlay.linesB, overlay::colours::kLinesB, 3, true);
    segmentBySegment(image, overlay.lines, overlay::colours::kLines, 3, true);
    return image;
}

cv::Mat segmentBySegment(cv::Size size, const qvar::PixelPolylines& lines) {
    overlay::FrameOverlay overlay;
    overlay.lines = lines;
    return segmentBySegment(size, overlay);
}

TEST(OverlayLevelOfDetail, StreetsAreDrawnSegmentBySegment) {
    const cv::Size size(1920, 1080);
    overlay::FrameOverlay overlay;
    // Streets of a town: a few vertices far apart, one turning back on itself,
    // one with two vertices on one pixel and one of a single pixel's step.
    overlay.lines = {{{100, 100}, {900, 140}, {1500, 700}},
                     {{300, 900}, {300, 200}, {310, 905}},
                     {{1000, 500}, {1000, 500}, {1200, 520}, {1201, 520}}};
    cv::Mat drawn(size, CV_8UC3, kGround);
    overlay::drawOverlay(drawn, overlay);
    // There is no tolerance here: lines this sparse must match the reference to the last pixel,
    // repeated vertices and sharp turns included.
    EXPECT_EQ(differingPixels(drawn, segmentBySegment(size, overlay.lines)), 0);
}

// Lines piled up as over a city: a stroke under the strokes drawn after it
// is left out, which changes a few pixels of their anti-aliased fringes (at
// most one in a thousand of those the lines cover), the same ones on one
// thread and on four.
TEST(OverlayLevelOfDetail, LinesPiledUpLeaveOutStrokesThatDoNotShow) {
    const cv::Size size(1920, 1080);
    overlay::FrameOverlay overlay;
    std::mt19937 random(11);
    std::uniform_int_distribution<int> x(600, 900);
    std::uniform_int_distribution<int> y(400, 600);
    std::uniform_int_distribution<int> step(-7, 7);
    for (int k = 0; k < 6000; ++k) {
        std::vector<cv::Point> line{{x(random), y(random)}};
        for (int v = 0; v < 9; ++v) line.push_back(line.back() + cv::Point(step(random), step(random)));
        const cv::Rect extent = cv::boundingRect(line);
        // cv::boundingRect counts pixels, so a width of 2 means vertices at most one pixel apart.
        // Such a piece is reduced to a single dot, as the next test checks, while the reference
        // draws all its segments.
        if (extent.width <= 2 && extent.height <= 2) continue;  // a dot
        (k % 4 == 0 ? overlay.zonesB : k % 4 == 1 ? overlay.zonesA : k % 4 == 2 ? overlay.linesB : overlay.lines)
            .push_back(line);
    }
    const cv::Mat reference = segmentBySegment(size, overlay);
    const int covered = differingPixels(reference, cv::Mat(size, CV_8UC3, kGround));
    cv::Mat one(size, CV_8UC3, kGround);
    overlay::DrawingBands oneThread(1);
    overlay::drawOverlay(one, overlay, &oneThread);
    EXPECT_LE(differingPixels(one, reference), covered / 1000);
    cv::Mat four(size, CV_8UC3, kGround);
    overlay::DrawingBands fourThreads(4);
    overlay::drawOverlay(four, overlay, &fourThreads);
    EXPECT_EQ(differingPixels(one, four), 0);
}

TEST(OverlayLevelOfDetail, APieceWithinAPixelIsOneDotAtItsFirstVertex) {
    const cv::Size size(1920, 1080);
    overlay::FrameOverlay tiny;
    tiny.lines = {{{200, 100}, {201, 101}, {200, 101}, {201, 100}, {200, 100}}};
    cv::Mat drawn(size, CV_8UC3, kGround);
    overlay::drawOverlay(drawn, tiny);
    EXPECT_EQ(differingPixels(drawn, segmentBySegment(size, {{{200, 100}, {200, 100}}})), 0);
    EXPECT_GT(differingPixels(drawn, cv::Mat(size, CV_8UC3, kGround)), 0);
}

TEST(OverlayLevelOfDetail, DotsOnOnePixelAreDrawnOnce) {
    const cv::Size size(1920, 1080);
    overlay::FrameOverlay many;
    // k % 3 / 2 is (k % 3) / 2, so it runs 0, 0, 1, and the second vertex is (300, 200), (301,
    // 200), (300, 201) or (301, 201), always within a pixel of the first. Blending an anti-aliased
    // dot again would change its fringe, so repeats would show against the single dot below.
    for (int k = 0; k < 50; ++k) many.zonesA.push_back({{300, 200}, {300 + k % 2, 200 + k % 3 / 2}});
    cv::Mat drawn(size, CV_8UC3, kGround);
    overlay::drawOverlay(drawn, many);
    cv::Mat once(size, CV_8UC3, kGround);
    cv::line(once, {300, 200}, {300, 200}, overlay::colours::kZoneA, 2, cv::LINE_AA);
    EXPECT_EQ(differingPixels(drawn, once), 0);
}

TEST(OverlayLevelOfDetail, PiecesOutsideTheFrameLeaveItAsItWas) {
    const cv::Size size(1920, 1080);
    overlay::FrameOverlay outside;
    // The nearest vertices clear the frame even with the width of their strokes: column -9 is
    // further out than half of a 5 pixel halo, column 1930 is past the last one, 1919, and row
    // 1090 is past the last one, 1079.
    outside.lines = {{{-500, -500}, {-20, -300}, {-9, 100}}, {{1930, 10}, {2000000000, 20}}};
    outside.zonesB = {{{10, 1100}, {600, 1200}, {10, 1090}}};
    cv::Mat image(size, CV_8UC3, kGround);
    overlay::drawOverlay(image, outside);
    EXPECT_EQ(differingPixels(image, cv::Mat(size, CV_8UC3, kGround)), 0);
}

}  // namespace
