/*
 * Tests qvar::ArContext through the GDAL it is built on: datasets are written to GDAL's in-memory
 * file system, opened by path, and the resulting points, lines and zones are compared with the
 * input. Two kinds of fixture feed it, small GeoJSON or GeoPackage files that go through the whole
 * loading, and features made in memory that go straight to the constructor taking a feature list.
 * The file fixtures must outlive the loading, because their destructors delete the folder. Since
 * constructing from a path prints to std::cout, the tests redirect that stream, either to check
 * the text or to keep it out of the log.
 */
#include <climits>
#include <cmath>
#include <cstring>
#include <iostream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <cpl_conv.h>
#include <cpl_vsi.h>
#include <gdal_priv.h>
#include <ogr_geometry.h>
#include <ogrsf_frmts.h>

#include "input/ArContext.h"

namespace {

using qvar::ArContext;
using qvar::Vertex3;

// A file in GDAL's in-memory file system, removed with its folder at the end.
class MemoryFile {
public:
    // Writes the whole content and closes the file before the constructor returns, so a test can
    // open path() at once. An empty content gives an existing file of zero bytes, which the
    // EmptyFile case relies on.
    MemoryFile(const std::string& name, const std::string& content)
        : folder_("/vsimem/arcontext_" + uniqueSuffix()), path_(folder_ + "/" + name) {
        VSIMkdir(folder_.c_str(), 0755);
        VSILFILE* file = VSIFOpenL(path_.c_str(), "wb");
        VSIFWriteL(content.data(), 1, content.size(), file);
        VSIFCloseL(file);
    }
    // Removing the folder instead of the one file also takes away anything GDAL may have put
    // beside it.
    ~MemoryFile() { VSIRmdirRecursive(folder_.c_str()); }
    const std::string& path() const { return path_; }

    // Joins the running test's name and a counter, as in "DebugMessagesAreNotErrors_1", so two
    // files of one test get different folders even with equal file names. GeoPackage draws from
    // the same counter. The counter is a plain int, so fixtures belong on the test's main thread;
    // the two-thread test makes both its files before starting the threads.
    static std::string uniqueSuffix() {
        static int counter = 0;
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        return std::string(test != nullptr ? test->name() : "none") + "_" + std::to_string(++counter);
    }

protected:
    // Must stay declared before path_: members are initialised in declaration order, and path_ is
    // built from folder_.
    std::string folder_;
    std::string path_;
};

// A GeoPackage in memory with the given layers, each a list of WKT geometries
// (an empty string makes a feature without geometry). Each feature carries its
// running number, counted over all layers from 1, in the field "n".
class GeoPackage {
public:
    using Layers = std::vector<std::pair<std::string, std::vector<std::string>>>;

