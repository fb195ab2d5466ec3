// The packed R-tree of bounding boxes against a scan of every box: the same
// entries for every query, on tables of box sets of every size around the
// node capacity, with empty, not-a-number, degenerate and infinite boxes.
#include "spatial/BoxIndex.h"

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace {

using qvar::spatial::Box;
using qvar::spatial::BoxIndex;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// The reference answer. Entries come out in ascending order because k only rises, and an empty
// query returns before any box is tested.
std::vector<std::size_t> scan(const std::vector<Box>& boxes, const Box& query) {
    std::vector<std::size_t> found;
    if (query.isEmpty()) {
        return found;
    }
    for (std::size_t k = 0; k < boxes.size(); ++k) {
        if (!boxes[k].isEmpty() && boxes[k].meets(query)) {
            found.push_back(k);
        }
    }
    return found;
}

// One generator feeds both boxes and queries, so a seed gives the same run only while the order of
// the draws stays the same; an added or moved draw changes everything after it.
class Boxes {
public:
    explicit Boxes(unsigned seed) : random_(seed) {}

    double uniform(double low, double high) { return std::uniform_real_distribution<double>(low, high)(random_); }
    // The distribution includes both ends, hence n - 1; n must be at least 1.
    int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }

    // Mostly small boxes in a square of 100 units, clustered now and then;
    // some empty, not a number, points, lines or reaching to infinity.
    Box box() {
        const double x = below(4) == 0 ? uniform(40.0, 42.0) : uniform(0.0, 100.0);
        const double y = uniform(0.0, 100.0);
        // Braces evaluate the draws from left to right, which keeps the sequence for a seed fixed.
        Box b{x, y, x + uniform(0.0, 3.0), y + uniform(0.0, 3.0)};
        // Eight of the thirty values alter the box; the other 22 leave it as drawn.
        switch (below(30)) {
            case 0: return Box::empty();
            case 1: b.minX = kNaN; break;
            case 2: b.maxY = kNaN; break;
            case 3: b.maxX = b.minX; b.maxY = b.minY; break;  // a point
            case 4: b.maxX = b.minX; break;                   // a vertical segment
            case 5: b.maxX = kInfinity; break;
            case 6: b.minY = -kInfinity; break;
            case 7: std::swap(b.minX, b.maxX); break;         // inverted: empty unless a point
            default: break;
        }
        return b;
    }

    // Starts from a box of the same mix, so queries can be empty, not a number or infinite too.
    // About one in ten becomes a large box whose lower bounds never exceed 50 and upper ones never
    // fall below it, so it is not inverted.
    Box query() {
        Box q = box();
        if (below(10) == 0) {
            q = Box{uniform(-10.0, 50.0), uniform(-10.0, 50.0), uniform(50.0, 110.0), uniform(50.0, 110.0)};
        }
        if (below(20) == 0) {
            q = Box{-kInfinity, -kInfinity, kInfinity, kInfinity};
        }
        return q;
    }

private:
    std::mt19937_64 random_;
};

class BoxIndexAgainstScan : public ::testing::TestWithParam<std::size_t> {};

TEST_P(BoxIndexAgainstScan, FindsExactlyTheBoxesAScanFinds) {
    const std::size_t count = GetParam();
    Boxes source(static_cast<unsigned>(count) + 3);
    std::vector<Box> boxes;
    for (std::size_t k = 0; k < count; ++k) {
        boxes.push_back(source.box());
    }
    const BoxIndex index(boxes);
    EXPECT_EQ(index.size(), count);
    std::size_t hits = 0;
    // Starts with a stale entry and is reused for every query: a query that appended without
    // clearing would fail the comparison.
    std::vector<std::size_t> found{999};
    for (int q = 0; q < 400; ++q) {
        const Box query = source.query();
        index.query(query, found);
        const std::vector<std::size_t> expected = scan(boxes, query);
        // Vector equality includes the order, so the index has to report its entries ascending, as
        // the scan does.
        ASSERT_EQ(found, expected) << "query " << q << ": " << query.minX << " " << query.minY << " "
                                   << query.maxX << " " << query.maxY;
        hits += found.size();
    }
    // More than one hit per query on average; otherwise matching empty lists could pass the test.
    // Small tables may find too little for this.
    if (count >= 100) {
        EXPECT_GT(hits, 400u);  // the queries find something
    }
}

// The sizes lie on either side of 16 and of 256 = 16 * 16, and one above 4096 = 16 * 16 * 16; 0
// covers an index without boxes.
INSTANTIATE_TEST_SUITE_P(Sizes, BoxIndexAgainstScan,
                         ::testing::Values(0, 1, 2, 15, 16, 17, 255, 256, 257, 4097, 30000));

TEST(BoxIndex, ExtentCoversEveryBoxThatIsNotEmpty) {
    const std::vector<Box> boxes = {Box{1, 2, 3, 4}, Box::empty(), Box{-5, 0, -4, 1}, Box{kNaN, 0, 1, 1},
                                    Box{7, 7, 7, 7}};
    const BoxIndex index(boxes);
    const Box extent = index.extent();
    EXPECT_EQ(extent.minX, -5.0);
    EXPECT_EQ(extent.minY, 0.0);
    // The upper bounds come from the point at (7, 7): a box without area still counts.
    EXPECT_EQ(extent.maxX, 7.0);
    EXPECT_EQ(extent.maxY, 7.0);
    EXPECT_TRUE(BoxIndex().extent().isEmpty());
    EXPECT_TRUE(BoxIndex(std::vector<Box>{Box::empty()}).extent().isEmpty());
}

TEST(BoxIndex, TouchingBoxesMeet) {
    const BoxIndex index(std::vector<Box>{Box{0, 0, 1, 1}, Box{2, 0, 3, 1}});
    std::vector<std::size_t> found;
    index.query(Box{1, 1, 2, 2}, found);  // corners touch both
    EXPECT_EQ(found, (std::vector<std::size_t>{0, 1}));
    index.query(Box{1.5, 0, 1.75, 1}, found);  // between them
    EXPECT_TRUE(found.empty());
    // One bound that is not a number voids the query, though its other three would take in both
    // boxes.
    index.query(Box{kNaN, 0, 5, 5}, found);
    EXPECT_TRUE(found.empty());
}

}  // namespace
