// Datasets in any coordinate system and with measured or curved geometries,
// as the 2D AR engine and the exported reader see them.

#include <cmath>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <cpl_conv.h>
#include <cpl_vsi.h>
#include <gdal_priv.h>
#include <ogr_geometry.h>
#include <ogr_spatialref.h>
#include <ogrsf_frmts.h>

#include "ar/ArCalculator.h"
#include "input/ArContext.h"
#include "qv_ar_engine/VectorDataset.h"
#include "support/CameraSettingsFile.h"
#include "support/QuietOutput.h"

namespace {

using qvar::ArContext;
using qvar::Vertex3;

// This is the middle vertex of the first road in townFeatures, so the camera of overlayOf, which
// is placed relative to it, has the features in view. Moving one without the other would push the
// scene out of the frame.
constexpr double kCentreLongitude = 11.3935;
constexpr double kCentreLatitude = 47.2685;

// Standard output swallowed while the object lives (the context prints its
// "version:" line).
using testsupport::QuietOutput;

// Must be called while a test is running, because GoogleTest has no current test info outside one
// and the pointer would be null. The counter outlives the single call, so two datasets made by the
// same test get different folders.
std::string uniqueFolder() {
    static int counter = 0;
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(test->test_suite_name()) + "_" + test->name();
    // Parameterised suites and tests have a slash in their names, as in
    // "Systems/DatasetCoordinateSystems". Left in, it would turn the one folder into nested ones
    // whose parents do not exist.
    for (char& c : name) {
        if (c == '/') c = '_';
    }
    return "/vsimem/dataset_layers_" + name + "_" + std::to_string(++counter);
}

// The factory hands over a raw pointer that the caller has to free; wrapping it here passes that
// ownership on. Text that does not parse throws, so that a typing error in a test's WKT is not
// mistaken for a reader's failure.
std::unique_ptr<OGRGeometry> geometryFromWkt(const std::string& wkt) {
    OGRGeometry* geometry = nullptr;
    if (OGRGeometryFactory::createFromWkt(wkt.c_str(), nullptr, &geometry) != OGRERR_NONE) {
        throw std::runtime_error("bad WKT " + wkt);
    }
    return std::unique_ptr<OGRGeometry>(geometry);
}

// A one-layer GeoPackage in memory. The geometries are given as WKT in WGS 84
// longitude/latitude and written in the layer's coordinate system `srsText`
// (any definition SetFromUserInput takes; empty: a layer without one), after
// transforming them there when `transform` is set; otherwise their numbers
// are written as they stand.
class Dataset {
public:
    // Writes the whole file within the constructor. The local dataset handle is released at the
    // closing brace, which flushes and closes the GeoPackage, so a reader can open path() as soon
    // as the object exists.
    Dataset(const std::vector<std::string>& wkts, const std::string& srsText, bool transform = true)
        : folder_(uniqueFolder()), path_(folder_ + "/data.gpkg") {
        // Drivers have to be registered before one can be looked up by name; repeating the call
        // for the next dataset does no harm.
        GDALAllRegister();
        VSIMkdir(folder_.c_str(), 0755);
        GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("GPKG");
        // No raster size, no bands and an unknown pixel type are GDAL's way of asking for a vector
        // dataset.
        std::unique_ptr<GDALDataset> dataset(driver->Create(path_.c_str(), 0, 0, 0, GDT_Unknown, nullptr));
        std::unique_ptr<OGRSpatialReference> reference;
        std::unique_ptr<OGRCoordinateTransformation> toLayer;
        // With an empty srsText both pointers stay null: the layer is created without a system and
        // the loop below writes the WKT numbers unchanged, whatever `transform` says.
        if (!srsText.empty()) {
            reference = std::make_unique<OGRSpatialReference>();
            if (reference->SetFromUserInput(srsText.c_str()) != OGRERR_NONE) {
                throw std::runtime_error("bad coordinate system " + srsText);
            }
            // Without this, GDAL follows the authority's axis order, which is latitude first for
            // EPSG:4326, and the longitude-first WKT would be taken the wrong way round. Source
            // and target both need it.
            reference->SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
            if (transform) {
                OGRSpatialReference wgs84;
                wgs84.SetWellKnownGeogCS("WGS84");
                wgs84.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
                toLayer.reset(OGRCreateCoordinateTransformation(&wgs84, reference.get()));
            }
        }
        // An unknown geometry type lets one layer hold points, lines, polygons and curves side by
        // side. The name "features" is what the tests of refused layers look for in the error
        // text.
        OGRLayer* layer = dataset->CreateLayer("features", reference.get(), wkbUnknown, nullptr);
        for (const std::string& wkt : wkts) {
            OGRFeature feature(layer->GetLayerDefn());
            auto geometry = geometryFromWkt(wkt);
            if (toLayer) {
                geometry->transform(toLayer.get());
            }
            // SetGeometry stores a copy, so the unique_ptr still owns and frees its own geometry
            // at the end of each round.
            feature.SetGeometry(geometry.get());
            if (layer->CreateFeature(&feature) != OGRERR_NONE) {
                throw std::runtime_error("cannot write " + wkt);
            }
        }
    }
    // Removes everything in the folder, including the camera.xml that settingsPath may have added.
    // Contexts and readers therefore have to open the path while the Dataset is alive.
    ~Dataset() { VSIRmdirRecursive(folder_.c_str()); }
    // A copy would share the folder, and the first of the two to be destroyed would delete the
    // files under the other.
    Dataset(const Dataset&) = delete;
    Dataset& operator=(const Dataset&) = delete;