    // Writes all layers and features in one go and throws on failure, since gtest's ASSERT macros
    // cannot be used in a constructor.
    explicit GeoPackage(const Layers& layers)
        : folder_("/vsimem/arcontext_gpkg_" + MemoryFile::uniqueSuffix()), path_(folder_ + "/data.gpkg") {
        // The driver lookup below finds nothing until the drivers are registered, and this may run
        // before a context has been constructed in the process.
        GDALAllRegister();
        GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("GPKG");
        if (driver == nullptr) {
            throw std::runtime_error("GDAL has no GPKG driver");
        }
        VSIMkdir(folder_.c_str(), 0755);
        // Owned only within the constructor: the dataset is closed when this scope ends, so the
        // file is complete before a test opens path() for reading.
        std::unique_ptr<GDALDataset, qvar::GdalDatasetCloser> dataset(
            driver->Create(path_.c_str(), 0, 0, 0, GDT_Unknown, nullptr));
        // Declared outside the layer loop so that numbering runs on: with two layers of three
        // features the second layer starts at 4, which lets a test check the order across layers.
        int number = 0;
        for (const auto& [name, geometries] : layers) {
            // wkbUnknown lets one layer hold mixed geometry types, as the layer with a line, an
            // arc, a curve polygon and a point needs.
            OGRLayer* layer = dataset->CreateLayer(name.c_str(), nullptr, wkbUnknown, nullptr);
            OGRFieldDefn field("n", OFTInteger);
            layer->CreateField(&field);
            for (const std::string& wkt : geometries) {
                OGRFeature feature(layer->GetLayerDefn());
                feature.SetField("n", ++number);
                if (!wkt.empty()) {
                    OGRGeometry* geometry = nullptr;
                    OGRGeometryFactory::createFromWkt(wkt.c_str(), nullptr, &geometry);
                    // The feature takes ownership of the geometry and frees it when it goes out of
                    // scope at the end of this iteration.
                    feature.SetGeometryDirectly(geometry);
                }
                if (layer->CreateFeature(&feature) != OGRERR_NONE) {
                    throw std::runtime_error("cannot write feature " + wkt);
                }
            }
        }
    }
    ~GeoPackage() { VSIRmdirRecursive(folder_.c_str()); }
    const std::string& path() const { return path_; }

private:
    std::string folder_;
    std::string path_;
};

// Redirects std::cout into a string for the object's lifetime.
class CoutCapture {
public:
    // Swaps the stream buffer and keeps the old one. Captures may nest, as when loadQuietly runs
    // inside another capture, provided they end in reverse order of their creation.
    CoutCapture() : previous_(std::cout.rdbuf(buffer_.rdbuf())) {}
    // Runs before buffer_ is destroyed, so std::cout is not left pointing at a dead buffer.
    ~CoutCapture() { std::cout.rdbuf(previous_); }
    std::string text() const { return buffer_.str(); }

private:
    // Must stay declared before previous_, whose initialiser already uses this buffer.
    std::ostringstream buffer_;
    std::streambuf* previous_;
};

// Discards what std::cout receives while it lives; unlike CoutCapture safe
// for lines that several threads write at once.
class CoutDiscard : private std::streambuf {
public:
    // The object is itself the stream buffer. It sets up no put area, so output arrives in xsputn
    // or overflow, and neither of them changes any state that threads could race on.
    CoutDiscard() : previous_(std::cout.rdbuf(this)) {}
    ~CoutDiscard() override { std::cout.rdbuf(previous_); }

private:
    // Claims that all n characters were written; a smaller number would make the stream set its
    // error state.
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
    // Any value other than end-of-file means success, and not_eof guarantees one even when c
    // itself is end-of-file.
    int_type overflow(int_type c) override { return traits_type::not_eof(c); }
    std::streambuf* previous_;
};

// Asks the linked GDAL for its release name instead of spelling one out, so the expectation holds
// with whichever release the tests run against.
std::string versionLine() { return std::string("version:") + GDALVersionInfo("RELEASE_NAME") + "\n"; }

// A GeoJSON feature collection holding one feature per geometry (GeoJSON
// geometry objects, or "null").
std::string featureCollection(const std::vector<std::string>& geometries) {
    std::string text = R"({"type":"FeatureCollection","features":[)";
    for (std::size_t i = 0; i < geometries.size(); ++i) {
        // The comma goes before each element but the first, so an empty list gives a valid
        // "features":[] as well.
        text += (i == 0 ? "" : ",");
        // The geometry text is inserted without quotes, so "null" becomes a JSON null, that is, a
        // feature without geometry. The field "n" counts from 1, as in GeoPackage.
        text += R"({"type":"Feature","properties":{"n":)" + std::to_string(i + 1) +
                R"(},"geometry":)" + geometries[i] + "}";
    }
    return text + "]}";
}

// Only the output of the construction is dropped. The capture ends on return, and also when the
// constructor throws, in which case the exception reaches the caller.
std::unique_ptr<ArContext> loadQuietly(const std::string& path) {
    CoutCapture quiet;
    return std::make_unique<ArContext>(path);
}

// The definition of features made in memory; referenced once more than any
// feature does, so it lives for the process.
OGRFeatureDefn* featureDefinition() {
    static OGRFeatureDefn* definition = [] {
        auto* created = new OGRFeatureDefn("memory");
        created->Reference();
        return created;
    }();
    return definition;
}

// Throws on bad text because ASSERT macros need a function returning void. The caller owns the
// result and must release() it when handing it to a feature.
std::unique_ptr<OGRGeometry> geometryFromWkt(const std::string& wkt) {
    OGRGeometry* geometry = nullptr;
    if (OGRGeometryFactory::createFromWkt(wkt.c_str(), nullptr, &geometry) != OGRERR_NONE) {
        throw std::runtime_error("bad WKT " + wkt);
    }
    return std::unique_ptr<OGRGeometry>(geometry);
}

// Compares exactly, without tolerance: x and y are expected unchanged, and the heights used here
// add up exactly in binary, such as 420.5 + 80 = 500.5.
void expectVertex(const Vertex3& actual, double x, double y, double z) {
    EXPECT_EQ(actual.x, x);
    EXPECT_EQ(actual.y, y);
    EXPECT_EQ(actual.z, z);
}

// Every stored line must be its geometry's vertices, in order, raised by the offset.
void expectLinesMatchGeometries(const ArContext& context) {
    // Stops here on a mismatch, since the loop uses one index for both collections. A failed
    // ASSERT only leaves this helper; the calling test goes on.
    ASSERT_EQ(context.lines().size(), context.lineGeometries().size());
    for (std::size_t i = 0; i < context.lines().size(); ++i) {
        // A simple curve covers line strings as well as polygon rings, so one loop serves both.
        const auto* curve = context.lineGeometries()[i]->toSimpleCurve();
        ASSERT_EQ(context.lines()[i].size(), static_cast<std::size_t>(curve->getNumPoints())) << "line " << i;
        for (int j = 0; j < curve->getNumPoints(); ++j) {
            // The 80.0 is the default height offset, so this helper suits only contexts that still
            // use it. A line without heights reports z as 0 and is expected at 80.
            expectVertex(context.lines()[i][static_cast<std::size_t>(j)], curve->getX(j), curve->getY(j),
                         curve->getZ(j) + 80.0);
        }
    }
}

// ---------------------------------------------------------------- loading

TEST(ArContextLoading, PrintsOneVersionLineAndStartsWithDefaults) {
    MemoryFile file("one.geojson", featureCollection({R"({"type":"Point","coordinates":[1,2]})"}));
    CoutCapture output;
    ArContext context(file.path());
    EXPECT_EQ(output.text(), versionLine());
    EXPECT_TRUE(context.applyHeightOffset());
    EXPECT_EQ(context.heightOffset(), 80.0);
    EXPECT_NE(context.dataset(), nullptr);
    EXPECT_EQ(context.features().size(), 1u);
    ASSERT_EQ(context.points().size(), 1u);  // complete after construction
    expectVertex(context.points()[0], 1.0, 2.0, 80.0);
    // The setting is read back from GDAL's configuration. An unset option gives a null pointer,
    // which EXPECT_STREQ reports as a mismatch instead of crashing.
    EXPECT_STREQ(CPLGetConfigOption("GDAL_FILENAME_IS_UTF8", nullptr), "NO");
}

TEST(ArContextLoading, EachContextPrintsItsOwnVersionLine) {
    MemoryFile file("one.geojson", featureCollection({R"({"type":"Point","coordinates":[1,2]})"}));
    CoutCapture output;
    ArContext first(file.path());
    ArContext second(file.path());
    EXPECT_EQ(output.text(), versionLine() + versionLine());
}

TEST(ArContextLoading, TwoLayersGiveSixFeaturesFirstLayerFirst) {
    // Each point's x equals its running number, so the field and the coordinate check the order
    // independently.
    GeoPackage package({{"first", {"POINT (1 10)", "POINT (2 10)", "POINT (3 10)"}},
                        {"second", {"POINT (4 10)", "POINT (5 10)", "POINT (6 10)"}}});
    auto context = loadQuietly(package.path());
    ASSERT_EQ(context->features().size(), 6u);
    ASSERT_EQ(context->points().size(), 6u);
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(context->features()[i]->GetFieldAsInteger("n"), static_cast<int>(i + 1));
        expectVertex(context->points()[i], static_cast<double>(i + 1), 10.0, 80.0);
    }
}

