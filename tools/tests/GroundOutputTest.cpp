// The overlay tool's ground outputs: --footprints and --elevation.

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <gdal_priv.h>
#include <ogr_geometry.h>
#include <ogrsf_frmts.h>

#include "ToolTestSupport.h"

namespace {

using tooltest::runTool;
using tooltest::sampleArguments;
using tooltest::scratchFolder;

constexpr double kTownLongitude = 11.3935;
constexpr double kTownLatitude = 47.2685;

struct Footprints {
    std::vector<std::unique_ptr<OGRFeature, void (*)(OGRFeature*)>> frames;
    std::unique_ptr<OGRFeature, void (*)(OGRFeature*)> track{nullptr, OGRFeature::DestroyFeature};
};

Footprints readFootprints(const std::string& path) {
    GDALAllRegister();
    std::unique_ptr<GDALDataset> dataset(GDALDataset::Open(path.c_str(), GDAL_OF_VECTOR));
    Footprints result;
    if (!dataset || dataset->GetLayerCount() != 1) {
        ADD_FAILURE() << path << " is not a one-layer vector file";
        return result;
    }
    OGRLayer* layer = dataset->GetLayer(0);
    while (OGRFeature* feature = layer->GetNextFeature()) {
        std::unique_ptr<OGRFeature, void (*)(OGRFeature*)> owned(feature, OGRFeature::DestroyFeature);
        if (std::string(feature->GetFieldAsString("kind")) == "track") {
            result.track = std::move(owned);
        } else {
            result.frames.push_back(std::move(owned));
        }
    }
    return result;
}

class ToolFootprints : public ::testing::TestWithParam<const char*> {};

TEST_P(ToolFootprints, OneValidPolygonPerDrawnFrameAndTheTrack) {
    const auto folder = scratchFolder();
    const std::string file = (folder / (std::string("footprints.") + GetParam())).string();
    auto arguments = sampleArguments();
    for (const char* argument : {"--first", "10", "--count", "6", "--out"}) arguments.push_back(argument);
    arguments.push_back((folder / "out").string());
    arguments.push_back("--footprints");
    arguments.push_back(file);
    const auto run = runTool(arguments, folder);
    ASSERT_EQ(run.status, 0) << run.errors;
    EXPECT_NE(run.errors.find("wrote 6 footprints"), std::string::npos) << run.errors;
    EXPECT_EQ(tooltest::filesIn(folder).size(), 4u);  // out, the file, the two streams: nothing half-written left

    const Footprints footprints = readFootprints(file);
    ASSERT_EQ(footprints.frames.size(), 6u);
    for (std::size_t i = 0; i < footprints.frames.size(); ++i) {
        const OGRFeature& feature = *footprints.frames[i];
        EXPECT_EQ(feature.GetFieldAsInteger("frame"), static_cast<int>(11 + i));
        const OGRGeometry* geometry = feature.GetGeometryRef();
        ASSERT_NE(geometry, nullptr);
        ASSERT_EQ(wkbFlatten(geometry->getGeometryType()), wkbPolygon);
        EXPECT_TRUE(geometry->IsValid());
        // The sample's gimbal is aimed at the town centre: the frame centre's
        // ground point lies near it and inside the footprint.
        const double longitude = feature.GetFieldAsDouble("centre_lon");
        const double latitude = feature.GetFieldAsDouble("centre_lat");
        EXPECT_NEAR(longitude, kTownLongitude, 0.002);
        EXPECT_NEAR(latitude, kTownLatitude, 0.002);
        OGRPoint centre(longitude, latitude);
        EXPECT_TRUE(geometry->Contains(&centre));
    }
    ASSERT_NE(footprints.track, nullptr);
    const OGRGeometry* track = footprints.track->GetGeometryRef();
    ASSERT_NE(track, nullptr);
    ASSERT_EQ(wkbFlatten(track->getGeometryType()), wkbLineString);
    EXPECT_EQ(track->toLineString()->getNumPoints(), 6);
}

INSTANTIATE_TEST_SUITE_P(Formats, ToolFootprints, ::testing::Values("gpkg", "geojson", "kml"));

// A flat model at the height of the plane (the sample's ground height of 30 m
// plus 50 m) gives the plane's frame centres.
TEST(ToolElevation, FlatModelAtThePlanesHeightGivesThePlanesCentres) {
    const auto folder = scratchFolder();
    const std::string model = (folder / "flat.tif").string();
    {
        GDALAllRegister();
        GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("GTiff");
        std::unique_ptr<GDALDataset> dataset(driver->Create(model.c_str(), 200, 200, 1, GDT_Float32, nullptr));
        double transform[6] = {11.38, 0.0001, 0.0, 47.277, 0.0, -0.0001};
        dataset->SetGeoTransform(transform);
        std::vector<float> cells(200 * 200, 80.0f);
        ASSERT_EQ(dataset->GetRasterBand(1)->RasterIO(GF_Write, 0, 0, 200, 200, cells.data(), 200, 200,
                                                      GDT_Float32, 0, 0, nullptr),
                  CE_None);
    }
    std::vector<Footprints> results;
    for (bool withModel : {false, true}) {
        auto arguments = sampleArguments();
        for (const char* argument : {"--count", "4", "--out"}) arguments.push_back(argument);
        arguments.push_back((folder / (withModel ? "with" : "without")).string());
        arguments.push_back("--footprints");
        arguments.push_back((folder / (withModel ? "with.gpkg" : "without.gpkg")).string());
        if (withModel) {
            arguments.push_back("--elevation");
            arguments.push_back(model);
        }
        const auto run = runTool(arguments, folder);
        ASSERT_EQ(run.status, 0) << run.errors;
        results.push_back(readFootprints((folder / (withModel ? "with.gpkg" : "without.gpkg")).string()));
    }
    ASSERT_EQ(results[0].frames.size(), 4u);
    ASSERT_EQ(results[1].frames.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_NEAR(results[1].frames[i]->GetFieldAsDouble("centre_lon"),
                    results[0].frames[i]->GetFieldAsDouble("centre_lon"), 1e-8);
        EXPECT_NEAR(results[1].frames[i]->GetFieldAsDouble("centre_lat"),
                    results[0].frames[i]->GetFieldAsDouble("centre_lat"), 1e-8);
        EXPECT_NEAR(results[1].frames[i]->GetFieldAsDouble("centre_height"), 80.0, 1e-3);
    }
}

TEST(ToolElevation, ModelThatCannotBeReadIsBadInputNamingIt) {
    const auto folder = scratchFolder();
    auto arguments = sampleArguments();
    arguments.push_back("--out");
    arguments.push_back((folder / "out").string());
    arguments.push_back("--elevation");
    arguments.push_back((folder / "missing.tif").string());
    const auto run = runTool(arguments, folder);
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.errors.find("missing.tif"), std::string::npos) << run.errors;
    EXPECT_FALSE(std::filesystem::exists(folder / "out" / "frame_0001.png"));
}

}  // namespace
