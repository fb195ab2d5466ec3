/*
 * Writes small synthetic height rasters from formulas, loads them with TerrainModel and compares
 * its answers with values worked out from the same formulas. PlaneModel makes the raster file and
 * keeps the formula, so a test can ask the model for a point and the formula for the exact height
 * there. Rays travel as north, east and down components from a camera given as latitude, longitude
 * and height, and intersect returns an outcome with a position. The tests go from sloping and flat
 * ground, also seen through a GeoCamera, to misses, several threads, vertical datums and files
 * that cannot be loaded.
 */
#include <cmath>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <ogr_spatialref.h>

#include "motion/GeoCamera.h"
#include "spatial/Geodesy.h"
#include "input/Geoid.h"
#include "spatial/ImageCalibration.h"
#include "input/TerrainModel.h"
#include "spatial/TerrainTestSupport.h"

namespace {

using qvar::RayOutcome;
using qvar::spatial::Ellipsoid;
using qvar::spatial::NedOrigin;
using qvar::TerrainModel;
using qvar::VerticalDatum;
using terraintest::ModelFile;

// Degrees. PlaneModel puts the middle of its raster here, so offset (0, 0) of a height formula is
// this point.
constexpr double kCentreLatitude = 47.2685;
constexpr double kCentreLongitude = 11.3935;
constexpr double kDegToRad = 0.017453292519943295;
// Metres of rise per horizontal metre on a 20 degree slope, about 0.364.
const double kTan20 = std::tan(20.0 * kDegToRad);

// Metres in the local frame between two geodetic points (latitude, longitude,
// height), around the first.
double metresBetween(const Eigen::Vector3d& a, const Eigen::Vector3d& b) {
    // With the frame's origin at a, the north, east and down coordinates of b are already the
    // difference vector. Its norm is therefore the straight-line distance, height difference
    // included.
    const NedOrigin origin = qvar::spatial::nedOrigin(a, Ellipsoid{});
    return qvar::spatial::geodeticToNed(origin, b.x(), b.y(), b.z()).norm();
}

// A model in `srs` whose cells are `cell` units wide, `cells` by `cells`,
// centred on the town, with heights given as a function of the offset (x, y)
// from the centre in the model's own coordinates.
struct PlaneModel {
    // Projects the centre into the model's coordinates, lays a north-up grid around it and samples
    // the height formula once per cell. The sampling lambda captures locals such as west and north
    // by reference, so it may be called only while this constructor runs.
    PlaneModel(const std::string& srs, double cell, int cells,
               std::function<double(double, double)> heightOfMap)
        : height(std::move(heightOfMap)), extent(cell * cells) {
        OGRSpatialReference wgs84;
        wgs84.SetWellKnownGeogCS("WGS84");
        // Fixes x as longitude and y as latitude. Without it GDAL 3 follows the authority's axis
        // order, which for EPSG:4326 is latitude first, and the coordinates would be swapped.
        wgs84.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
        OGRSpatialReference model;
        model.SetFromUserInput(srs.c_str());
        model.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
        toModel.reset(OGRCreateCoordinateTransformation(&wgs84, &model));
        double x = kCentreLongitude;
        double y = kCentreLatitude;
        // Transform works in place: x and y go in as degrees and come out in the model's units.
        toModel->Transform(1, &x, &y);
        centreX = x;
        centreY = y;
        // West and north are the outer edges of the raster, not cell centres: 20 cells of 10 m
        // give an extent of 200 and put the west edge 100 m from the centre.
        const double west = x - 0.5 * extent;
        const double north = y + 0.5 * extent;
        // The six numbers are in GDAL's geotransform order. The last is negative because rows
        // count southwards from the north edge.
        file = std::make_unique<ModelFile>("plane", srs, std::vector<double>{west, cell, 0.0, north, 0.0, -cell},
                                           cells, cells, [&](int column, int row) {
                                               // A cell holds the height at its centre, hence the
                                               // half cell. With 20 cells of 10 m, column 0 is
                                               // sampled at offset -95 and column 19 at +95.
                                               return height(west + (column + 0.5) * cell - centreX,
                                                             north - (row + 0.5) * cell - centreY);
                                           });
    }

    // The exact height of the surface at a WGS 84 position.
    double heightAt(double latitude, double longitude) const {
        // Evaluates the formula itself, not the raster, so the result carries no interpolation
        // error. Longitude goes into x to match the axis order set in the constructor.
        double x = longitude;
        double y = latitude;
        toModel->Transform(1, &x, &y);
        return height(x - centreX, y - centreY);
    }