TEST(ArContextLoading, EmptyLayersGiveNoFeaturesAndNoError) {
    GeoPackage package({{"empty", {}}, {"roads", {"LINESTRING (0 0,1 1)"}}, {"alsoEmpty", {}}});
    auto context = loadQuietly(package.path());
    EXPECT_EQ(context->features().size(), 1u);
    EXPECT_EQ(context->lines().size(), 1u);

    // A collection with no features is still a readable dataset: the context is constructed with
    // empty stores, unlike the open failures further down, which throw.
    MemoryFile empty("empty.geojson", featureCollection({}));
    auto nothing = loadQuietly(empty.path());
    EXPECT_TRUE(nothing->features().empty());
    EXPECT_TRUE(nothing->points().empty());
    EXPECT_TRUE(nothing->lines().empty());
}

TEST(ArContextLoading, CurveFeaturesAreReadAsLinesAndTheRestKept) {
    GeoPackage package({{"mixed",
                         {"LINESTRING (0 0,1 1)", "CIRCULARSTRING (0 0,1 1,2 0)",
                          "CURVEPOLYGON (CIRCULARSTRING (0 0,1 1,2 0,1 -1,0 0))", "POINT (3 4)"}}});
    auto context = loadQuietly(package.path());
    EXPECT_EQ(context->features().size(), 4u);
    // The arc and the curve polygon's ring become line strings of many vertices.
    ASSERT_EQ(context->lines().size(), 3u);
    EXPECT_EQ(context->lines()[0].size(), 2u);
    // The arc has 3 control points and the ring below 5, so more than 10 vertices can only come
    // from the curve being broken into segments. The exact number depends on GDAL's step size and
    // is left open.
    EXPECT_GT(context->lines()[1].size(), 10u);
    EXPECT_GT(context->lines()[2].size(), 10u);
    expectLinesMatchGeometries(*context);
    ASSERT_EQ(context->points().size(), 1u);
    expectVertex(context->points()[0], 3.0, 4.0, 80.0);
}

