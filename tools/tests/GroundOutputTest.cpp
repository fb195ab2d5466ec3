// The overlay tool's ground outputs: --footprints and --elevation.

#include <cmath>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <gdal_priv.h>
#include <ogr_geometry.h>
#include <ogrsf_frmts.h>

#include "KlvVideoSupport.h"
#include "ToolTestSupport.h"
#include "overlay/engine/VideoCameraSettings.h"

namespace {

using tooltest::runTool;
using tooltest::sampleArguments;
using tooltest::scratchFolder;

constexpr double kTownLongitude = 11.3935;
constexpr double kTownLatitude = 47.2685;

// The features of one footprint file, sorted by their "kind" field. GDAL hands them over to the
// caller and wants them released with DestroyFeature, hence the deleter. They outlive the dataset
// they were read from, which closes when readFootprints returns.
struct Footprints {
    // In the order the layer yields them; the tests take entry i for the i-th drawn frame.
    std::vector<std::unique_ptr<OGRFeature, void (*)(OGRFeature*)>> frames;
    // Stays null when the file has no track, so tests assert on it before use.
    std::unique_ptr<OGRFeature, void (*)(OGRFeature*)> track{nullptr, OGRFeature::DestroyFeature};
};

// Reads a footprint file back through GDAL. ASSERT macros need a void function, so a bad file is
// recorded with ADD_FAILURE and an empty result is returned; the caller's check on the number of
// frames then ends the test.
Footprints readFootprints(const std::string& path) {
    // GDAL opens nothing until its drivers are registered; registering them again does no harm.
    GDALAllRegister();
    std::unique_ptr<GDALDataset> dataset(GDALDataset::Open(path.c_str(), GDAL_OF_VECTOR));
    Footprints result;
    if (!dataset || dataset->GetLayerCount() != 1) {
        ADD_FAILURE() << path << " is not a one-layer vector file";
        return result;
    }
    OGRLayer* layer = dataset->GetLayer(0);
    while (OGRFeature* feature = layer->GetNextFeature()) {
        // Takes ownership at once, so the feature is released whichever branch it goes through.
        std::unique_ptr<OGRFeature, void (*)(OGRFeature*)> owned(feature, OGRFeature::DestroyFeature);
        if (std::string(feature->GetFieldAsString("kind")) == "track") {
            result.track = std::move(owned);
        } else {
            result.frames.push_back(std::move(owned));
        }
    }
    return result;
}

// A GeoTIFF of cells x cells square cells of `step` degrees, all at `height`
// metres, its north-west corner at (west, north).
void writeFlatModel(const std::string& path, double west, double north, int cells, double step, float height) {
    GDALAllRegister();
    GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("GTiff");
    // The dataset closes when the function returns, which writes the data out; the tool must not
    // be started on the file before that. A failed ASSERT in here leaves only this function, not
    // the calling test.
    std::unique_ptr<GDALDataset> dataset(driver->Create(path.c_str(), cells, cells, 1, GDT_Float32, nullptr));
    ASSERT_NE(dataset, nullptr);
    // GDAL's order: west edge, cell width, row shear, north edge, column shear, cell height. The
    // height is negative because rows run from north to south.
    double transform[6] = {west, step, 0.0, north, 0.0, -step};
    dataset->SetGeoTransform(transform);
    std::vector<float> values(static_cast<std::size_t>(cells) * cells, height);
    ASSERT_EQ(dataset->GetRasterBand(1)->RasterIO(GF_Write, 0, 0, cells, cells, values.data(), cells, cells,
                                                  GDT_Float32, 0, 0, nullptr),
              CE_None);
}

// The parameter is the extension of the footprint file and so selects its format.
class ToolFootprints : public ::testing::TestWithParam<const char*> {};

TEST_P(ToolFootprints, OneValidPolygonPerDrawnFrameAndTheTrack) {
    const auto folder = scratchFolder();
    const std::string file = (folder / (std::string("footprints.") + GetParam())).string();
    auto arguments = sampleArguments();
    // The list ends with --out because its value, a path in the scratch folder, has to follow
    // next.
    for (const char* argument : {"--first", "10", "--count", "6", "--out"}) arguments.push_back(argument);
    arguments.push_back((folder / "out").string());
    arguments.push_back("--footprints");
    arguments.push_back(file);
    const auto run = runTool(arguments, folder);
    ASSERT_EQ(run.status, 0) << run.errors;
    EXPECT_NE(run.errors.find("wrote 6 footprints"), std::string::npos) << run.errors;
    EXPECT_EQ(tooltest::filesIn(folder).size(), 4u);  // out, the file, the two streams: nothing half-written left

    const Footprints footprints = readFootprints(file);
    // Asserted, not expected: the loop below relies on the count for its frame numbers.
    ASSERT_EQ(footprints.frames.size(), 6u);
    for (std::size_t i = 0; i < footprints.frames.size(); ++i) {
        const OGRFeature& feature = *footprints.frames[i];
        // --first counts from 0 but the field counts from 1, so --first 10 gives 11 for the first
        // feature and 16 for the sixth.
        EXPECT_EQ(feature.GetFieldAsInteger("frame"), static_cast<int>(11 + i));
        const OGRGeometry* geometry = feature.GetGeometryRef();
        ASSERT_NE(geometry, nullptr);
        // wkbFlatten drops the height flag from the type, so a polygon with heights passes as
        // well.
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
    // One track point for each drawn frame.
    EXPECT_EQ(track->toLineString()->getNumPoints(), 6);
}

// The same checks run on all three formats, so field names, geometry types and the track have to
// survive each of them.
INSTANTIATE_TEST_SUITE_P(Formats, ToolFootprints, ::testing::Values("gpkg", "geojson", "kml"));

// With --targets the tool writes a second file whose name comes from the footprint file:
// flight.geojson brings flight_detections.geojson. An existing file under that derived name must
// stop the run just as one under a typed name would.
TEST(ToolFootprints, EarlierDetectionFileBesideTheFootprintsNeedsOverwrite) {
    const auto folder = scratchFolder();
    // The content is deliberately not GeoJSON, so that opening the file with GDAL at the end
    // proves it was replaced.
    tooltest::writeFile(folder / "flight_detections.geojson", "an earlier run's detections");
    auto arguments = sampleArguments();
    for (const char* argument : {"--first", "10", "--count", "2", "--targets", "900,500,120,80", "--out"}) {
        arguments.push_back(argument);
    }
    arguments.push_back((folder / "out").string());
    arguments.push_back("--footprints");
    arguments.push_back((folder / "flight.geojson").string());
    const auto refused = runTool(arguments, folder);
    // Status 2 is also what the tool returns for a model it cannot read and for a truncated video.
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.errors.find("flight_detections.geojson: exists; --overwrite replaces it"), std::string::npos)
        << refused.errors;
    // The refusal comes before any output: the footprint file is absent and the old detections are
    // unchanged.
    EXPECT_FALSE(std::filesystem::exists(folder / "flight.geojson"));
    EXPECT_EQ(tooltest::readFile(folder / "flight_detections.geojson"), "an earlier run's detections");

    // The same command line again with one more option, so only --overwrite can account for the
    // different result.
    arguments.push_back("--overwrite");
    const auto replaced = runTool(arguments, folder);
    ASSERT_EQ(replaced.status, 0) << replaced.errors;
    GDALAllRegister();
    std::unique_ptr<GDALDataset> detections(
        GDALDataset::Open((folder / "flight_detections.geojson").c_str(), GDAL_OF_VECTOR));
    ASSERT_NE(detections, nullptr);
    // One typed box on each of two frames.
    EXPECT_EQ(detections->GetLayer(0)->GetFeatureCount(), 2);
}

// Cross-checks the tool's two files: the detection of a frame must lie inside the footprint that
// the other file holds for the same frame.
TEST(ToolFootprints, TypedTargetsGoIntoTheDetectionFileInsideTheirFramesFootprints) {
    const auto folder = scratchFolder();
    auto arguments = sampleArguments();
    for (const char* argument : {"--first", "10", "--count", "6", "--targets", "900,500,120,80", "--out"}) {
        arguments.push_back(argument);
    }
    arguments.push_back((folder / "out").string());
    arguments.push_back("--footprints");
    arguments.push_back((folder / "flight.geojson").string());
    const auto run = runTool(arguments, folder);
    ASSERT_EQ(run.status, 0) << run.errors;
    const Footprints footprints = readFootprints((folder / "flight.geojson").string());
    ASSERT_EQ(footprints.frames.size(), 6u);

    std::unique_ptr<GDALDataset> detections(
        GDALDataset::Open((folder / "flight_detections.geojson").c_str(), GDAL_OF_VECTOR));
    ASSERT_NE(detections, nullptr);
    ASSERT_EQ(detections->GetLayerCount(), 1);
    OGRLayer* layer = detections->GetLayer(0);
    // One box on six frames; the track goes into the footprint file only, so it adds nothing here.
    ASSERT_EQ(layer->GetFeatureCount(), 6);
    // Number of the first drawn frame, counted from 1. It rises with each feature, so the loop
    // also requires the detections to be in frame order.
    int frame = 11;
    for (const auto& feature : *layer) {
        SCOPED_TRACE("frame " + std::to_string(frame));
        EXPECT_EQ(feature->GetFieldAsInteger("frame"), frame);
        // A typed box has no id and no confidence (a GeoJSON file read back
        // has no field that no feature sets).
        for (const char* field : {"id", "confidence"}) {
            const int index = feature->GetFieldIndex(field);
            // A missing field has index -1, and the test on the left keeps that index from
            // reaching IsFieldSetAndNotNull.
            EXPECT_TRUE(index < 0 || !feature->IsFieldSetAndNotNull(index)) << field;
        }
        const int zone = feature->GetFieldAsInteger("zone");
        EXPECT_TRUE(zone >= 0 && zone <= 2) << zone;
        // The box's centre lies in the frame: its ground point in the frame's footprint.
        const OGRGeometry* point = feature->GetGeometryRef();
        ASSERT_NE(point, nullptr);
        // Frame 11 is entry 0 of the footprints.
        const OGRGeometry* outline = footprints.frames[static_cast<std::size_t>(frame - 11)]->GetGeometryRef();
        ASSERT_NE(outline, nullptr);
        // Contains is false for a point that lies on the outline itself, so the point must be
        // truly inside.
        EXPECT_TRUE(outline->Contains(point));
        ++frame;
    }
}

// A flat model at the height of the plane (the sample's ground height of 30 m
// plus 50 m) gives the plane's frame centres, on the curved Earth the model
// brings.
TEST(ToolElevation, FlatModelAtThePlanesHeightGivesThePlanesCentres) {
    const auto folder = scratchFolder();
    const std::string model = (folder / "flat.tif").string();
    // 200 cells of 0.0001 degrees span 0.02 degrees: longitude 11.38 to 11.40 and latitude 47.257
    // to 47.277, with the town centre well inside.
    writeFlatModel(model, 11.38, 47.277, 200, 0.0001, 80.0f);
    std::vector<Footprints> results;
    // The order fixes the indices below: results[0] is the plane, results[1] the model.
    for (bool withModel : {false, true}) {
        auto arguments = sampleArguments();
        for (const char* argument : {"--count", "4", "--out"}) arguments.push_back(argument);
        arguments.push_back((folder / (withModel ? "with" : "without")).string());
        arguments.push_back("--footprints");
        arguments.push_back((folder / (withModel ? "with.gpkg" : "without.gpkg")).string());
        if (withModel) {
            arguments.push_back("--elevation");
            arguments.push_back(model);
        } else {
            // The plane's run asks for the ellipsoid by name, because both runs have to use the
            // same shape of the Earth for their centres to agree.
            arguments.push_back("--earth");
            arguments.push_back("ellipsoid");
        }
        const auto run = runTool(arguments, folder);
        ASSERT_EQ(run.status, 0) << run.errors;
        results.push_back(readFootprints((folder / (withModel ? "with.gpkg" : "without.gpkg")).string()));
    }
    ASSERT_EQ(results[0].frames.size(), 4u);
    ASSERT_EQ(results[1].frames.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        // 1e-8 degrees is about a millimetre on the ground, so the model's intersection has to
        // match the plane's almost exactly.
        EXPECT_NEAR(results[1].frames[i]->GetFieldAsDouble("centre_lon"),
                    results[0].frames[i]->GetFieldAsDouble("centre_lon"), 1e-8);
        EXPECT_NEAR(results[1].frames[i]->GetFieldAsDouble("centre_lat"),
                    results[0].frames[i]->GetFieldAsDouble("centre_lat"), 1e-8);
        // 30 m of ground height plus 50 m, which is also the height written into every cell.
        EXPECT_NEAR(results[1].frames[i]->GetFieldAsDouble("centre_height"), 80.0, 1e-3);
    }
}

// A missing model has to end the run with an error that names the file, rather than let it go on
// with the plane.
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
    // The run stops before the first picture is written.
    EXPECT_FALSE(std::filesystem::exists(folder / "out" / "frame_0001.png"));
}