    std::function<double(double, double)> height;  // of the offset from the centre
    // Full width, not half: 500 cells of 0.0001 degrees give 0.05 degrees.
    double extent;                                  // model units
    // The projected centre, subtracted before each use of the formula so that formulas can be
    // written around zero in every coordinate system.
    double centreX = 0.0;
    double centreY = 0.0;
    std::unique_ptr<OGRCoordinateTransformation> toModel;
    // Owns the raster whose path the tests hand to TerrainModel::load.
    std::unique_ptr<ModelFile> file;
};

// ---------------------------------------------------------------- the sloping plane

struct SlopeCase {
    // Becomes the last part of the test's name, so it must be unique and hold no spaces or
    // punctuation.
    const char* name;
    const char* srs;
    double cell;            // model units
    int cells;              // per side
    double metresPerUnit;   // along the model's y axis
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name where it would
// otherwise dump the struct's bytes.
void PrintTo(const SlopeCase& testCase, std::ostream* out) { *out << testCase.name; }

class TerrainSlope : public ::testing::TestWithParam<SlopeCase> {};

// 300 random rays onto a plane that rises 20 degrees to the north: every ground
// point lies within 1 cm of the ray's exact crossing with the plane.
TEST_P(TerrainSlope, EveryGroundPointLiesWithinOneCentimetreOfTheExactCrossing) {
    const SlopeCase& slope = GetParam();
    // For the model in degrees this is 0.364 x 111132, about 40449 m per degree or 4.04 m per
    // cell. A plane is linear in the model's coordinates, so bilinear interpolation reproduces it
    // and the error measured below comes from the intersection.
    const double rise = kTan20 * slope.metresPerUnit;  // metres per model unit
    PlaneModel model(slope.srs, slope.cell, slope.cells, [rise](double, double y) { return 1200.0 + rise * y; });
    const auto terrain = TerrainModel::load(model.file->path(), VerticalDatum::kMeanSeaLevel);
    const double extentMetres = model.extent * slope.metresPerUnit;

    // A fixed seed repeats the same rays on each run of one build. Some draws below are arguments
    // of a single call, whose order is up to the compiler, so another compiler may see other rays.
    std::mt19937 random(20);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const NedOrigin centre =
        qvar::spatial::nedOrigin(Eigen::Vector3d(kCentreLatitude, kCentreLongitude, 0.0), Ellipsoid{});
    double worst = 0.0;
    for (int ray = 0; ray < 300; ++ray) {
        // Up to 15 percent of the extent from the centre, north and east: within 750 m on the 5000
        // m grid.
        const Eigen::Vector3d below = qvar::spatial::nedToGeodetic(
            centre, (unit(random) - 0.5) * 0.3 * extentMetres, (unit(random) - 0.5) * 0.3 * extentMetres, 0.0);
        // Between 5 and 20 percent of the extent, measured from the surface straight below: 250 to
        // 1000 m on the 5000 m grid.
        const double above = (0.05 + 0.15 * unit(random)) * extentMetres;
        const Eigen::Vector3d camera(below.x(), below.y(), model.heightAt(below.x(), below.y()) + above);
        // At most 40 degrees from the vertical, steep enough to catch up with ground that falls
        // away. On Utm32North the worst downhill ray from 1000 m runs about 1208 m sideways; with
        // the 750 m camera offset it stays inside the 2500 m half-width.
        const double offNadir = 40.0 * kDegToRad * unit(random);
        const double azimuth = 6.283185307179586 * unit(random);
        const Eigen::Vector3d direction(std::sin(offNadir) * std::cos(azimuth),
                                        std::sin(offNadir) * std::sin(azimuth), std::cos(offNadir));

        // The exact crossing, by the secant method on the plane itself.
        const NedOrigin origin = qvar::spatial::nedOrigin(camera, Ellipsoid{});
        // The direction has unit length, so t is in metres along the ray.
        auto pointAt = [&](double t) {
            return qvar::spatial::nedToGeodetic(origin, t * direction.x(), t * direction.y(), t * direction.z());
        };
        // Signed height of the ray above the surface: positive before the crossing, zero on it,
        // negative below ground.
        auto clearance = [&](double t) {
            const Eigen::Vector3d point = pointAt(t);
            return point.z() - model.heightAt(point.x(), point.y());
        };
        // The first guess is the camera itself, the second the distance at which a vertical ray
        // would arrive. Clearance is almost linear in t, so the secant steps close in quickly.
        double t0 = 0.0;
        double t1 = above;
        double c0 = clearance(t0);
        double c1 = clearance(t1);
        for (int i = 0; i < 30 && std::fabs(c1) > 1e-9; ++i) {
            // Draws a line through the last two clearances and takes its zero: with 100 m at t = 0
            // and 20 m at t = 100 the next t is 125. Stopping at a tiny c1 keeps the loop from
            // going on until c1 - c0 is zero.
            const double t2 = t1 - c1 * (t1 - t0) / (c1 - c0);
            t0 = t1;
            c0 = c1;
            t1 = t2;
            c1 = clearance(t1);
        }
        // Checks the reference before using it: with the crossing known to a micrometre of height,
        // an error near 1 cm belongs to intersect.
        ASSERT_LT(std::fabs(c1), 1e-6);

        const auto hit = terrain->intersect(camera, direction * 3.0);  // any length
        ASSERT_EQ(hit.outcome, RayOutcome::kGround) << "ray " << ray;
        const double error = metresBetween(pointAt(t1), hit.position);
        worst = std::max(worst, error);
        EXPECT_LT(error, 0.01) << "ray " << ray;
    }
    // Stores the largest error in the test report, where a slow drift towards the 1 cm limit shows
    // before the test fails.
    RecordProperty("worstErrorMetres", std::to_string(worst));
}

// Covers cells in degrees, two cell sizes in one UTM zone and Web Mercator, so a mix-up between
// map units and metres shows in at least one case.
INSTANTIATE_TEST_SUITE_P(
    Models, TerrainSlope,
    ::testing::Values(SlopeCase{"Wgs84Degrees", "EPSG:4326", 0.0001, 500, 111132.0},
                      SlopeCase{"Utm32North", "EPSG:32632", 10.0, 500, 1.0},
                      SlopeCase{"HalfMetreCells", "EPSG:32632", 0.5, 400, 1.0},
                      SlopeCase{"WebMercator", "EPSG:3857", 15.0, 400, 1.0}),
    [](const ::testing::TestParamInfo<SlopeCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- flat model and plane model

// A flat model at height h and the camera's plane 50 m above a ground height
// of h - 50 are one ground: the same point for every ray.
TEST(TerrainFlat, AgreesWithThePlaneModelAtTheSameHeight) {
    constexpr double kHeight = 612.0;
    // 0.2 degrees wide, which leaves about 7.5 km on the east and west sides and 11 km to the
    // north and south for the slanting rays from 900 m up.
    PlaneModel flat("EPSG:4326", 0.0002, 1000, [](double, double) { return kHeight; });
    const auto terrain = TerrainModel::load(flat.file->path(), VerticalDatum::kMeanSeaLevel);

    qvar::motion::GeoCamera camera;
    camera.setImageWidth(1920);
    camera.setImageHeight(1080);
    camera.setSensorWidth(0.036);
    camera.setSensorHeight(0.02025);
    camera.setAngleOfView(60.0);
    // The camera stands 900 m above the flat model. The value 1.0471975511965976 is 60 degrees in
    // radians, the same angle as given to setAngleOfView.
    const qvar::GeoInfo geo{0.3, 0.05, -0.02, kCentreLatitude, kCentreLongitude, kHeight + 900.0,
                            0.2, -1.1, 0.0, 1.0471975511965976, kHeight - 50.0};
    camera.update(geo);
    const Eigen::Matrix3d calibration = qvar::spatial::imageCalibration(camera.referencePoints(), 1920, 1080);
    int compared = 0;
    // Image edges, the exact middle and points between them; pixel indices run from 0 to 1919 and
    // 0 to 1079, so their middle is 959.5 and 539.5.
    for (double u : {0.0, 480.0, 959.5, 1500.0, 1920.0}) {
        for (double v : {0.0, 300.0, 539.5, 1080.0}) {
            const Eigen::Vector3d ray = qvar::spatial::pixelToCameraRay(calibration, camera.focalLength(), u, v);
            // imageToGround takes one ray per column, so a single ray is a matrix of three rows
            // and one column.
            qvar::spatial::Points3 rays(3, 1);
            rays.col(0) = ray;
            const Eigen::Vector3d onPlane = camera.imageToGround(rays).col(0);
            // The model knows nothing of the camera: the ray must be turned into north, east and
            // down first, while imageToGround takes it in camera axes.
            const auto onModel = terrain->intersect(camera.position(), camera.cameraToNed() * ray);
            ASSERT_EQ(onModel.outcome, RayOutcome::kGround) << u << ", " << v;
            // 1e-10 degrees of latitude is about 0.01 mm on the ground.
            EXPECT_NEAR(onModel.position.x(), onPlane.x(), 1e-10);
            EXPECT_NEAR(onModel.position.y(), onPlane.y(), 1e-10);
            EXPECT_NEAR(onModel.position.z(), kHeight, 1e-6);
            EXPECT_NEAR(onPlane.z(), kHeight, 1e-6);
            ++compared;
        }
    }
    EXPECT_EQ(compared, 20);
}

// The model as the ground of a camera: imageToGround gives the model's points.
TEST(TerrainGround, CameraMeetsTheModelItWasGiven) {
    // Heights run from about 380 to 620 m: 500 m, plus or minus 20 from the waves and 99.5 from
    // the tilt at the outermost row centres.
    PlaneModel hills("EPSG:32632", 10.0, 200,
                     [](double x, double y) { return 500.0 + 20.0 * std::sin(x / 60.0) + 0.1 * y; });
    const auto terrain = TerrainModel::load(hills.file->path(), VerticalDatum::kMeanSeaLevel);
    qvar::motion::GeoCamera camera;
    camera.setSensorWidth(0.036);
    camera.setSensorHeight(0.02025);
    camera.setAngleOfView(60.0);
    const qvar::GeoInfo geo{0.2, 0.0, 0.0, kCentreLatitude, kCentreLongitude, 1300.0,
                            0.0, -1.2, 0.0, 1.0471975511965976, 100.0};
    camera.update(geo);
    // Replaces the flat plane derived from the telemetry, so from here imageToGround asks the
    // terrain for its points.
    camera.setGround(std::make_shared<qvar::TerrainGround>(terrain));
    const Eigen::Matrix3d calibration = qvar::spatial::imageCalibration(camera.referencePoints(), 1920, 1080);
    qvar::spatial::Points3 rays(3, 3);
    rays.col(0) = qvar::spatial::pixelToCameraRay(calibration, camera.focalLength(), 959.5, 539.5);
    rays.col(1) = qvar::spatial::pixelToCameraRay(calibration, camera.focalLength(), 100.0, 1000.0);
    rays.col(2) = -rays.col(0);  // away from the ground
    const qvar::spatial::Points3 ground = camera.imageToGround(rays);
    // Columns 0 and 1 should match a direct intersect call with the same ray, nearly to the last
    // digit. Column 2 has no ground point and is checked after the loop.
    for (int k = 0; k < 2; ++k) {
        const auto hit = terrain->intersect(camera.position(), camera.cameraToNed() * rays.col(k));
        ASSERT_EQ(hit.outcome, RayOutcome::kGround);
        EXPECT_NEAR(ground(0, k), hit.position.x(), 1e-12);
        EXPECT_NEAR(ground(1, k), hit.position.y(), 1e-12);
        EXPECT_NEAR(ground(2, k), hit.position.z(), 1e-9);
        // On the hills, not on the telemetry's plane at 150 m.
        EXPECT_GT(ground(2, k), 400.0);
    }
    // A ray without a ground point fills its own column with NaN and leaves the other columns of
    // the batch intact.
    EXPECT_TRUE(std::isnan(ground(0, 2)) && std::isnan(ground(1, 2)) && std::isnan(ground(2, 2)));
}

// ---------------------------------------------------------------- misses

TEST(TerrainMissesModel, RaysThatCannotMeetTheGroundSayWhy) {
    // 200 x 200 cells of 10 m, flat at 500 m, with a hole of 40 x 40 cells
    // whose south-west corner lies 300 m north and east of the centre.
    PlaneModel holed("EPSG:32632", 10.0, 200, [](double x, double y) {
        const bool inHole = x > 300.0 && x < 700.0 && y > 300.0 && y < 700.0;
        // NaN marks a cell without data.
        return inHole ? std::nan("") : 500.0;
    });
    const auto terrain = TerrainModel::load(holed.file->path(), VerticalDatum::kMeanSeaLevel);

    // Height 1500 m over ground at 500 m, so a direction with a down component of 1000 gives its
    // landing offset in metres directly.
    const Eigen::Vector3d camera(kCentreLatitude, kCentreLongitude, 1500.0);
    struct Ray {
        const char* what;
        Eigen::Vector3d direction;
        RayOutcome outcome;
    };
    // 1,000 m above the model: 500 m north and east lies in the hole; the
    // ground 1,100 m to the west lies beyond the model's 1,000 m half-width.
    const std::vector<Ray> rays = {
        {"straight down", {0.0, 0.0, 1.0}, RayOutcome::kGround},
        {"into the hole", {500.0, 500.0, 1000.0}, RayOutcome::kNoData},
        {"out of the model", {0.0, -1100.0, 1000.0}, RayOutcome::kLeavesModel},
        {"level", {1.0, 0.0, 0.0}, RayOutcome::kNeverDescends},
        {"above the horizon", {1.0, 1.0, -0.2}, RayOutcome::kNeverDescends},
        {"straight up", {0.0, 0.0, -1.0}, RayOutcome::kNeverDescends},
    };
    for (const Ray& ray : rays) {
        const auto hit = terrain->intersect(camera, ray.direction);
        EXPECT_EQ(hit.outcome, ray.outcome) << ray.what;
        if (ray.outcome == RayOutcome::kGround) {
            EXPECT_NEAR(hit.position.z(), 500.0, 1e-6) << ray.what;
            EXPECT_NEAR(metresBetween(camera, hit.position), 1000.0, 1e-3) << ray.what;
        } else {
            // A miss yields NaN in all three coordinates, so a caller that ignores the outcome
            // cannot mistake it for a real place.
            EXPECT_TRUE(hit.position.array().isNaN().all()) << ray.what;
        }
    }
    // A camera below the model's top looking level at a wall: it meets it.
    PlaneModel wall("EPSG:32632", 10.0, 200,
                    [](double x, double) { return x > 200.0 ? 2000.0 : 500.0; });
    const auto walled = TerrainModel::load(wall.file->path(), VerticalDatum::kMeanSeaLevel);
    // The same camera and a level ray, yet no kNeverDescends: the ground now rises to 2000 m,
    // above the camera. Between the cell centres at 195 m and 205 m the surface climbs from 500 to
    // 2000 m and passes 1500 m at about 201.7 m, within the one-cell tolerance below.
    const auto level = walled->intersect(camera, Eigen::Vector3d(0.0, 1.0, 0.0));
    ASSERT_EQ(level.outcome, RayOutcome::kGround);
    EXPECT_NEAR(level.position.z(), 1500.0, 1e-9);
    EXPECT_NEAR(metresBetween(camera, level.position), 200.0, 10.0);
}

// ---------------------------------------------------------------- threads

// One model serves several threads at once (its coordinate transformation is
// shared): each gets the points it would get alone.
TEST(TerrainThreads, ConcurrentRaysGiveTheirSingleThreadedPoints) {
    PlaneModel hills("EPSG:32632", 10.0, 200,
                     [](double x, double y) { return 500.0 + 30.0 * std::sin(x / 90.0) * std::cos(y / 70.0); });
    const auto terrain = TerrainModel::load(hills.file->path(), VerticalDatum::kMeanSeaLevel);
    const Eigen::Vector3d camera(kCentreLatitude, kCentreLongitude, 1200.0);
    std::vector<Eigen::Vector3d> directions;
    for (int k = 0; k < 64; ++k) {
        // 64 steps of 0.1 radians go just past a full circle. Half a metre sideways per metre down
        // lands 335 to 365 m away, well inside the 1000 m half-width.
        const double angle = 0.1 * k;
        directions.emplace_back(0.5 * std::cos(angle), 0.5 * std::sin(angle), 1.0);
    }
    // The reference is complete before the first thread starts, so it cannot be touched by
    // concurrent use.
    std::vector<Eigen::Vector3d> alone;
    for (const Eigen::Vector3d& direction : directions) {
        alone.push_back(terrain->intersect(camera, direction).position);
    }
    // Sized before the threads start, because each thread keeps a reference to its element and
    // growing the outer vector would invalidate it. A thread appends to its own vector alone, so
    // no lock is needed.
    std::vector<std::vector<Eigen::Vector3d>> together(4);
    std::vector<std::thread> threads;
    for (auto& results : together) {
        threads.emplace_back([&, &results = results] {
            for (const Eigen::Vector3d& direction : directions) {
                results.push_back(terrain->intersect(camera, direction).position);
            }
        });
    }
    // Joining comes before reading the results, and a thread still joinable when destroyed would
    // end the program.
    for (std::thread& thread : threads) thread.join();
    for (const auto& results : together) {
        ASSERT_EQ(results.size(), alone.size());
        for (std::size_t k = 0; k < alone.size(); ++k) {
            // A miss would be NaN, which is unequal even to itself; this check names that cause.
            // The comparison after it is exact, without tolerance.
            EXPECT_TRUE(alone[k].allFinite());
            EXPECT_EQ(results[k], alone[k]) << k;
        }
    }
}

// ---------------------------------------------------------------- heights

TEST(TerrainHeights, EllipsoidalModelIsBroughtToMeanSeaLevelByTheGeoid) {
    PlaneModel ellipsoidal("EPSG:4326", 0.001, 50, [](double, double) { return 600.0; });
    // One file is loaded under both datums, so the difference between the two models comes from
    // the datum alone.
    const auto msl = TerrainModel::load(ellipsoidal.file->path(), VerticalDatum::kMeanSeaLevel);
    const auto fromEllipsoid = TerrainModel::load(ellipsoidal.file->path(), VerticalDatum::kEllipsoid);
    EXPECT_NEAR(msl->heightAt(kCentreLatitude, kCentreLongitude), 600.0, 1e-4);
    // The geoid lies 48.37 m above the ellipsoid here.
    EXPECT_NEAR(fromEllipsoid->heightAt(kCentreLatitude, kCentreLongitude), 600.0 - 48.37, 0.01);
    // The bounds must move with the heights: left at 600 m, the lowest would lie above the ground
    // at 551.63 m.
    EXPECT_LE(fromEllipsoid->lowestHeight(), 600.0 - 48.37);
    EXPECT_GE(fromEllipsoid->highestHeight(), 600.0 - 48.37);
    // A ray straight down meets the ground at that height.
    const auto hit =
        fromEllipsoid->intersect(Eigen::Vector3d(kCentreLatitude, kCentreLongitude, 900.0), Eigen::Vector3d(0, 0, 1));
    // The camera height of 900 m counts from mean sea level, like the result, although the file's
    // heights are ellipsoidal.
    ASSERT_EQ(hit.outcome, RayOutcome::kGround);
    EXPECT_NEAR(hit.position.z(), 600.0 - 48.37, 0.01);
}

TEST(TerrainHeights, BilinearBetweenCellCentresAndNotANumberOutside) {
    // Heights rise 10 m per cell to the east: bilinear sampling is exact.
    PlaneModel ramp("EPSG:32632", 10.0, 20, [](double x, double) { return 1000.0 + x; });
    const auto terrain = TerrainModel::load(ramp.file->path(), VerticalDatum::kMeanSeaLevel);
    EXPECT_NEAR(terrain->cellSize(), 10.0, 0.05);
    // The centre lies midway between columns 9 and 10, whose heights are 995 and 1005 m, so
    // interpolation gives 1000 m.
    EXPECT_NEAR(terrain->heightAt(kCentreLatitude, kCentreLongitude), 1000.0, 1e-3);
    // The outermost samples lie at -95 and +95 m, which makes the spread 190 m and not the 200 m
    // between the raster's edges.
    EXPECT_NEAR(terrain->highestHeight() - terrain->lowestHeight(), 190.0, 1e-3);
    // 0.01 degrees north is about 1.1 km, far beyond the 100 m half-width.
    EXPECT_TRUE(std::isnan(terrain->heightAt(kCentreLatitude + 0.01, kCentreLongitude)));
    EXPECT_TRUE(std::isnan(terrain->heightAt(std::nan(""), kCentreLongitude)));
}

// Two inputs end in std::invalid_argument: a path with no raster behind it, and a georeferenced
// raster of 4 by 4 cells in which no cell holds a height.
TEST(TerrainLoading, RasterWithoutGeoreferencingOrMissingFileIsRefused) {
    EXPECT_THROW(TerrainModel::load("/vsimem/terrain_test/none.tif", VerticalDatum::kMeanSeaLevel),
                 std::invalid_argument);
    ModelFile allNoData("empty", "EPSG:4326", {11.0, 0.01, 0.0, 47.0, 0.0, -0.01}, 4, 4,
                        [](int, int) { return std::nan(""); });
    EXPECT_THROW(TerrainModel::load(allNoData.path(), VerticalDatum::kMeanSeaLevel), std::invalid_argument);
}

}  // namespace