TEST(ArContextLoading, FeatureWithoutGeometryMakesConstructionThrow) {
    // The gap is the third of four features, with valid ones on both sides: a single missing
    // geometry refuses the whole dataset.
    MemoryFile file("gap.geojson",
                    featureCollection({R"({"type":"Point","coordinates":[1,2]})",
                                       R"({"type":"LineString","coordinates":[[0,0],[1,1]]})", "null",
                                       R"({"type":"Point","coordinates":[5,6]})"}));
    CoutCapture output;
    // A try block instead of EXPECT_THROW, because the exact message is checked too.
    try {
        ArContext context(file.path());
        FAIL() << "a feature without geometry must be refused";
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "ERROR: OGRGeometry is nullptr! Please checkout document format.\n");
    }
    // The version line is printed before the features are examined, so it appears even when
    // construction fails.
    EXPECT_EQ(output.text(), versionLine());

    // The same refusal must hold for features handed over directly, without a file.
    std::vector<qvar::FeaturePtr> features;
    features.emplace_back(new OGRFeature(featureDefinition()));
    EXPECT_THROW(ArContext{std::move(features)}, std::invalid_argument);
}

TEST(ArContextLoading, ShippedSampleGivesItsRoadsPlacesAndAreas) {
    auto context = loadQuietly(QVAR_SOURCE_DIR "/data/sample/sample.geojson");
    EXPECT_EQ(context->features().size(), 12u);
    EXPECT_EQ(context->points().size(), 5u);
    // Three roads, a footpath in two parts, two plain areas and a park with a pond.
    EXPECT_EQ(context->lines().size(), 9u);
    expectLinesMatchGeometries(*context);
    // Everything lies within a few hundred metres of the town centre.
    auto nearCentre = [](const Vertex3& vertex) {
        // A height of exactly 80 also requires that the sample carries no heights of its own.
        return std::fabs(vertex.x - 11.3935) < 0.004 && std::fabs(vertex.y - 47.2685) < 0.003 && vertex.z == 80.0;
    };
    for (const Vertex3& point : context->points()) {
        EXPECT_TRUE(nearCentre(point)) << point.x << ", " << point.y;
    }
    for (const auto& line : context->lines()) {
        for (const Vertex3& vertex : line) {
            EXPECT_TRUE(nearCentre(vertex)) << vertex.x << ", " << vertex.y;
        }
    }
    context->buildZones(5, 15);
    // One zone geometry for each of the 9 stored lines; the 5 points get none.
    EXPECT_EQ(context->zoneGeometriesA().size(), 9u);
    EXPECT_EQ(context->zoneGeometriesB().size(), 9u);
}

// ---------------------------------------------------------------- geometries

TEST(ArContextGeometries, PointWithoutHeightIsStoredAtTheOffset) {
    MemoryFile file("point.geojson", featureCollection({R"({"type":"Point","coordinates":[10.5,47.25]})"}));
    auto context = loadQuietly(file.path());
    ASSERT_EQ(context->points().size(), 1u);
    expectVertex(context->points()[0], 10.5, 47.25, 80.0);
}

TEST(ArContextGeometries, LineStringWithHeightsKeepsThemRaisedByTheOffset) {
    MemoryFile file("line3d.geojson",
                    featureCollection({R"({"type":"LineString","coordinates":[[8.5,47.1,420.5],[8.6,47.2,-3.25]]})"}));
    auto context = loadQuietly(file.path());
    ASSERT_EQ(context->lines().size(), 1u);
    ASSERT_EQ(context->lines()[0].size(), 2u);
    expectVertex(context->lines()[0][0], 8.5, 47.1, 500.5);
    expectVertex(context->lines()[0][1], 8.6, 47.2, 76.75);
}

TEST(ArContextGeometries, PolygonWithHoleStoresOuterRingFirst) {
    MemoryFile file("hole.geojson", featureCollection({R"({"type":"Polygon","coordinates":[
        [[0,0],[4,0],[4,4],[0,4],[0,0]],
        [[1,1],[1,2],[2,2],[1,1]]]})"}));
    auto context = loadQuietly(file.path());
    ASSERT_EQ(context->lines().size(), 2u);
    ASSERT_EQ(context->lineGeometries().size(), 2u);
    // The counts include the repeated closing vertex: four corners give 5, the three corners of
    // the hole give 4.
    EXPECT_EQ(context->lines()[0].size(), 5u);
    EXPECT_EQ(context->lines()[1].size(), 4u);
    expectVertex(context->lines()[0][1], 4.0, 0.0, 80.0);
    expectVertex(context->lines()[1][1], 1.0, 2.0, 80.0);
    // The stored rings are the feature's own, not copies.
    const OGRPolygon* polygon = context->features()[0]->GetGeometryRef()->toPolygon();
    // Comparing addresses shows that lineGeometries() borrows from the features, so these pointers
    // are good only as long as the context owns them.
    EXPECT_EQ(context->lineGeometries()[0], polygon->getExteriorRing());
    EXPECT_EQ(context->lineGeometries()[1], polygon->getInteriorRing(0));
}

