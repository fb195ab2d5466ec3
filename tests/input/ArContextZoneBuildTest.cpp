// The zones built on several threads against the zones built on one: the
// same polygons and outline rings, bit for bit and in the same order, on a
// table of datasets and widths; and the indexes built with them.
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <ogr_geometry.h>

#include "input/ArContext.h"
#include "support/SyntheticDataset.h"

namespace {

using qvar::ArContext;
using qvar::Vertex3;
using testsupport::DatasetShape;

// One row of the table: a synthetic dataset and the two widths its zones are built with. A width
// of 0 means that zone is not built, and a negative width such as -3 is a valid input too.
struct ZoneCase {
    const char* name;
    DatasetShape shape;
    int widthA;
    int widthB;
};

// googletest finds this by argument-dependent lookup and prints the name of a failing row instead
// of its raw bytes.
void PrintTo(const ZoneCase& c, std::ostream* os) { *os << c.name; }

// Builds the context from the file while std::cout writes into a local buffer, so that loading
// messages stay out of the test log. The previous buffer has to be restored before returning,
// because `discard` dies with this function and std::cout would keep pointing at it.
std::unique_ptr<ArContext> loaded(const std::string& path) {
    std::ostringstream discard;
    std::streambuf* previous = std::cout.rdbuf(discard.rdbuf());
    auto context = std::make_unique<ArContext>(path);
    std::cout.rdbuf(previous);
    return context;
}

// Serialises a geometry so that two of them can be compared byte by byte. Byte order and variant
// are fixed, so a difference in the bytes comes from the geometry: its type, its ring order or a
// coordinate's bits.
std::vector<unsigned char> wkb(const OGRGeometry& geometry) {
    std::vector<unsigned char> bytes(geometry.WkbSize());
    geometry.exportToWkb(wkbNDR, bytes.data(), wkbVariantIso);
    return bytes;
}

// Compares coordinates as bits, so 0.0 against -0.0 counts as a difference. The sizes are asserted
// first; otherwise memcmp could read past the end of a shorter ring.
void expectSameRings(const std::vector<std::vector<Vertex3>>& actual,
                     const std::vector<std::vector<Vertex3>>& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t k = 0; k < expected.size(); ++k) {
        ASSERT_EQ(actual[k].size(), expected[k].size()) << "ring " << k;
        ASSERT_EQ(std::memcmp(actual[k].data(), expected[k].data(), expected[k].size() * sizeof(Vertex3)), 0)
            << "ring " << k;
    }
}

void expectSamePolygons(const std::vector<qvar::GeometryPtr>& actual,
                        const std::vector<qvar::GeometryPtr>& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t k = 0; k < expected.size(); ++k) {
        ASSERT_EQ(wkb(*actual[k]), wkb(*expected[k])) << "polygon " << k;
    }
}

class ParallelZones : public ::testing::TestWithParam<ZoneCase> {};

TEST_P(ParallelZones, SameOutlinesInTheSameOrderAsOneThread) {
    const ZoneCase& c = GetParam();
    const testsupport::SyntheticDataset dataset(std::string("parallel_zones_") + c.name, c.shape);
    // The build on one thread is the reference for the parallel builds below.
    auto single = loaded(dataset.path());
    single->setZoneBuildThreads(1);
    single->buildZones(c.widthA, c.widthB);
    // Ties an empty result to a width of 0, so that the comparisons for zone A cannot pass merely
    // because both sides are empty.
    ASSERT_EQ(single->zoneGeometriesA().empty(), c.widthA == 0);
    for (const unsigned threads : {3u, 0u}) {
        SCOPED_TRACE(threads);
        auto parallel = loaded(dataset.path());
        parallel->setZoneBuildThreads(threads);
        // A rebuild replaces the first build entirely.
        if (threads == 3) {
            // Building with other widths first would expose leftovers. For zoneAOnly (5, 0) the
            // first build uses 8 and 3, so zone B's store is asked for and then has to end up
            // empty; for inwardA (-3, 20) the first build has width 0 for zone A.
            parallel->buildZones(c.widthA + 3, c.widthB + 3);
        }
        parallel->buildZones(c.widthA, c.widthB);
        expectSamePolygons(parallel->zoneGeometriesA(), single->zoneGeometriesA());
        expectSamePolygons(parallel->zoneGeometriesB(), single->zoneGeometriesB());
        expectSameRings(parallel->zoneLinesA(), single->zoneLinesA());
        expectSameRings(parallel->zoneLinesB(), single->zoneLinesB());
        EXPECT_EQ(parallel->zoneIndexA().size(), parallel->zoneGeometriesA().size());
        EXPECT_EQ(parallel->zoneIndexB().size(), parallel->zoneGeometriesB().size());
    }
}