// The video run. The test stream's camera stands 379 m above sea level and
// looks 37 degrees down; the plane lies 50 m above its ground height of 30 m.
// The model, 200 m high, covers some 3 km around the camera, the footprint's
// far edge included.
constexpr float kHighGround = 200.0f;

void writeHighModel(const std::string& path) {
    // The model spans 200 x 0.0002 = 0.04 degrees each way. Its corner is set so that the camera
    // lies midway between east and west, with 0.015 degrees of model to its north and 0.025 to its
    // south.
    writeFlatModel(path, tooltest::testSet(0).sensorLongitude.value() - 0.02,
                   tooltest::testSet(0).sensorLatitude.value() + 0.015, 200, 0.0002, kHighGround);
}

// The arguments common to the video tests, which append their own options. Both outputs are named
// after `name`, so several runs can share a folder without meeting each other's files.
std::vector<std::string> videoGroundArguments(const std::string& video, const std::filesystem::path& folder,
                                              const std::string& name) {
    return {"--dataset",    tooltest::samplePath("sample.geojson"),
            "--video",      video,
            "--out",        (folder / (name + ".mp4")).string(),
            "--footprints", (folder / (name + ".gpkg")).string(),
            "--no-progress"};
}

// Follows the time stamps and the ground heights from the stream's metadata into the footprint
// file. The test video has six frames, so --first 2 leaves four, with indices 2 to 5 and frame
// numbers 3 to 6.
TEST(ToolVideoFootprints, OneFeaturePerAnnotatedFrameWithTheStreamsTimes) {
    const auto folder = scratchFolder();
    const std::string input = (folder / "in.ts").string();
    tooltest::writeTestVideo(input, tooltest::TestVideo{});
    const std::string model = (folder / "high.tif").string();
    writeHighModel(model);
    auto arguments = videoGroundArguments(input, folder, "run");
    // Every element is spelled out as std::string because the path is one and a braced list in a
    // range-for needs a single type.
    for (const std::string& argument : {std::string("--first"), std::string("2"), std::string("--elevation"), model}) {
        arguments.push_back(argument);
    }
    const auto run = runTool(arguments, folder);
    ASSERT_EQ(run.status, 0) << run.errors;
    EXPECT_NE(run.errors.find("wrote 4 footprints and the flight track to"), std::string::npos) << run.errors;

    const Footprints footprints = readFootprints((folder / "run.gpkg").string());
    ASSERT_EQ(footprints.frames.size(), 4u);
    for (std::size_t i = 0; i < footprints.frames.size(); ++i) {
        const OGRFeature& feature = *footprints.frames[i];
        const int frame = static_cast<int>(i) + 2;  // from 0
        EXPECT_EQ(feature.GetFieldAsInteger("frame"), frame + 1);
        // The frame's precision time stamp, to the millisecond, in UTC.
        const std::uint64_t stamp = tooltest::testSet(frame).timestamp.value();
        // The stamp counts microseconds since 1970: the quotient gives the whole seconds, and the
        // remainder is added to the seconds field further down.
        const std::time_t seconds = static_cast<std::time_t>(stamp / 1000000u);
        std::tm expected{};
        // gmtime_r rather than localtime_r, so the expected fields do not depend on the time zone
        // of the machine.
        gmtime_r(&seconds, &expected);
        const int index = feature.GetFieldIndex("time");
        ASSERT_GE(index, 0);
        // The type is checked first because GDAL could also hold a time as plain text.
        ASSERT_EQ(feature.GetFieldDefnRef(index)->GetType(), OFTDateTime);
        int year = 0, month = 0, day = 0, hour = 0, minute = 0, zone = 0;
        float second = 0.0f;
        // This overload returns the seconds as a float, which keeps the milliseconds that the
        // integer one would cut off.
        ASSERT_TRUE(feature.GetFieldAsDateTime(index, &year, &month, &day, &hour, &minute, &second, &zone));
        // std::tm counts years from 1900 and months from 0, hence the two additions.
        EXPECT_EQ(year, expected.tm_year + 1900);
        EXPECT_EQ(month, expected.tm_mon + 1);
        EXPECT_EQ(day, expected.tm_mday);
        EXPECT_EQ(hour, expected.tm_hour);
        EXPECT_EQ(minute, expected.tm_min);
        EXPECT_NEAR(second, expected.tm_sec + static_cast<double>(stamp % 1000000u) / 1e6, 1e-3);
        EXPECT_EQ(zone, 100);  // UTC

        const OGRGeometry* geometry = feature.GetGeometryRef();
        ASSERT_NE(geometry, nullptr);
        ASSERT_EQ(wkbFlatten(geometry->getGeometryType()), wkbPolygon);
        EXPECT_TRUE(geometry->IsValid());
        const OGRLinearRing* ring = geometry->toPolygon()->getExteriorRing();
        // A closed ring repeats its first point at the end, so a triangle, the smallest polygon,
        // has four points.
        ASSERT_GE(ring->getNumPoints(), 4);
        for (int k = 0; k < ring->getNumPoints(); ++k) {
            EXPECT_TRUE(std::isfinite(ring->getX(k)) && std::isfinite(ring->getY(k)));
        }
        // The centre's ground point lies on the model, inside the footprint.
        EXPECT_NEAR(feature.GetFieldAsDouble("centre_height"), kHighGround, 0.5);
        OGRPoint centre(feature.GetFieldAsDouble("centre_lon"), feature.GetFieldAsDouble("centre_lat"));
        EXPECT_TRUE(geometry->Contains(&centre));
    }
    ASSERT_NE(footprints.track, nullptr);
    ASSERT_NE(footprints.track->GetGeometryRef(), nullptr);
    // The skipped frames add no points to the track: four footprints, four points.
    EXPECT_EQ(footprints.track->GetGeometryRef()->toLineString()->getNumPoints(), 4);
}