TEST(ArContextGeometries, MultiLineStringOfThreePartsGivesThreeLines) {
    MemoryFile file("multi.geojson", featureCollection({R"({"type":"MultiLineString","coordinates":[
        [[0,0],[1,0]], [[0,1],[1,1],[2,1]], [[0,2],[1,2]]]})"}));
    auto context = loadQuietly(file.path());
    ASSERT_EQ(context->lines().size(), 3u);
    EXPECT_EQ(context->lines()[1].size(), 3u);
    expectVertex(context->lines()[2][0], 0.0, 2.0, 80.0);
    expectLinesMatchGeometries(*context);
}

// One row of the type table: a geometry and what must be stored for it. An empty list in lineSizes
// means no line at all, while {0} means one stored line without vertices, which is how an empty
// line string differs from an empty polygon.
struct GeometryCase {
    const char* name;
    const char* wkt;
    std::size_t points;
    std::vector<std::size_t> lineSizes;  // vertex count of each stored line, in order
};

// gtest finds this by argument type and shows the WKT in its output instead of the struct's raw
// bytes.
void PrintTo(const GeometryCase& testCase, std::ostream* out) { *out << testCase.wkt; }

class ArContextGeometryTypes : public ::testing::TestWithParam<GeometryCase> {};

// Uses the constructor taking features, so the loading that turns curves into line strings is
// bypassed. That is why a circular string gives no line here but does when read from a file.
TEST_P(ArContextGeometryTypes, StoresExactlyThePointsAndLinesOfItsType) {
    std::vector<qvar::FeaturePtr> features;
    features.emplace_back(new OGRFeature(featureDefinition()));
    features[0]->SetGeometryDirectly(geometryFromWkt(GetParam().wkt).release());
    const ArContext context(std::move(features));
    EXPECT_EQ(context.dataset(), nullptr);
    EXPECT_EQ(context.points().size(), GetParam().points);
    std::vector<std::size_t> sizes;
    for (const auto& line : context.lines()) {
        sizes.push_back(line.size());
    }
    EXPECT_EQ(sizes, GetParam().lineSizes);
    expectLinesMatchGeometries(context);
    for (const Vertex3& point : context.points()) {
        // No point in the table has a negative height, so 80 is the lower bound; POINT Z (1 2 3)
        // for instance would lie at 83.
        EXPECT_GE(point.z, 80.0);
    }
}