    const std::string& path() const { return path_; }
    // Writes the settings file anew on each call, although it is const: the object itself does not
    // change, just the memory folder, which the destructor clears.
    std::string settingsPath() const {
        const std::string path = folder_ + "/camera.xml";
        testsupport::writeMemoryFile(path, testsupport::cameraSettingsText(""));
        return path;
    }

private:
    // path_ is built from folder_ in the initialiser list, and members are initialised in the
    // order of their declaration, so folder_ has to stay first.
    std::string folder_;
    std::string path_;
};

// Output is swallowed just until the return; whatever the context prints later, for instance while
// building zones, is not covered by this guard.
std::unique_ptr<ArContext> load(const std::string& path) {
    QuietOutput quiet;
    auto context = std::make_unique<ArContext>(path);
    return context;
}

// A few roads and a square within about 500 m of the town centre, in WGS 84.
std::vector<std::string> townFeatures() {
    return {"LINESTRING (11.3900 47.2660,11.3935 47.2685,11.3980 47.2700)",
            "LINESTRING (11.3920 47.2710,11.3950 47.2650)",
            "POLYGON ((11.3930 47.2680,11.3945 47.2680,11.3945 47.2690,11.3930 47.2690,11.3930 47.2680))",
            "POINT (11.3940 47.2695)"};
}

// The overlay of a dataset in one frame: a camera 600 m above the centre,
// looking north 30 degrees below the vertical.
struct Overlay {
    qvar::PixelPoints points;
    qvar::PixelPolylines lines;
};

// Both datasets of a comparison go through this same pose and frame size, so a difference in
// pixels can come from the dataset alone. The pose is set before the overlay is computed from it.
Overlay overlayOf(const Dataset& dataset) {
    QuietOutput quiet;
    std::map<std::string, std::string> parameters{{"settings_file", dataset.settingsPath()},
                                                  {"vector_url", dataset.path()}};
    qvar::ArCalculator calculator(parameters);
    // The camera stands 0.003 degrees, about 333 m, south of the centre. Looking north and tilted
    // 30 degrees from the vertical at 600 m, its axis runs forward by 600 * tan(30°), about 346 m,
    // and so meets the ground close to the centre. The angle 1.0471975511965976 is pi / 3, 60
    // degrees from the horizontal.
    const qvar::GeoInfo geo{0.0, 0.0, 0.0, kCentreLatitude - 0.003, kCentreLongitude, 600.0,
                            0.0, -1.0471975511965976, 0.0, 1.0471975511965976, 0.0};
    calculator.updateProjectionCamera(geo);
    calculator.computeOverlay(1920, 1080);
    return {calculator.pointPixels(), calculator.linePixels()};
}

// Treats the surface as flat, which is good enough for the short distances compared here. A degree
// of longitude shrinks with the cosine of the latitude: at 40 degrees north, 0.001 degrees of
// longitude are 111.32 m * 0.766, about 85 m. Heights are ignored.
double metresBetween(const Vertex3& a, const Vertex3& b) {
    const double north = (a.y - b.y) * 111132.0;
    const double east = (a.x - b.x) * 111320.0 * std::cos(a.y * 0.017453292519943295);
    return std::hypot(north, east);
}

// ------------------------------------------------------------ coordinate systems

struct SystemCase {
    // Becomes the last part of the test's name, so it has to be unique in the list and made of
    // letters, digits and underscores.
    const char* name;
    const char* srs;
};

// GoogleTest finds this overload through the type's namespace and uses it in its messages; without
// it a failing case would be shown as raw bytes.
void PrintTo(const SystemCase& testCase, std::ostream* out) { *out << testCase.name; }

class DatasetCoordinateSystems : public ::testing::TestWithParam<SystemCase> {};

// A projected dataset used to be read as degrees: every line fell off the
// frame. Transformed on load, it draws the picture of the WGS 84 dataset.
TEST_P(DatasetCoordinateSystems, SameFeaturesGiveTheSamePixelsWithinOnePixel) {
    // The reference layer is already in WGS 84, so its picture shows what the features look like
    // when no change of system is involved.
    const Dataset reference(townFeatures(), "EPSG:4326");
    const Dataset other(townFeatures(), GetParam().srs);
    const Overlay expected = overlayOf(reference);
    const Overlay actual = overlayOf(other);

    // The sizes are asserted, not just expected, because the loops below index `actual` by the
    // sizes of `expected`.
    ASSERT_EQ(actual.points.size(), expected.points.size());
    ASSERT_EQ(actual.lines.size(), expected.lines.size());
    int compared = 0;
    for (std::size_t i = 0; i < expected.points.size(); ++i) {
        // Going into the layer's system and back leaves tiny rounding errors, which can carry a
        // coordinate across a pixel border; hence one pixel of slack instead of equality.
        EXPECT_LE(std::abs(actual.points[i].x - expected.points[i].x), 1);
        EXPECT_LE(std::abs(actual.points[i].y - expected.points[i].y), 1);
    }
    for (std::size_t i = 0; i < expected.lines.size(); ++i) {
        ASSERT_EQ(actual.lines[i].size(), expected.lines[i].size()) << "line " << i;
        for (std::size_t k = 0; k < expected.lines[i].size(); ++k) {
            EXPECT_LE(std::abs(actual.lines[i][k].x - expected.lines[i][k].x), 1) << i << "/" << k;
            EXPECT_LE(std::abs(actual.lines[i][k].y - expected.lines[i][k].y), 1) << i << "/" << k;
            // The scene lies in and around the frame, so the comparison
            // means something.
            EXPECT_GT(expected.lines[i][k].x, -1920);
            // The limits allow one more frame on either side: x between -1920 and 3840, y between
            // -1080 and 2160.
            EXPECT_LT(expected.lines[i][k].x, 2 * 1920);
            EXPECT_GT(expected.lines[i][k].y, -1080);
            EXPECT_LT(expected.lines[i][k].y, 2 * 1080);
            ++compared;
        }
    }
    // The roads have 3 and 2 vertices and the closed square has 5, which makes 10. The check also
    // keeps the test from passing on two empty overlays, where the loops would compare nothing.
    EXPECT_GE(compared, 10);
}

// The last case stores plain degrees in a layer without a system and so covers the fallback to
// longitude/latitude. Both UTM systems are zone 32, which reaches from 6 to 12 degrees east and
// contains the town, but they rest on different datums.
INSTANTIATE_TEST_SUITE_P(Systems, DatasetCoordinateSystems,
                         ::testing::Values(SystemCase{"Utm32North", "EPSG:32632"},
                                           SystemCase{"WebMercator", "EPSG:3857"},
                                           SystemCase{"Etrs89Utm", "EPSG:25832"},
                                           SystemCase{"NoCoordinateSystem", ""}),
                         [](const ::testing::TestParamInfo<SystemCase>& info) {
                             return std::string(info.param.name);
                         });

// Compares doubles for equality on purpose: a needless transformation would change the last
// digits, and a tolerance would hide that. As a plain TEST it shares only the suite's name with
// the parameterised fixture and has no parameter.
TEST(DatasetCoordinateSystems, WgsLayerAndLayerWithoutSystemKeepTheirNumbersExactly) {
    const std::vector<std::string> wkts = {"LINESTRING (11.39001 47.26601,11.39353 47.26857)",
                                           "POINT (11.3940123 47.2695456)"};
    for (const std::string& srs : {std::string("EPSG:4326"), std::string("")}) {
        const Dataset dataset(wkts, srs);
        auto context = load(dataset.path());
        ASSERT_EQ(context->lines().size(), 1u) << srs;
        EXPECT_EQ(context->lines()[0][0].x, 11.39001);
        EXPECT_EQ(context->lines()[0][1].y, 47.26857);
        ASSERT_EQ(context->points().size(), 1u);
        EXPECT_EQ(context->points()[0].x, 11.3940123);
        EXPECT_EQ(context->points()[0].y, 47.2695456);
        // The point has no height of its own, so its z is just the 80 that the context adds to
        // heights; a stored height of 14 comes out as 94 in the reader test further down.
        EXPECT_EQ(context->points()[0].z, 80.0);
    }
}

// A shapefile's .prj names WGS 84 in ESRI's words; it is still WGS 84.
TEST(DatasetCoordinateSystems, ShapefileInWgs84KeepsItsNumbersExactly) {
    // No Dataset object is used here, so the drivers have to be registered by the test itself.
    GDALAllRegister();
    const std::string folder = uniqueFolder();
    VSIMkdir(folder.c_str(), 0755);
    const std::string path = folder + "/roads.shp";
    {
        // The enclosing block ends the life of the dataset handle, so that the shapefile and its
        // .prj are completely written before load opens them.
        GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("ESRI Shapefile");
        std::unique_ptr<GDALDataset> dataset(driver->Create(path.c_str(), 0, 0, 0, GDT_Unknown, nullptr));
        OGRSpatialReference wgs84;
        wgs84.importFromEPSG(4326);
        OGRLayer* layer = dataset->CreateLayer("roads", &wgs84, wkbLineString, nullptr);
        OGRFeature feature(layer->GetLayerDefn());
        // The temporary geometry dies at the end of this statement, which is fine because the
        // feature keeps a copy.
        feature.SetGeometry(geometryFromWkt("LINESTRING (11.39001 47.26601,11.39353 47.26857)").get());
        ASSERT_EQ(layer->CreateFeature(&feature), OGRERR_NONE);
    }
    auto context = load(path);
    ASSERT_EQ(context->lines().size(), 1u);
    EXPECT_EQ(context->lines()[0][0].x, 11.39001);
    EXPECT_EQ(context->lines()[0][0].y, 47.26601);
    EXPECT_EQ(context->lines()[0][1].x, 11.39353);
    EXPECT_EQ(context->lines()[0][1].y, 47.26857);
    VSIRmdirRecursive(folder.c_str());
}

// The same numbers in NAD27 degrees used to be drawn as if they were WGS 84.
TEST(DatasetCoordinateSystems, Nad27DegreesAreShiftedOntoWgs84) {
    const std::vector<std::string> wkts = {"POINT (-100.0 40.0)", "LINESTRING (-75.0 40.0,-75.001 40.001)"};
    // With `transform` off both files hold the same numbers and differ in their declared system
    // alone, so a distance between the loaded vertices is the datum shift itself.
    const Dataset asWgs84(wkts, "EPSG:4326", false);
    const Dataset asNad27(wkts, "EPSG:4267", false);
    auto wgs84 = load(asWgs84.path());
    auto nad27 = load(asNad27.path());
    ASSERT_EQ(nad27->points().size(), 1u);
    ASSERT_EQ(nad27->lines().size(), 1u);
    // The datum shift of the conterminous United States: metres to tens of
    // metres, mostly in longitude; far less than anything a wrong axis order
    // or unit would give.
    const double pointShift = metresBetween(nad27->points()[0], wgs84->points()[0]);
    const double lineShift = metresBetween(nad27->lines()[0][0], wgs84->lines()[0][0]);
    // The lower limit fails if the NAD27 numbers are passed through unshifted, where the distance
    // would be 0. The upper one fails on swapped axes or wrong units.
    EXPECT_GT(pointShift, 1.0);
    EXPECT_LT(pointShift, 300.0);
    EXPECT_GT(lineShift, 1.0);
    EXPECT_LT(lineShift, 300.0);
    // The shift is horizontal: the height stays at exactly the context's 80.
    EXPECT_EQ(nad27->points()[0].z, 80.0);
}

TEST(DatasetCoordinateSystems, LayerThatCannotBeTransformedFailsNamingLayerAndSystem) {
    // The transformation is switched off because there is no way from WGS 84 into a local
    // engineering system; the point is written as it stands.
    const Dataset dataset({"POINT (10 20)"}, R"(LOCAL_CS["site grid",UNIT["metre",1]])", false);
    QuietOutput quiet;
    try {
        ArContext context(dataset.path());
        FAIL() << "a layer in a local engineering system cannot be placed on the earth";
    } catch (const std::invalid_argument& error) {
        const std::string text = error.what();
        // rfind with start position 0 can match at the very beginning only, so a result of 0 means
        // "starts with". The message has to name the layer first and then, anywhere, the system.
        EXPECT_EQ(text.rfind("ERROR 1: layer \"features\"", 0), 0u) << text;
        EXPECT_NE(text.find("site grid"), std::string::npos) << text;
    }
    // The exported reader has to refuse the same layer with the same exception type.
    EXPECT_THROW(qvar::readDatasetVertices(dataset.path(), 0.0), std::invalid_argument);
}

// ------------------------------------------------------------ axis order

// A GML 3.2 file with one road whose coordinates are given as the system
// `srsName` orders its axes: latitude first for EPSG's geographic systems.
std::string latitudeFirstGml(const std::string& srsName) {
    // The posList holds two vertices as latitude, longitude pairs, the first being 47.26601 north
    // and 11.39001 east. It is the same road as in the exact WGS 84 tests, stored the other way
    // round.
    const std::string folder = uniqueFolder();
    VSIMkdir(folder.c_str(), 0755);
    const std::string path = folder + "/roads.gml";
    const std::string text =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
        "<ogr:FeatureCollection xmlns:ogr=\"http://ogr.maptools.org/\" "
        "xmlns:gml=\"http://www.opengis.net/gml/3.2\" gml:id=\"roads\">"
        "<ogr:featureMember><ogr:roads gml:id=\"roads.0\"><ogr:geometryProperty>"
        "<gml:LineString gml:id=\"roads.geom.0\" srsName=\"" +
        srsName +
        "\"><gml:posList>47.26601 11.39001 47.26857 11.39353</gml:posList></gml:LineString>"
        "</ogr:geometryProperty></ogr:roads></ogr:featureMember></ogr:FeatureCollection>\n";
    VSILFILE* file = VSIFOpenL(path.c_str(), "wb");
    VSIFWriteL(text.data(), 1, text.size(), file);
    // Closing comes before the return so that the complete text is in the memory file when the
    // path is opened.
    VSIFCloseL(file);
    return path;
}

// GML_INVERT_AXIS_ORDER_IF_LAT_LONG for the calling thread while the object lives.
class GmlAxisInversion {
public:
    // The option is set for this thread alone, so code on other threads keeps its own setting.
    explicit GmlAxisInversion(const char* value) {
        CPLSetThreadLocalConfigOption("GML_INVERT_AXIS_ORDER_IF_LAT_LONG", value);
    }
    // A null value removes the thread's setting instead of restoring an earlier one, so these
    // objects must not be nested: the inner one would clear the outer one's value.
    ~GmlAxisInversion() { CPLSetThreadLocalConfigOption("GML_INVERT_AXIS_ORDER_IF_LAT_LONG", nullptr); }
    GmlAxisInversion(const GmlAxisInversion&) = delete;
    GmlAxisInversion& operator=(const GmlAxisInversion&) = delete;
};

struct AxisCase {
    const char* name;
    const char* srsName;
    const char* invert;  // GML_INVERT_AXIS_ORDER_IF_LAT_LONG
    double tolerance;    // degrees: exact for WGS 84, a datum transformation otherwise
};

void PrintTo(const AxisCase& testCase, std::ostream* out) { *out << testCase.name; }

class DatasetAxisOrder : public ::testing::TestWithParam<AxisCase> {};

// Read without inversion, GML gives latitude first and says so in the layer's
// data-axis mapping (1, 2); the library used to take the numbers as longitude
// first for WGS 84 and to override the mapping for other systems, putting the
// road 1.7e7 m away.
TEST_P(DatasetAxisOrder, CoordinatesAreReadInTheOrderTheLayerMapsThem) {
    const std::string path = latitudeFirstGml(GetParam().srsName);
    // Has to stay alive through both reads below, since GDAL looks the option up while it opens
    // and reads the GML file.
    const GmlAxisInversion inversion(GetParam().invert);
    auto context = load(path);
    ASSERT_EQ(context->lines().size(), 1u);
    ASSERT_EQ(context->lines()[0].size(), 2u);
    // The file's first number is 47.26601, yet x has to be 11.39001 in every case, whether GDAL
    // swapped the pair itself or left it to the layer's mapping.
    EXPECT_NEAR(context->lines()[0][0].x, 11.39001, GetParam().tolerance);
    EXPECT_NEAR(context->lines()[0][0].y, 47.26601, GetParam().tolerance);
    EXPECT_NEAR(context->lines()[0][1].x, 11.39353, GetParam().tolerance);
    EXPECT_NEAR(context->lines()[0][1].y, 47.26857, GetParam().tolerance);
    // The marker engine's reader sees the same.
    const qvar::DatasetVertices vertices = qvar::readDatasetVertices(path, 0.0);
    ASSERT_EQ(vertices.lineStrings.size(), 1u);
    ASSERT_EQ(vertices.lineStrings[0].size(), 2u);
    EXPECT_EQ(vertices.lineStrings[0][0].x, context->lines()[0][0].x);
    EXPECT_EQ(vertices.lineStrings[0][0].y, context->lines()[0][0].y);
}

// Each system appears with the swap done by GDAL and without it, and both must give the same road.
// The tolerance of 1e-5 degrees for ETRS89 is about 1.1 m of latitude.
INSTANTIATE_TEST_SUITE_P(
    Layers, DatasetAxisOrder,
    ::testing::Values(AxisCase{"Wgs84InvertedByTheReader", "urn:ogc:def:crs:EPSG::4326", "YES", 1e-12},
                      AxisCase{"Wgs84LatitudeFirst", "urn:ogc:def:crs:EPSG::4326", "NO", 1e-12},
                      AxisCase{"Etrs89InvertedByTheReader", "urn:ogc:def:crs:EPSG::4258", "YES", 1e-5},
                      AxisCase{"Etrs89LatitudeFirst", "urn:ogc:def:crs:EPSG::4258", "NO", 1e-5}),
    [](const ::testing::TestParamInfo<AxisCase>& info) { return std::string(info.param.name); });

// ------------------------------------------------------------ layers without a system

struct ExtentCase {
    const char* name;
    const char* wkt;
    // True if the extent fits longitude/latitude and both readers must accept the file; false if
    // both must refuse it.
    bool loads;
};

void PrintTo(const ExtentCase& testCase, std::ostream* out) { *out << testCase.name; }

// A shapefile of one feature without its .prj: a layer without a
// coordinate system, as GDAL reads it.
std::string shapefileWithoutSystem(const std::string& folder, const std::string& wkt) {
    GDALAllRegister();
    VSIMkdir(folder.c_str(), 0755);
    const std::string path = folder + "/features.shp";
    GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("ESRI Shapefile");
    std::unique_ptr<GDALDataset> dataset(driver->Create(path.c_str(), 0, 0, 0, GDT_Unknown, nullptr));
    auto geometry = geometryFromWkt(wkt);
    // A shapefile holds one kind of geometry, so the layer takes its type from the feature, unlike
    // the mixed GeoPackage layers above. The null system is what keeps the .prj from being
    // written.
    OGRLayer* layer = dataset->CreateLayer("features", nullptr, geometry->getGeometryType(), nullptr);
    OGRFeature feature(layer->GetLayerDefn());
    feature.SetGeometry(geometry.get());
    if (layer->CreateFeature(&feature) != OGRERR_NONE) {
        throw std::runtime_error("cannot write " + wkt);
    }
    return path;
}

class DatasetWithoutSystem : public ::testing::TestWithParam<ExtentCase> {};

// Projected metres whose system file went missing used to be drawn as
// degrees somewhere on the globe; only an extent that can be degrees is read
// as longitude/latitude.
TEST_P(DatasetWithoutSystem, LoadsOnlyWhenItsExtentCanBeDegrees) {
    const std::string folder = uniqueFolder();
    const std::string path = shapefileWithoutSystem(folder, GetParam().wkt);
    QuietOutput quiet;
    if (GetParam().loads) {
        {
            ArContext context(path);
            // Each accepted case is a single line string, so one entry in either list shows that
            // the feature arrived.
            EXPECT_EQ(context.points().size() + context.lines().size(), 1u);
        }
        EXPECT_NO_THROW(qvar::readDatasetVertices(path, 0.0));
    }
    // The loop condition skips the whole loop for cases that load. Otherwise round 0 tries the
    // context and round 1 the exported reader.
    for (int reader = 0; reader < 2 && !GetParam().loads; ++reader) {
        try {
            if (reader == 0) {
                ArContext context(path);
            } else {
                qvar::readDatasetVertices(path, 0.0);
            }
            // ADD_FAILURE records the failure and goes on, where FAIL would return at once and
            // leave the second reader untried and the folder in place.
            ADD_FAILURE() << "reader " << reader << " took coordinates that cannot be degrees";
        } catch (const std::invalid_argument& error) {
            const std::string text = error.what();
            EXPECT_EQ(text.rfind("ERROR 1: layer \"features\"", 0), 0u) << text;
            EXPECT_NE(text.find("needs its coordinate system"), std::string::npos) << text;
            EXPECT_EQ(text.back(), '\n');
        }
    }
    VSIRmdirRecursive(folder.c_str());
}

// The refused values lie just past a limit, such as 180.5 or 90.5, while the limits themselves
// still count as degrees. LongitudePast180 starts at a valid 179.5, so looking at the first vertex
// alone would not be enough.
INSTANTIATE_TEST_SUITE_P(
    Extents, DatasetWithoutSystem,
    ::testing::Values(ExtentCase{"UtmMetres", "LINESTRING (681000 5237000,682000 5238000)", false},
                      ExtentCase{"LongitudePast180", "LINESTRING (179.5 10,180.5 10)", false},
                      ExtentCase{"LongitudePastMinus180", "POINT (-180.25 10)", false},
                      ExtentCase{"LatitudePast90", "POINT (10 90.5)", false},
                      ExtentCase{"LatitudePastMinus90", "POINT (10 -91)", false},
                      ExtentCase{"AtTheLimits", "LINESTRING (-180 -90,180 90)", true},
                      ExtentCase{"Degrees", "LINESTRING (11.39 47.26,11.40 47.27)", true}),
    [](const ::testing::TestParamInfo<ExtentCase>& info) { return std::string(info.param.name); });

// ------------------------------------------------------------ geometry types

struct TypeCase {
    const char* name;
    const char* wkt;    // measured or curved
    const char* plain;  // its plain linear form
};

// Prints the geometry instead of the case's name, which the test name already shows.
void PrintTo(const TypeCase& testCase, std::ostream* out) { *out << testCase.wkt; }

class DatasetGeometryTypes : public ::testing::TestWithParam<TypeCase> {};

// Measured and curved geometries used to be dropped by the 2D AR engine while
// the tool's marker lists drew the measured ones.
TEST_P(DatasetGeometryTypes, ReadAsTheirPlainForm) {
    // Both forms are written in the same system and read the same way, so the vertices can be
    // compared for equality.
    const Dataset special({GetParam().wkt}, "EPSG:4326");
    const Dataset plain({GetParam().plain}, "EPSG:4326");
    auto actual = load(special.path());
    auto expected = load(plain.path());
    ASSERT_EQ(actual->points().size(), expected->points().size());
    ASSERT_EQ(actual->lines().size(), expected->lines().size());
    // Two empty results would also be equal, so at least one vertex list has to be filled.
    ASSERT_FALSE(expected->lines().empty() && expected->points().empty());
    for (std::size_t i = 0; i < expected->points().size(); ++i) {
        EXPECT_EQ(actual->points()[i].x, expected->points()[i].x);
        EXPECT_EQ(actual->points()[i].y, expected->points()[i].y);
        // Catches a measure taken for a height: POINT M with measure 5 has to give z 80, not 85,
        // and POINT ZM with height 300 gives 380.
        EXPECT_EQ(actual->points()[i].z, expected->points()[i].z);
    }
    for (std::size_t i = 0; i < expected->lines().size(); ++i) {
        ASSERT_EQ(actual->lines()[i].size(), expected->lines()[i].size());
        for (std::size_t k = 0; k < expected->lines()[i].size(); ++k) {
            EXPECT_EQ(actual->lines()[i][k].x, expected->lines()[i][k].x);
            EXPECT_EQ(actual->lines()[i][k].y, expected->lines()[i][k].y);
            EXPECT_EQ(actual->lines()[i][k].z, expected->lines()[i][k].z);
        }
    }
    // The exported reader gives the same vertices.
    const qvar::DatasetVertices vertices = qvar::readDatasetVertices(special.path(), 80.0);
    EXPECT_EQ(vertices.points.size(), expected->points().size());
    // The exported reader keeps line strings and polygon rings apart, while the context holds both
    // in one list, so the sum is compared.
    EXPECT_EQ(vertices.lineStrings.size() + vertices.rings.size(), expected->lines().size());
}

// The curved cases consist of straight segments, so their linear form is exact and needs no
// approximation. In the compound curve the joint (1 0) is written twice but must appear once,
// giving three vertices.
INSTANTIATE_TEST_SUITE_P(
    Types, DatasetGeometryTypes,
    ::testing::Values(
        TypeCase{"PointM", "POINT M (11.39 47.26 5)", "POINT (11.39 47.26)"},
        TypeCase{"PointZM", "POINT ZM (11.39 47.26 300 5)", "POINT Z (11.39 47.26 300)"},
        TypeCase{"LineStringM", "LINESTRING M (11.39 47.26 1,11.40 47.27 2)", "LINESTRING (11.39 47.26,11.40 47.27)"},
        TypeCase{"PolygonZM", "POLYGON ZM ((0 0 1 9,1 0 2 9,1 1 3 9,0 0 1 9))", "POLYGON Z ((0 0 1,1 0 2,1 1 3,0 0 1))"},
        TypeCase{"MultiLineStringM", "MULTILINESTRING M ((0 0 1,1 1 2),(2 2 3,3 3 4))",
                 "MULTILINESTRING ((0 0,1 1),(2 2,3 3))"},
        TypeCase{"CurvePolygonOfStraightSegments",
                 "CURVEPOLYGON (COMPOUNDCURVE ((0 0,1 0),(1 0,1 1,0 0)))", "POLYGON ((0 0,1 0,1 1,0 0))"},
        TypeCase{"CompoundCurveOfStraightSegments", "COMPOUNDCURVE ((0 0,1 0),(1 0,2 1))",
                 "LINESTRING (0 0,1 0,2 1)"},
        TypeCase{"MultiCurveOfLineStrings", "MULTICURVE ((0 0,1 1),(2 2,3 3))",
                 "MULTILINESTRING ((0 0,1 1),(2 2,3 3))"}),
    [](const ::testing::TestParamInfo<TypeCase>& info) { return std::string(info.param.name); });

TEST(DatasetGeometryTypes, CircularArcBecomesVerticesOnItsCircle) {
    // A half circle of radius 1 around (1, 0), through (1, 1).
    const Dataset dataset({"CIRCULARSTRING (0 0,1 1,2 0)", "CURVEPOLYGON (CIRCULARSTRING (0 0,1 1,2 0,1 -1,0 0))"},
                          "");
    auto context = load(dataset.path());
    ASSERT_EQ(context->lines().size(), 2u);
    for (const auto& line : context->lines()) {
        // The open arc is defined by three points and the ring by five, so ten or more vertices
        // show that the arcs were really subdivided.
        ASSERT_GE(line.size(), 10u);
        for (const Vertex3& vertex : line) {
            EXPECT_NEAR(std::hypot(vertex.x - 1.0, vertex.y), 1.0, 1e-9);
            EXPECT_EQ(vertex.z, 80.0);
        }
    }
    // Both ends of the open arc are kept where they were.
    EXPECT_NEAR(context->lines()[0].front().x, 0.0, 1e-12);
    EXPECT_NEAR(context->lines()[0].back().x, 2.0, 1e-12);
    // The ring of the curve polygon is closed, and its zones can be built.
    EXPECT_EQ(context->lines()[1].front().x, context->lines()[1].back().x);
    // The two results stand for the open arc and the ring, one zone geometry for each line.
    context->buildZones(5, 0);
    EXPECT_EQ(context->zoneGeometriesA().size(), 2u);
}

// ------------------------------------------------------------ one reader for both engines

TEST(DatasetVertices, ExportedReaderGivesTheEnginesVerticesInOrder) {
    // Mixes a measured point, a line with heights, a partly curved polygon and a multipoint in
    // UTM, so that one file takes both readers through transformation, linearisation and splitting
    // into parts.
    const Dataset dataset({"POINT M (11.3940 47.2695 7)", "LINESTRING Z (11.3900 47.2660 12,11.3935 47.2685 14)",
                           "CURVEPOLYGON (COMPOUNDCURVE ((11.393 47.268,11.3945 47.268),"
                           "CIRCULARSTRING (11.3945 47.268,11.3946 47.2685,11.3945 47.269),"
                           "(11.3945 47.269,11.393 47.268)))",
                           "MULTIPOINT (11.391 47.266,11.392 47.267)"},
                          "EPSG:32632");
    auto context = load(dataset.path());
    const qvar::DatasetVertices vertices = qvar::readDatasetVertices(dataset.path(), 80.0);

    // One from the single point and two from the multipoint, whose parts become separate entries.
    ASSERT_EQ(vertices.points.size(), 3u);
    ASSERT_EQ(context->points().size(), 3u);
    for (std::size_t i = 0; i < vertices.points.size(); ++i) {
        EXPECT_EQ(vertices.points[i].x, context->points()[i].x);
        EXPECT_EQ(vertices.points[i].y, context->points()[i].y);
        EXPECT_EQ(vertices.points[i].z, context->points()[i].z);
    }
    // 1e-8 degrees is about 1 mm on the ground, room enough for the way into UTM and back.
    EXPECT_NEAR(vertices.points[0].x, 11.3940, 1e-8);
    EXPECT_NEAR(vertices.points[0].y, 47.2695, 1e-8);
    ASSERT_EQ(vertices.lineStrings.size(), 1u);
    ASSERT_EQ(vertices.rings.size(), 1u);
    ASSERT_EQ(context->lines().size(), 2u);
    // The context lists lines in the order of the features. Putting the line string before the
    // ring matches that order because the line feature is written before the polygon; swapping
    // them in the dataset would break the comparison.
    const std::vector<std::vector<Vertex3>> readerLines = {vertices.lineStrings[0], vertices.rings[0]};
    for (std::size_t i = 0; i < readerLines.size(); ++i) {
        ASSERT_EQ(readerLines[i].size(), context->lines()[i].size());
        for (std::size_t k = 0; k < readerLines[i].size(); ++k) {
            EXPECT_EQ(readerLines[i][k].x, context->lines()[i][k].x);
            EXPECT_EQ(readerLines[i][k].y, context->lines()[i][k].y);
            EXPECT_EQ(readerLines[i][k].z, context->lines()[i][k].z);
        }
    }
    // The stored height 14 plus the 80 passed to the reader.
    EXPECT_EQ(vertices.lineStrings[0][1].z, 94.0);
    // The ring is written with five points: start, corner, middle of the arc, end of the arc and
    // closing point.
    EXPECT_GT(vertices.rings[0].size(), 6u);  // the arc became several vertices
}

TEST(DatasetVertices, MissingDatasetThrowsGdalsError) {
    try {
        qvar::readDatasetVertices("/vsimem/dataset_layers_nothing/none.gpkg", 0.0);
        FAIL() << "a missing dataset must be refused";
    } catch (const std::invalid_argument& error) {
        // Only the start is compared, since the number and wording that follow are GDAL's own.
        EXPECT_EQ(std::string(error.what()).rfind("ERROR ", 0), 0u) << error.what();
    }
}

}  // namespace