constexpr DatasetShape kCity{47.0, 8.0, 1000.0, 150, 1, 8, 4, 10, 5};
constexpr DatasetShape kTown{47.0, 8.0, 500.0, 60, 0, 4, 2, 4, 8};
constexpr DatasetShape kFewLines{-33.9, 151.2, 200.0, 3, 0, 1, 0, 2, 6};
constexpr DatasetShape kAntimeridian{-16.5, 179.999, 800.0, 80, 0, 4, 3, 0, 7};

INSTANTIATE_TEST_SUITE_P(Datasets, ParallelZones,
                         ::testing::Values(ZoneCase{"city", kCity, 12, 30}, ZoneCase{"zoneAOnly", kTown, 5, 0},
                                           ZoneCase{"zoneBOnly", kTown, 0, 7},
                                           ZoneCase{"inwardA", kTown, -3, 20},
                                           ZoneCase{"fewLines", kFewLines, 40, 90},
                                           ZoneCase{"antimeridian", kAntimeridian, 12, 30}));

// One line's rings built on their own, line after line, are the rings the
// whole build stores, in the same order.
TEST_P(ParallelZones, OneLinesRingsAreThoseOfTheWholeBuild) {
    const ZoneCase& c = GetParam();
    const testsupport::SyntheticDataset dataset(std::string("line_zones_") + c.name, c.shape);
    auto context = loaded(dataset.path());
    context->buildZones(c.widthA, c.widthB);
    // Pairs each width with a pointer to the rings stored for it, which avoids copying the stores;
    // the context has to outlive the loop.
    for (const auto& zone : {std::make_pair(c.widthA, &context->zoneLinesA()),
                             std::make_pair(c.widthB, &context->zoneLinesB())}) {
        std::vector<std::vector<Vertex3>> joined;
        // With width 0 no ring is requested, so `joined` stays empty and the stored rings must be
        // empty as well.
        if (zone.first != 0) {
            for (std::size_t line = 0; line < context->lines().size(); ++line) {
                for (std::vector<Vertex3>& ring : context->zoneRingsOf(line, zone.first)) {
                    joined.push_back(std::move(ring));
                }
            }
        }
        expectSameRings(joined, *zone.second);
    }
}

// Entry i of the zone index is the envelope of polygon i.
TEST(ZoneIndex, HoldsTheEnvelopeOfEveryZonePolygon) {
    const testsupport::SyntheticDataset dataset("zone_index", kTown);
    auto context = loaded(dataset.path());
    context->buildZones(12, 30);
    ASSERT_FALSE(context->zoneGeometriesA().empty());
    std::vector<std::size_t> found;
    for (std::size_t k = 0; k < context->zoneGeometriesA().size(); ++k) {
        OGREnvelope envelope;
        context->zoneGeometriesA()[k]->getEnvelope(&envelope);
        // A query box shrunk to the lower left corner of the polygon's envelope. Other polygons
        // may be found there too; the test asks that k is among them, which needs a query that
        // counts touching borders as hits.
        context->zoneIndexA().query(qvar::spatial::Box{envelope.MinX, envelope.MinY, envelope.MinX, envelope.MinY},
                                  found);
        ASSERT_TRUE(std::find(found.begin(), found.end(), k) != found.end()) << "polygon " << k;
    }
    // A rebuild without zone B leaves its index empty.
    context->buildZones(12, 0);
    // The first build had filled this index with width 30, so a size of 0 shows that the old
    // entries were dropped.
    EXPECT_EQ(context->zoneIndexB().size(), 0u);
    EXPECT_EQ(context->zoneIndexA().size(), context->zoneGeometriesA().size());
}

// Entry i of the line index is the extent of line i.
TEST(LineIndex, HoldsTheExtentOfEveryLine) {
    const testsupport::SyntheticDataset dataset("line_index", kCity);
    auto context = loaded(dataset.path());
    // No zones are built in this test: the line index must be complete once the dataset is loaded.
    ASSERT_EQ(context->lineIndex().size(), context->lines().size());
    std::vector<std::size_t> found;
    for (std::size_t k = 0; k < context->lines().size(); ++k) {
        for (const Vertex3& v : context->lines()[k]) {
            // Asks with each vertex as a box of no area. Line k has to be among the hits for all
            // its vertices, including those on the border of its extent.
            context->lineIndex().query(qvar::spatial::Box{v.x, v.y, v.x, v.y}, found);
            ASSERT_TRUE(std::find(found.begin(), found.end(), k) != found.end()) << "line " << k;
        }
    }
}

}  // namespace