// Rows expecting nothing show that the type decides and not the content: the curve polygon and the
// multi-curve consist of straight parts only and are still ignored. The lambda at the end turns
// the row's name into the test's name, so names must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Types, ArContextGeometryTypes,
    ::testing::Values(
        GeometryCase{"Point", "POINT (10.5 47.25)", 1, {}},
        GeometryCase{"Point25D", "POINT Z (1 2 3)", 1, {}},
        GeometryCase{"LineString", "LINESTRING (0 0,1 1,2 2)", 0, {3}},
        GeometryCase{"LineString25D", "LINESTRING Z (0 0 5,1 1 6)", 0, {2}},
        GeometryCase{"EmptyLineString", "LINESTRING EMPTY", 0, {0}},
        GeometryCase{"PolygonWithHole", "POLYGON ((0 0,4 0,4 4,0 4,0 0),(1 1,1 2,2 2,1 1))", 0, {5, 4}},
        GeometryCase{"Polygon25D", "POLYGON Z ((0 0 1,4 0 1,4 4 1,0 0 1))", 0, {4}},
        GeometryCase{"EmptyPolygon", "POLYGON EMPTY", 0, {}},
        GeometryCase{"MultiPoint", "MULTIPOINT (1 1,2 2,3 3)", 3, {}},
        GeometryCase{"MultiLineString", "MULTILINESTRING ((0 0,1 0),(0 1,1 1,2 1),(0 2,1 2))", 0, {2, 3, 2}},
        GeometryCase{"MultiPolygon",
                     "MULTIPOLYGON (((0 0,4 0,4 4,0 4,0 0),(1 1,1 2,2 2,1 1)),((5 5,6 5,6 6,5 5)))", 0,
                     {5, 4, 4}},
        GeometryCase{"MultiLineString25D", "MULTILINESTRING Z ((0 0 1,1 0 2))", 0, {2}},
        GeometryCase{"Collection", "GEOMETRYCOLLECTION (POINT (1 1),LINESTRING (0 0,1 1),POLYGON ((0 0,1 0,1 1,0 0)))",
                     1, {2, 4}},
        GeometryCase{"NestedCollection",
                     "GEOMETRYCOLLECTION (MULTIPOINT (1 1,2 2),GEOMETRYCOLLECTION (LINESTRING (0 0,1 1,2 2)))", 2,
                     {3}},
        GeometryCase{"CircularString", "CIRCULARSTRING (0 0,1 1,2 0)", 0, {}},
        GeometryCase{"CompoundCurve", "COMPOUNDCURVE ((0 0,1 1),CIRCULARSTRING (1 1,2 2,3 1))", 0, {}},
        GeometryCase{"CurvePolygon", "CURVEPOLYGON ((0 0,1 0,1 1,0 0))", 0, {}},
        GeometryCase{"MultiCurve", "MULTICURVE ((0 0,1 1))", 0, {}},
        GeometryCase{"PointM", "POINT M (1 2 3)", 1, {}},
        GeometryCase{"LineStringZM", "LINESTRING ZM (0 0 1 2,1 1 1 2)", 0, {2}},
        GeometryCase{"Triangle", "TRIANGLE ((0 0,1 0,0 1,0 0))", 0, {}},
        GeometryCase{"Tin", "TIN (((0 0,1 0,0 1,0 0)))", 0, {}}),
    [](const ::testing::TestParamInfo<GeometryCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- failures

struct OpenFailureCase {
    // One way for opening to fail, with the first error GDAL is expected to report.
    const char* name;
    const char* content;  // nullptr: no file at all
    CPLErrorNum number;   // GDAL's number of the first error
    // Whether the message must contain the path; when false nothing is checked about it.
    bool messageNamesPath;
};

void PrintTo(const OpenFailureCase& testCase, std::ostream* out) { *out << testCase.name; }

class ArContextOpenFailure : public ::testing::TestWithParam<OpenFailureCase> {};

// Checks the shape "ERROR <number>: <message>\n" piece by piece, leaving GDAL's wording open since
// it may differ between releases.
TEST_P(ArContextOpenFailure, ThrowsGdalsErrorAfterOneVersionLine) {
    const OpenFailureCase& testCase = GetParam();
    // Declared outside the if so that the file still exists when the context opens it.
    std::unique_ptr<MemoryFile> file;
    std::string path = "/vsimem/arcontext_missing/nothing_here.geojson";
    if (testCase.content != nullptr) {
        file = std::make_unique<MemoryFile>("input.dat", testCase.content);
        path = file->path();
    }
    CoutCapture output;
    try {
        ArContext context(path);
        FAIL() << "opening " << path << " must fail";
    } catch (const std::invalid_argument& error) {
        const std::string text = error.what();
        const std::string prefix = "ERROR " + std::to_string(testCase.number) + ": ";
        // A match at position 0 means that the text starts with the prefix.
        EXPECT_EQ(text.rfind(prefix, 0), 0u) << text;
        // The extra 1 stands for the final line break, so at least one character of message is
        // required. For "ERROR 4: " with its 9 characters the text must be longer than 10.
        EXPECT_GT(text.size(), prefix.size() + 1) << text;
        EXPECT_EQ(text.back(), '\n');
        // The first line break must also be the last character, so only one line is reported even
        // if GDAL raised several errors.
        EXPECT_EQ(text.find('\n'), text.size() - 1) << text;
        if (testCase.messageNamesPath) {
            EXPECT_NE(text.find(path), std::string::npos) << text;
        }
    }
    EXPECT_EQ(output.text(), versionLine());
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, ArContextOpenFailure,
    ::testing::Values(OpenFailureCase{"NonexistentPath", nullptr, CPLE_OpenFailed, false},
                      OpenFailureCase{"EmptyFile", "", CPLE_OpenFailed, true},
                      OpenFailureCase{"Garbage", "\x13\x37 }{ this is no dataset \x01\x02", CPLE_OpenFailed, true},
                      // The parser's complaint comes first, before the driver gives up.
                      OpenFailureCase{"TruncatedGeoJson", R"({"type":"FeatureCollection","features":[{"type":)",
                                      CPLE_AppDefined, false}),
    [](const ::testing::TestParamInfo<OpenFailureCase>& info) { return std::string(info.param.name); });

// Loads a good and a bad file at the same time. An error caught from the other thread would show
// up as a failed good load or as a bad load whose message names a different file.
TEST(ArContextErrors, AreCapturedOnlyForTheLoadingThread) {
    MemoryFile good("good.geojson", featureCollection({R"({"type":"Point","coordinates":[1,2]})"}));
    MemoryFile bad("bad.geojson", "not a dataset at all");
    // Repeated so that the loads of the two threads have many chances to overlap.
    constexpr int kRounds = 40;
    // Each of these three results is written by one thread only and read after both joins, so they
    // need no lock.
    int goodFailures = 0;
    int badSuccesses = 0;
    std::string foreignText;
    {
        CoutDiscard quiet;  // both threads print through the one redirected std::cout
        std::thread goodThread([&] {
            for (int i = 0; i < kRounds; ++i) {
                try {
                    ArContext context(good.path());
                } catch (const std::invalid_argument&) {
                    ++goodFailures;
                }
            }
        });
        std::thread badThread([&] {
            for (int i = 0; i < kRounds; ++i) {
                try {
                    ArContext context(bad.path());
                    ++badSuccesses;
                } catch (const std::invalid_argument& error) {
                    if (std::string(error.what()).find(bad.path()) == std::string::npos) {
                        foreignText = error.what();
                    }
                }
            }
        });
        // Both joins come before the scope ends, because std::cout gets its old buffer back there
        // while a running thread might still print.
        goodThread.join();
        badThread.join();
    }
    EXPECT_EQ(goodFailures, 0);
    EXPECT_EQ(badSuccesses, 0);
    EXPECT_EQ(foreignText, "");
}

TEST(ArContextErrors, DebugMessagesAreNotErrors) {
    MemoryFile file("one.geojson", featureCollection({R"({"type":"Point","coordinates":[1,2]})"}));
    // Debug messages pass through the same GDAL error handlers as real errors, with a class of
    // their own. The context has to tell them apart, or a good file would be refused.
    CPLSetThreadLocalConfigOption("CPL_DEBUG", "ON");
    CPLPushErrorHandler(CPLQuietErrorHandler);  // keeps the debug chatter off stderr
    std::unique_ptr<ArContext> context;
    // A non-fatal check, so the two clean-up calls below run even when loading throws.
    EXPECT_NO_THROW(context = loadQuietly(file.path()));
    CPLPopErrorHandler();
    CPLSetThreadLocalConfigOption("CPL_DEBUG", nullptr);
    // Comes after the clean-up because a failing ASSERT leaves the test at once and would
    // otherwise keep the handler and the option for later tests.
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(context->points().size(), 1u);
}

// ---------------------------------------------------------------- zones

// Distance (in coordinate units) from (x, y) to the segment a-b.
double distanceToSegment(double x, double y, const Vertex3& a, const Vertex3& b) {
    // Projects the point onto the line through a and b and limits t to 0..1, so beyond an end the
    // distance is to that end point. With a = (0,0), b = (10,0) and the point (13,4), t = 1.3
    // becomes 1 and the result is 5. The ends must differ, since the squared length is the
    // divisor.
    const double dx = b.x - a.x;
    const double dy = b.y - a.y;
    double t = ((x - a.x) * dx + (y - a.y) * dy) / (dx * dx + dy * dy);
    t = std::fmax(0.0, std::fmin(1.0, t));
    return std::hypot(x - (a.x + t * dx), y - (a.y + t * dy));
}

// Every vertex of every outline must lie at `width` from the straight road.
void expectOutlinesAt(const std::vector<std::vector<Vertex3>>& outlines, const Vertex3& a, const Vertex3& b,
                      double width) {
    // Without this an empty collection would pass, as the loops would check nothing.
    ASSERT_FALSE(outlines.empty());
    for (const auto& ring : outlines) {
        // A closed ring needs at least a triangle, three corners and the repeated first one.
        ASSERT_GE(ring.size(), 4u);
        expectVertex(ring.back(), ring.front().x, ring.front().y, ring.front().z);
        for (const Vertex3& vertex : ring) {
            // This holds at the round ends too, whose vertices lie on a circle around the end
            // point. Neighbouring doubles near 47 are about 7e-15 apart, so 1e-12 leaves room for
            // rounding and is still tiny against widths such as 5e-5.
            EXPECT_NEAR(distanceToSegment(vertex.x, vertex.y, a, b), width, 1e-12);
            EXPECT_EQ(vertex.z, 80.0);
        }
    }
}

class ArContextZones : public ::testing::Test {
protected:
    void SetUp() override {
        // The point lies beside the road on purpose: the expected count of one zone shows that
        // only lines are buffered.
        file_ = std::make_unique<MemoryFile>(
            "road.geojson", featureCollection({R"({"type":"LineString","coordinates":[[8.54,47.37],[8.5412,47.3705]]})",
                                               R"({"type":"Point","coordinates":[8.541,47.371]})"}));
        context_ = loadQuietly(file_->path());
        // Guards the indexing below; a fatal failure in SetUp makes gtest skip the test body.
        ASSERT_EQ(context_->lines().size(), 1u);
        start_ = context_->lines()[0][0];
        end_ = context_->lines()[0][1];
    }

    // Declared before context_, so the context is destroyed first and the file is removed only
    // afterwards.
    std::unique_ptr<MemoryFile> file_;
    std::unique_ptr<ArContext> context_;
    Vertex3 start_{};
    Vertex3 end_{};
};

TEST_F(ArContextZones, BuildRebuildAndKeep) {
    context_->buildZones(5, 10);
    ASSERT_EQ(context_->zoneGeometriesA().size(), 1u);
    ASSERT_EQ(context_->zoneGeometriesB().size(), 1u);
    EXPECT_EQ(context_->zoneLinesA().size(), 1u);
    EXPECT_EQ(context_->zoneLinesB().size(), 1u);
    // A width of 5 means 5e-5 degrees, so one unit of width is 1e-5 degrees.
    expectOutlinesAt(context_->zoneLinesA(), start_, end_, 5e-5);
    expectOutlinesAt(context_->zoneLinesB(), start_, end_, 10e-5);
    EXPECT_TRUE(context_->zoneGeometriesA()[0]->Contains(context_->lineGeometries()[0]));

    // A width of 0 in a call that does rebuild empties that zone's stores, so nothing of the
    // earlier width 10 remains.
    context_->buildZones(5, 0);
    EXPECT_TRUE(context_->zoneGeometriesB().empty());
    EXPECT_TRUE(context_->zoneLinesB().empty());
    ASSERT_EQ(context_->zoneGeometriesA().size(), 1u);
    expectOutlinesAt(context_->zoneLinesA(), start_, end_, 5e-5);

    // The address serves as identity: a rebuild would replace the geometry objects, while a call
    // that keeps the zones leaves this one in place.
    const OGRGeometry* zoneA = context_->zoneGeometriesA()[0].get();
    const auto outlineA = context_->zoneLinesA();
    // The widths in each pair add up to zero or less, and all three calls must leave the zones
    // alone. In -3, 3 the second width is positive, which on its own is not enough to fill the
    // second zone.
    for (const auto& [widthA, widthB] : {std::pair<int, int>{0, 0}, {-3, 3}, {-4, 1}}) {
        context_->buildZones(widthA, widthB);
        ASSERT_EQ(context_->zoneGeometriesA().size(), 1u) << widthA << ", " << widthB;
        EXPECT_EQ(context_->zoneGeometriesA()[0].get(), zoneA) << "zones rebuilt for " << widthA << ", " << widthB;
        EXPECT_EQ(context_->zoneLinesA().size(), outlineA.size());
        EXPECT_TRUE(context_->zoneGeometriesB().empty());
    }
}

TEST_F(ArContextZones, RoundEndsHaveTwoSegmentsPerQuarterCircle) {
    context_->buildZones(5, 0);
    ASSERT_EQ(context_->zoneLinesA().size(), 1u);
    // Two straight sides and two half circles of four segments each: eleven
    // vertices, the first repeated at the end.
    EXPECT_EQ(context_->zoneLinesA()[0].size(), 11u);
}

TEST_F(ArContextZones, WidthZeroForTheFirstZoneFillsOnlyTheSecond) {
    // A zero first width does not stop the second zone from being built.
    context_->buildZones(0, 7);
    EXPECT_TRUE(context_->zoneGeometriesA().empty());
    EXPECT_TRUE(context_->zoneLinesA().empty());
    ASSERT_EQ(context_->zoneGeometriesB().size(), 1u);
    expectOutlinesAt(context_->zoneLinesB(), start_, end_, 7e-5);
}

TEST_F(ArContextZones, LargestWidthsStillRebuild) {
    // Leaves the second zone empty, so finding one there after the next call proves that the zones
    // were rebuilt.
    context_->buildZones(5, 0);
    // Added as 32-bit integers these widths do not fit and would typically wrap to -2, which looks
    // like the sums for which the zones are kept.
    context_->buildZones(INT_MAX, INT_MAX);
    EXPECT_EQ(context_->zoneGeometriesA().size(), 1u);
    EXPECT_EQ(context_->zoneGeometriesB().size(), 1u);
}

TEST(ArContextZoneRings, EveryRingOfAPolygonGetsItsOwnBuffer) {
    MemoryFile file("hole.geojson", featureCollection({R"({"type":"Polygon","coordinates":[
        [[0,0],[0.01,0],[0.01,0.01],[0,0.01],[0,0]],
        [[0.004,0.004],[0.004,0.006],[0.006,0.006],[0.004,0.004]]]})"}));
    auto context = loadQuietly(file.path());
    // These widths are 0.0001 and 0.0002 degrees, small enough that the band around the hole,
    // whose short sides are 0.002 long, does not close over its middle. Much larger widths would
    // swallow the inner outlines counted below.
    context->buildZones(10, 20);
    ASSERT_EQ(context->zoneGeometriesA().size(), 2u);
    ASSERT_EQ(context->zoneGeometriesB().size(), 2u);
    // The buffer of a closed ring is a band with an inner and an outer outline.
    EXPECT_EQ(context->zoneLinesA().size(), 4u);
    EXPECT_EQ(context->zoneLinesB().size(), 4u);
    for (std::size_t i = 0; i < 2; ++i) {
        // GEOS takes no ring on its own: compare with the open line through it.
        const OGRLineString ring(*context->lineGeometries()[i]->toLineString());
        EXPECT_TRUE(context->zoneGeometriesA()[i]->Contains(&ring)) << i;
        // The second width is twice the first, so each outer band must enclose the inner one
        // around the same ring. This also shows that both stores keep the order of the lines.
        EXPECT_TRUE(context->zoneGeometriesB()[i]->Contains(context->zoneGeometriesA()[i].get())) << i;
    }
}

}  // namespace