// Ground above the plane is met nearer the camera. The library gets the
// model both when the settings are generated from the stream and when they
// are given.
TEST(ToolVideoFootprints, ModelAboveThePlaneBringsTheCentresNearer) {
    const auto folder = scratchFolder();
    const std::string input = (folder / "in.ts").string();
    tooltest::writeTestVideo(input, tooltest::TestVideo{});
    const std::string model = (folder / "high.tif").string();
    writeHighModel(model);
    const qvar::klv::UasDatalinkSet set = tooltest::testSet(0);
    const std::string settings = (folder / "camera.xml").string();
    // Built from the fields of view in the stream's own metadata, so the run with given settings
    // should describe the same camera as the run that generates them. The vertical field of view
    // is passed as an optional and may be absent.
    tooltest::writeFile(settings, overlay::videoCameraSettingsXml(cv::Size(64, 48), set.horizontalFieldOfView.value(),
                                                                  set.verticalFieldOfView));

    std::vector<Footprints> results;
    // The order fixes the indices used below: 0 is the plane without a model, 1 the model with
    // generated settings, 2 the model with settings from the file.
    for (const char* name : {"plane", "generated", "given"}) {
        auto arguments = videoGroundArguments(input, folder, name);
        if (std::string(name) != "plane") {
            arguments.push_back("--elevation");
            arguments.push_back(model);
        }
        if (std::string(name) == "given") {
            arguments.push_back("--settings");
            arguments.push_back(settings);
        }
        const auto run = runTool(arguments, folder);
        ASSERT_EQ(run.status, 0) << name << ": " << run.errors;
        results.push_back(readFootprints((folder / (std::string(name) + ".gpkg")).string()));
        // Asserted for each run, since the comparison reads six frames from all three results.
        ASSERT_EQ(results.back().frames.size(), 6u) << name;
    }
    // A degree of longitude shrinks with the cosine of the latitude; scaling by it lets east and
    // north be combined in one unit. Over a few hundred metres the flat approximation is ample for
    // the 100 m margin below.
    const double cosLatitude = std::cos(set.sensorLatitude.value() * M_PI / 180.0);
    // Measures from the sensor position of set 0 for every frame. That serves a comparison, since
    // both distances start from the same point.
    const auto distanceFromCamera = [&](const OGRFeature& feature) {
        const double east = (feature.GetFieldAsDouble("centre_lon") - set.sensorLongitude.value()) * cosLatitude;
        const double north = feature.GetFieldAsDouble("centre_lat") - set.sensorLatitude.value();
        return std::hypot(east, north) * 111195.0;  // metres
    };
    for (std::size_t i = 0; i < 6; ++i) {
        const OGRFeature& plane = *results[0].frames[i];
        // The plane stands 50 m above the elevation the stream gives for the frame centre: 30 + 50
        // = 80.
        EXPECT_NEAR(plane.GetFieldAsDouble("centre_height"), set.frameCenterElevation.value() + 50.0, 0.5);
        for (std::size_t run = 1; run < 3; ++run) {
            const OGRFeature& onModel = *results[run].frames[i];
            EXPECT_NEAR(onModel.GetFieldAsDouble("centre_height"), kHighGround, 0.5) << run;
            // 299 m below the camera at 37 degrees down some 400 m away; 179 m below, some 240 m away.
            EXPECT_LT(distanceFromCamera(onModel), distanceFromCamera(plane) - 100.0) << run;
            // For run 1 this compares the generated result with itself; it has effect for run 2,
            // where given settings must lead to the same centres within 1e-7 degrees, about a
            // centimetre.
            EXPECT_NEAR(onModel.GetFieldAsDouble("centre_lon"), results[1].frames[i]->GetFieldAsDouble("centre_lon"),
                        1e-7);
            EXPECT_NEAR(onModel.GetFieldAsDouble("centre_lat"), results[1].frames[i]->GetFieldAsDouble("centre_lat"),
                        1e-7);
        }
    }
}

// The tool meets the damage only while reading, after output may have begun, so this checks that a
// failed run cleans up behind itself.
TEST(ToolVideoFootprints, TruncatedStreamLeavesNoFootprintFile) {
    const auto folder = scratchFolder();
    const std::string input = (folder / "cut.ts").string();
    tooltest::writeTestVideo(input, tooltest::TestVideo{});
    // A transport stream is made of 188-byte packets, and the 7 extra bytes put the cut inside one
    // whatever the length. With 300 packets, 56400 bytes, the file ends at 37607, 7 bytes past the
    // 200th packet.
    std::filesystem::resize_file(input, std::filesystem::file_size(input) * 2 / 3 + 7);
    const std::string model = (folder / "high.tif").string();
    writeHighModel(model);
    auto arguments = videoGroundArguments(input, folder, "run");
    arguments.push_back("--elevation");
    arguments.push_back(model);
    const auto run = runTool(arguments, folder);
    EXPECT_EQ(run.status, 2) << run.errors;
    // The message has to name the video, since the model is an input file too and is in order.
    EXPECT_NE(run.errors.find(input), std::string::npos) << run.errors;
    // The exact list matters: besides the two inputs and the captured output streams nothing may
    // remain, neither run.mp4 nor run.gpkg nor a partly written file under another name.
    EXPECT_EQ(tooltest::filesIn(folder),
              (std::vector<std::string>{"cut.ts", "high.tif", "tool.stderr", "tool.stdout"}));
}

}  // namespace
