// The first crossing of a straight Earth-centred line of sight with an
// elevation model on the curved Earth, against truth that shares none of the
// model's walk: PROJ's Earth-centred coordinates and heights along the ray,
// the closed form of the surface at a height for flat models, and the ray
// sampled finely against the model's own heights (heightAt) elsewhere.
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <ogr_spatialref.h>

#include "footprint/GroundRay.h"
#include "input/TerrainModel.h"
#include "motion/GeoCamera.h"
#include "spatial/Geodesy.h"
#include "spatial/GroundModel.h"
#include "spatial/ImageCalibration.h"
#include "spatial/TerrainTestSupport.h"
#include "support/EarthCentredTruth.h"

namespace {

using qvar::GroundSurface;
using qvar::RayOutcome;
using qvar::TerrainIntersection;
using qvar::TerrainModel;
using qvar::VerticalDatum;
using qvar::motion::GeoCamera;
using qvar::spatial::EarthModel;
using qvar::spatial::EarthRay;
using qvar::spatial::Points3;
using terraintest::ModelFile;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
using earthtruth::kDegToRad;
constexpr double kLatitude = 47.2685;
constexpr double kLongitude = 11.3935;

// The line of sight from a camera at (latitude, longitude, altitude) along
// a north/east/down direction, built from PROJ's Earth-centred position and
// the north/east/down axes written out from their definition.
EarthRay rayFrom(const Eigen::Vector3d& camera, const Eigen::Vector3d& directionNed) {
    EarthRay ray;
    ray.position = camera;
    ray.origin = earthtruth::toEcef(camera.x(), camera.y(), camera.z());
    ray.ecefToNed = earthtruth::nedAxes(camera.x(), camera.y());
    ray.directionNed = directionNed;
    ray.direction = ray.ecefToNed.transpose() * directionNed;
    return ray;
}

// North/east/down direction `depression` degrees below the horizontal
// towards `azimuth` degrees (clockwise from north).
Eigen::Vector3d lookingAt(double depression, double azimuth) {
    const double d = depression * kDegToRad;
    const double a = azimuth * kDegToRad;
    return Eigen::Vector3d(std::cos(d) * std::cos(a), std::cos(d) * std::sin(a), std::sin(d));
}

Eigen::Vector3d ecefOf(const Eigen::Vector3d& geodetic) {
    return earthtruth::toEcef(geodetic.x(), geodetic.y(), geodetic.z());
}

// A constant model in WGS 84 degrees, `halfLatitude` x `halfLongitude`
// degrees around the test's place.
struct ConstantModel {
    ConstantModel(double height, double halfLatitude, double halfLongitude, double cell)
        : file("constant", "EPSG:4326",
               {kLongitude - halfLongitude, cell, 0.0, kLatitude + halfLatitude, 0.0, -cell},
               static_cast<int>(std::lround(2.0 * halfLongitude / cell)),
               static_cast<int>(std::lround(2.0 * halfLatitude / cell)), [height](int, int) { return height; }),
          terrain(TerrainModel::load(file.path(), VerticalDatum::kMeanSeaLevel)) {}
    ModelFile file;
    std::shared_ptr<const TerrainModel> terrain;
};

// About 44 km by 45 km at 600 m, in cells of about 1 km.
const ConstantModel& wideModel() {
    static const ConstantModel model(600.0, 0.4, 0.6, 0.01);
    return model;
}

// ---------------------------------------------------------------------------
// A constant model is the surface at its height: the closed form's point.

struct RangeCase {
    double depression;    ///< degrees below the horizontal
    double azimuth;       ///< degrees
    double minimumRange;  ///< metres the ground point lies at least away
};

std::ostream& operator<<(std::ostream& out, const RangeCase& c) {
    return out << "depression " << c.depression << " azimuth " << c.azimuth;
}

class TerrainEarthCentredRange : public ::testing::TestWithParam<RangeCase> {};

TEST_P(TerrainEarthCentredRange, ConstantModelGivesTheSurfaceAtItsHeightWithinFiveCentimetres) {
    const RangeCase c = GetParam();
    const Eigen::Vector3d camera(kLatitude, kLongitude, 600.0 + 1500.0);
    const EarthRay ray = rayFrom(camera, lookingAt(c.depression, c.azimuth));
    const TerrainIntersection hit = wideModel().terrain->intersectEarthCentred(ray, 550.0);
    ASSERT_EQ(hit.outcome, RayOutcome::kGround);
    EXPECT_EQ(hit.surface, GroundSurface::kModel);
    Eigen::Vector3d truth;
    ASSERT_TRUE(earthtruth::firstPointAtHeight(ray.origin, ray.direction, 600.0, truth));
    const double range = (truth - ray.origin).norm();
    EXPECT_GT(range, c.minimumRange);
    EXPECT_LT((ecefOf(hit.position) - truth).norm(), 0.05) << "range " << range;
    EXPECT_NEAR(hit.position.z(), 600.0, 1e-3);
    // The offset is the point along the camera's own axes.
    EXPECT_LT((ray.ecefToNed.transpose() * hit.offset + ray.origin - truth).norm(), 0.05);
}

INSTANTIATE_TEST_SUITE_P(Ranges, TerrainEarthCentredRange,
                         ::testing::Values(RangeCase{60.0, 10.0, 850.0}, RangeCase{15.0, 100.0, 5500.0},
                                           RangeCase{7.8, 200.0, 10500.0}, RangeCase{4.9, 290.0, 17000.0},
                                           RangeCase{2.99, 45.0, 29500.0}, RangeCase{2.95, 135.0, 29900.0}));

// A model of heights above the ellipsoid is met at its height above mean sea
// level, the geoid taken along the ray.
TEST(TerrainEarthCentredHeights, EllipsoidalModelIsMetAtItsMeanSeaLevelHeight) {
    const double cell = 0.002;
    const ModelFile file("ellipsoidal", "EPSG:4326", {kLongitude - 0.2, cell, 0.0, kLatitude + 0.15, 0.0, -cell},
                         200, 150, [](int, int) { return 600.0; });
    const auto terrain = TerrainModel::load(file.path(), VerticalDatum::kEllipsoid);
    const Eigen::Vector3d camera(kLatitude, kLongitude, 2100.0);
    for (const double depression : {60.0, 20.0, 8.0}) {
        for (const double azimuth : {0.0, 120.0, 250.0}) {
            SCOPED_TRACE(testing::Message() << "depression " << depression << " azimuth " << azimuth);
            const EarthRay ray = rayFrom(camera, lookingAt(depression, azimuth));
            const TerrainIntersection hit = terrain->intersectEarthCentred(ray, 500.0);
            ASSERT_EQ(hit.outcome, RayOutcome::kGround);
            EXPECT_EQ(hit.surface, GroundSurface::kModel);
            const double ground = terrain->heightAt(hit.position.x(), hit.position.y());
            // The geoid lies about 48 m above the ellipsoid here.
            EXPECT_NEAR(ground, 600.0 - 48.4, 1.0);
            EXPECT_NEAR(hit.position.z(), ground, 1e-3);
            Eigen::Vector3d truth;
            ASSERT_TRUE(earthtruth::firstPointAtHeight(ray.origin, ray.direction, hit.position.z(), truth));
            EXPECT_LT((ecefOf(hit.position) - truth).norm(), 0.05);
        }
    }
}

// ---------------------------------------------------------------------------
// Walls and cliffs: the first crossing, found by sampling the ray finely.

struct FeatureCase {
    std::string name;
    double cell;           ///< metres (UTM)
    int size;              ///< cells on a side
    double featureHeight;  ///< metres above the 500 m base
    bool cliff;            ///< the feature's height continues east of its column
    double cameraWest;     ///< metres west of the feature's crest
    double cameraAbove;    ///< metres above the feature's top
    double spacing;        ///< metres between the rays where they pass the crest
    double step;           ///< metres between the samples of the ray
};

std::ostream& operator<<(std::ostream& out, const FeatureCase& c) { return out << c.name; }

// The first point of the ray below the model's surface, by steps of `step`
// metres from `from` to `to` along it and bisection to 0.1 mm; heights from
// PROJ, the surface from heightAt. False when none.
bool sampledCrossing(const TerrainModel& terrain, const EarthRay& ray, double from, double to, double step,
                     Eigen::Vector3d& point) {
    const Eigen::Vector3d d = ray.direction.normalized();
    auto above = [&](double t) {
        const Eigen::Vector3d geodetic = earthtruth::toGeodetic(ray.origin + t * d);
        return geodetic.z() - terrain.heightAt(geodetic.x(), geodetic.y());
    };
    if (from > to) {
        return false;
    }
    const double t = above(from) <= 0.0 ? from : earthtruth::marchedCrossing(above, from, to, step, 1e-4);
    if (std::isnan(t)) {
        return false;
    }
    point = ray.origin + t * d;
    return true;
}

// WGS 84 longitude/latitude to UTM zone 32 north, the map coordinates of
// the models in UTM, and back.
struct UtmZone32 {
    UtmZone32() {
        wgs84.SetWellKnownGeogCS("WGS84");
        wgs84.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
        utm.SetFromUserInput("EPSG:32632");
        utm.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
        toUtm.reset(OGRCreateCoordinateTransformation(&wgs84, &utm));
        fromUtm.reset(OGRCreateCoordinateTransformation(&utm, &wgs84));
    }
    OGRSpatialReference wgs84;
    OGRSpatialReference utm;
    std::unique_ptr<OGRCoordinateTransformation> toUtm;
    std::unique_ptr<OGRCoordinateTransformation> fromUtm;
};

class TerrainEarthCentredFeature : public ::testing::TestWithParam<FeatureCase> {};

// Rays pass the feature's crest from 20 spacings below it to 20 above; the
// samples are far closer than the shortest stretch of a ray inside the
// feature, so that the sampled first crossing is the true one.
TEST_P(TerrainEarthCentredFeature, EveryRayMeetsTheSampledFirstCrossingWithinOneCentimetre) {
    const FeatureCase c = GetParam();
    // The model in UTM zone 32 north, the feature one column of cells at its
    // middle, running north to south.
    const UtmZone32 zone;
    const auto& toUtm = zone.toUtm;
    const auto& fromUtm = zone.fromUtm;
    double x = kLongitude;
    double y = kLatitude;
    ASSERT_TRUE(toUtm->Transform(1, &x, &y));
    const int middle = c.size / 2;
    const double west = x - (middle + 0.5) * c.cell;
    const double north = y + 0.5 * c.size * c.cell;
    const double base = 500.0;
    const double top = base + c.featureHeight;
    const ModelFile file("feature", "EPSG:32632", {west, c.cell, 0.0, north, 0.0, -c.cell}, c.size, c.size,
                         [&](int column, int) {
                             return column == middle || (c.cliff && column > middle) ? top : base;
                         });
    const auto terrain = TerrainModel::load(file.path(), VerticalDatum::kMeanSeaLevel);
    double cameraX = x - c.cameraWest;
    double cameraY = y;
    ASSERT_TRUE(fromUtm->Transform(1, &cameraX, &cameraY));
    const Eigen::Vector3d camera(cameraY, cameraX, top + c.cameraAbove);
    int misses = 0;
    int rays = 0;
    for (int k = -20; k < 20; ++k) {
        // Never exactly through the crest: half a spacing off.
        const double pass = (k + 0.5) * c.spacing;
        const double depression = std::atan2(c.cameraAbove - pass, c.cameraWest) / kDegToRad;
        for (const double azimuth : {88.0, 93.0}) {
            SCOPED_TRACE(testing::Message() << "passing " << pass << " m over the crest, azimuth " << azimuth);
            const EarthRay ray = rayFrom(camera, lookingAt(depression, azimuth));
            const TerrainIntersection hit = terrain->intersectEarthCentred(ray, base - 50.0);
            ASSERT_EQ(hit.outcome, RayOutcome::kGround);
            const double sine = std::sin(depression * kDegToRad);
            const double from = 0.99 * (camera.z() - top - 0.5) / sine;
            const double to = 1.01 * (camera.z() - base + 0.5) / sine;
            Eigen::Vector3d truth;
            ASSERT_TRUE(sampledCrossing(*terrain, ray, from, to, c.step, truth));
            const double error = (ecefOf(hit.position) - truth).norm();
            EXPECT_LT(error, 0.01);
            misses += error < 0.01 ? 0 : 1;
            ++rays;
        }
    }
    EXPECT_EQ(misses, 0) << "of " << rays;
}

INSTANTIATE_TEST_SUITE_P(
    Features, TerrainEarthCentredFeature,
    ::testing::Values(FeatureCase{"Wall20mOn5mCells", 5.0, 320, 20.0, false, 600.0, 280.0, 0.2, 0.02},
                      FeatureCase{"Wall8mOnHalfMetreCells", 0.5, 400, 8.0, false, 60.0, 40.0, 0.1, 0.004},
                      FeatureCase{"Cliff50mOn5mCells", 5.0, 320, 50.0, true, 500.0, 300.0, 0.4, 0.25},
                      FeatureCase{"Cliff50mOnHalfMetreCells", 0.5, 400, 50.0, true, 80.0, 30.0, 0.2, 0.025}),
    [](const ::testing::TestParamInfo<FeatureCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// Beyond the model's edge and through its holes the ground is the surface at
// the plane's height.

TEST(TerrainEarthCentredEdges, RayLeavingTheModelMeetsThePlaneOnTheEllipsoid) {
    // About 1 km square at 600 m; the plane at 550 m.
    const ConstantModel small(600.0, 0.0045, 0.0066, 0.0003);
    const Eigen::Vector3d camera(kLatitude, kLongitude, 2100.0);
    for (const double depression : {20.0, 9.0, 5.0}) {
        SCOPED_TRACE(depression);
        const EarthRay ray = rayFrom(camera, lookingAt(depression, 30.0));
        const TerrainIntersection hit = small.terrain->intersectEarthCentred(ray, 550.0);
        ASSERT_EQ(hit.outcome, RayOutcome::kGround);
        EXPECT_EQ(hit.surface, GroundSurface::kPlane);
        Eigen::Vector3d truth;
        ASSERT_TRUE(earthtruth::firstPointAtHeight(ray.origin, ray.direction, 550.0, truth));
        EXPECT_GT((truth - ray.origin).norm(), 4000.0);
        EXPECT_LT((ecefOf(hit.position) - truth).norm(), 0.05);
        // Without a plane the ray leaves the model.
        EXPECT_EQ(small.terrain->intersectEarthCentred(ray).outcome, RayOutcome::kLeavesModel);
    }
    // Straight down the model is met.
    const TerrainIntersection below = small.terrain->intersectEarthCentred(rayFrom(camera, lookingAt(80.0, 0.0)), 550.0);
    ASSERT_EQ(below.outcome, RayOutcome::kGround);
    EXPECT_EQ(below.surface, GroundSurface::kModel);
    EXPECT_NEAR(below.position.z(), 600.0, 1e-3);
}

TEST(TerrainEarthCentredEdges, RayThroughAHoleMeetsThePlaneBelowIt) {
    // 600 m, a hole of 40 x 40 cells of 5 m at the middle; the plane at 550 m.
    const double cell = 0.00005;
    const ModelFile file("holed", "EPSG:4326", {kLongitude - 100 * cell, cell, 0.0, kLatitude + 100 * cell, 0.0, -cell},
                         200, 200, [](int column, int row) {
                             return column >= 80 && column < 120 && row >= 80 && row < 120 ? kNaN : 600.0;
                         });
    const auto terrain = TerrainModel::load(file.path(), VerticalDatum::kMeanSeaLevel);
    const Eigen::Vector3d camera(kLatitude, kLongitude, 1000.0);
    for (const double azimuth : {0.0, 130.0, 250.0}) {
        SCOPED_TRACE(azimuth);
        const EarthRay ray = rayFrom(camera, lookingAt(87.0, azimuth));
        const TerrainIntersection hit = terrain->intersectEarthCentred(ray, 550.0);
        ASSERT_EQ(hit.outcome, RayOutcome::kGround);
        EXPECT_EQ(hit.surface, GroundSurface::kPlane);
        Eigen::Vector3d truth;
        ASSERT_TRUE(earthtruth::firstPointAtHeight(ray.origin, ray.direction, 550.0, truth));
        EXPECT_LT((ecefOf(hit.position) - truth).norm(), 0.01);
        // Without a plane the ray ends in the hole.
        EXPECT_EQ(terrain->intersectEarthCentred(ray).outcome, RayOutcome::kNoData);
    }
}

// ---------------------------------------------------------------------------
// The true horizon, and the camera below the ground.

TEST(TerrainEarthCentredHorizon, RaysAboveTheTrueHorizonMeetNothing) {
    // 1,500 m above the model the true horizon of 600 m lies about 1.24
    // degrees below the horizontal, of the plane at 550 m about 1.26.
    const Eigen::Vector3d camera(kLatitude, kLongitude, 2100.0);
    for (const double depression : {-5.0, 0.0, 0.2, 0.7, 1.2}) {
        SCOPED_TRACE(depression);
        const EarthRay ray = rayFrom(camera, lookingAt(depression, 75.0));
        for (const double plane : {550.0, kNaN}) {
            const TerrainIntersection hit = wideModel().terrain->intersectEarthCentred(ray, plane);
            EXPECT_EQ(hit.outcome, RayOutcome::kNeverDescends);
            EXPECT_TRUE(std::isnan(hit.position.x()) && std::isnan(hit.position.y()) && std::isnan(hit.position.z()));
        }
        // The flat frame finds ground for the rays just below its horizontal.
        if (depression > 0.0) {
            EXPECT_EQ(wideModel().terrain->intersect(camera, ray.directionNed, 550.0).outcome, RayOutcome::kGround);
        }
    }
    // Below the plane's true horizon the ray meets the plane far beyond the
    // model.
    const EarthRay below = rayFrom(camera, lookingAt(1.3, 75.0));
    const TerrainIntersection hit = wideModel().terrain->intersectEarthCentred(below, 550.0);
    ASSERT_EQ(hit.outcome, RayOutcome::kGround);
    EXPECT_EQ(hit.surface, GroundSurface::kPlane);
    Eigen::Vector3d truth;
    ASSERT_TRUE(earthtruth::firstPointAtHeight(below.origin, below.direction, 550.0, truth, 250.0));
    EXPECT_LT((ecefOf(hit.position) - truth).norm(), 0.05);
}

TEST(TerrainEarthCentredHorizon, CameraBelowTheModelMeetsNothing) {
    const Eigen::Vector3d camera(kLatitude, kLongitude, 590.0);
    for (const double depression : {-10.0, 30.0, 90.0}) {
        const TerrainIntersection hit =
            wideModel().terrain->intersectEarthCentred(rayFrom(camera, lookingAt(depression, 0.0)), 550.0);
        EXPECT_EQ(hit.outcome, RayOutcome::kCameraBelowGround);
        EXPECT_TRUE(hit.position.hasNaN());
    }
}

// A camera inside a valley looks up at the slope beyond: the walk starts at
// the camera.
TEST(TerrainEarthCentredHorizon, CameraBelowTheHighestGroundMeetsTheSlopeAhead) {
    const double cell = 0.0001;
    const ModelFile file("valley", "EPSG:4326", {kLongitude - 100 * cell, cell, 0.0, kLatitude + 100 * cell, 0.0, -cell},
                         200, 200, [](int column, int) { return 500.0 + 2.0 * std::abs(column - 100); });
    const auto terrain = TerrainModel::load(file.path(), VerticalDatum::kMeanSeaLevel);
    const Eigen::Vector3d camera(kLatitude, kLongitude, 560.0);
    const EarthRay ray = rayFrom(camera, lookingAt(-2.0, 90.0));
    const TerrainIntersection hit = terrain->intersectEarthCentred(ray, 450.0);
    ASSERT_EQ(hit.outcome, RayOutcome::kGround);
    EXPECT_EQ(hit.surface, GroundSurface::kModel);
    Eigen::Vector3d truth;
    ASSERT_TRUE(sampledCrossing(*terrain, ray, 0.0, 2000.0, 0.5, truth));
    EXPECT_LT((ecefOf(hit.position) - truth).norm(), 0.01);
}

// A camera off the model and below all its heights, looking at it level,
// meets its side at the model's edge.
TEST(TerrainEarthCentredHorizon, CameraBesideTheModelAndBelowItMeetsItsSide) {
    const double cell = 0.0001;
    const double west = kLongitude + 0.02;  // about 1.5 km east of the camera
    const ModelFile file("side", "EPSG:4326", {west, cell, 0.0, kLatitude + 50 * cell, 0.0, -cell}, 100, 100,
                         [](int, int) { return 600.0; });
    const auto terrain = TerrainModel::load(file.path(), VerticalDatum::kMeanSeaLevel);
    const Eigen::Vector3d camera(kLatitude, kLongitude, 560.0);
    for (const double depression : {0.0, -0.5, 0.3}) {
        SCOPED_TRACE(depression);
        const TerrainIntersection hit = terrain->intersectEarthCentred(rayFrom(camera, lookingAt(depression, 90.0)));
        ASSERT_EQ(hit.outcome, RayOutcome::kGround);
        EXPECT_EQ(hit.surface, GroundSurface::kModel);
        EXPECT_NEAR(hit.position.y(), west, 1e-7);
        EXPECT_LT(hit.position.z(), 600.0);
    }
}

// ---------------------------------------------------------------------------
// The camera on the curved Earth with a model: pixel to ground and the
// engine's projection of the point found agree, at long range and a narrow
// view.

GeoCamera zoomedCamera(const std::shared_ptr<const TerrainModel>& terrain, double fieldOfView,
                       const Eigen::Vector3d& aim, double altitude, double groundHeight) {
    GeoCamera camera;
    camera.setImageWidth(1920);
    camera.setImageHeight(1080);
    camera.setSensorWidth(0.036);
    camera.setSensorHeight(0.024);
    camera.setAngleOfView(fieldOfView);
    camera.setEarthModel(EarthModel::kEllipsoid);
    camera.setGround(std::make_shared<qvar::TerrainGround>(terrain));
    const Eigen::Vector3d origin = earthtruth::toEcef(kLatitude, kLongitude, altitude);
    const Eigen::Vector3d local = earthtruth::nedAxes(kLatitude, kLongitude) * (ecefOf(aim) - origin);
    qvar::GeoInfo geo{};
    geo[qvar::kLatitude] = kLatitude;
    geo[qvar::kLongitude] = kLongitude;
    geo[qvar::kAltitude] = altitude;
    geo[qvar::kGroundHeight] = groundHeight;
    geo[qvar::kYaw] = std::atan2(local.y(), local.x());
    geo[qvar::kGimbalPitch] = -std::atan2(local.z(), local.head<2>().norm());
    geo[qvar::kFieldOfView] = fieldOfView * kDegToRad;
    camera.update(geo);
    return camera;
}

TEST(TerrainEarthCentredCamera, PixelToGroundAndProjectionRoundTripAtLongRange) {
    // Gentle hills about 3.2 km square, 10.7 km to the north-east of the
    // camera, in UTM; the camera 1,500 m above them.
    const UtmZone32 zone;
    const auto& toUtm = zone.toUtm;
    const Eigen::Vector2d aim(kLatitude + 10700.0 * std::cos(0.7) / 111200.0,
                              kLongitude + 10700.0 * std::sin(0.7) / (111200.0 * std::cos(kLatitude * kDegToRad)));
    double x = aim.y();
    double y = aim.x();
    ASSERT_TRUE(toUtm->Transform(1, &x, &y));
    const double cell = 5.0;
    const int size = 640;
    const ModelFile file("hills", "EPSG:32632",
                         {x - 0.5 * size * cell, cell, 0.0, y + 0.5 * size * cell, 0.0, -cell}, size, size,
                         [&](int column, int row) {
                             return 700.0 + 8.0 * std::sin(column * cell / 97.0) * std::cos(row * cell / 131.0);
                         });
    const auto terrain = TerrainModel::load(file.path(), VerticalDatum::kMeanSeaLevel);
    const double aimHeight = terrain->heightAt(aim.x(), aim.y());
    ASSERT_FALSE(std::isnan(aimHeight));
    const double altitude = 700.0 + 1500.0;
    GeoCamera camera =
        zoomedCamera(terrain, 3.0, Eigen::Vector3d(aim.x(), aim.y(), aimHeight), altitude, 600.0);
    const Eigen::Matrix3d calibration =
        qvar::spatial::imageCalibration(camera.referencePoints(), camera.imageWidth(), camera.imageHeight());
    const Eigen::Matrix3d inverse = qvar::spatial::inverseCalibration(calibration);
    const Eigen::Vector3d origin = earthtruth::toEcef(kLatitude, kLongitude, altitude);
    const Eigen::Matrix3d axes = earthtruth::nedAxes(kLatitude, kLongitude);
    const qvar::GroundRays rays(camera, terrain.get());
    for (const double u : {192.0, 576.0, 960.0, 1344.0, 1728.0}) {
        for (const double v : {108.0, 324.0, 540.0, 756.0, 972.0}) {
            SCOPED_TRACE(testing::Message() << "pixel " << u << ", " << v);
            Points3 ray(3, 1);
            ray.col(0) = qvar::spatial::pixelToCameraRay(calibration, camera.focalLength(), u, v);
            const Points3 ground = camera.imageToGround(ray);
            ASSERT_TRUE(ground.allFinite());
            const Eigen::Vector3d point = ground.col(0);
            // On the model, at long range.
            EXPECT_NEAR(point.z(), terrain->heightAt(point.x(), point.y()), 0.01);
            const Eigen::Vector3d ecef = ecefOf(point);
            EXPECT_GT((ecef - origin).norm(), u == 960.0 && v == 540.0 ? 10600.0 : 9500.0);
            // The engine's projection of the point comes back to the pixel.
            const Points3 image = camera.groundToImageUnclipped(ground);
            const Eigen::Vector2d back =
                qvar::spatial::imagePlaneToPixelCoordinates(inverse, image(0, 0), image(1, 0));
            EXPECT_LT((back - Eigen::Vector2d(u, v)).cwiseAbs().maxCoeff(), 0.05) << back.transpose();
            // And the true pinhole pixel of the point is the pixel too.
            const Eigen::Vector3d c = camera.cameraToNed().transpose() * (axes * (ecef - origin));
            const double f = camera.focalLength();
            const Eigen::Vector2d truth =
                qvar::spatial::imagePlaneToPixelCoordinates(inverse, -f * c.x() / c.z(), -f * c.y() / c.z());
            EXPECT_LT((truth - Eigen::Vector2d(u, v)).cwiseAbs().maxCoeff(), 0.05) << truth.transpose();
            // The footprint's rays find the same point.
            const qvar::GroundHit hit = rays.locate(ray.col(0));
            ASSERT_EQ(hit.outcome, RayOutcome::kGround);
            EXPECT_EQ(hit.surface, GroundSurface::kModel);
            EXPECT_EQ(hit.position, point);
        }
    }
}

// In the flat local frame the camera's model rays stay the flat walk's.
TEST(TerrainEarthCentredCamera, FlatFrameKeepsTheFlatWalk) {
    const ConstantModel small(600.0, 0.0045, 0.0066, 0.0003);
    GeoCamera camera;
    camera.setImageWidth(1920);
    camera.setImageHeight(1080);
    camera.setSensorWidth(0.036);
    camera.setSensorHeight(0.024);
    camera.setAngleOfView(60.0);
    qvar::GeoInfo geo{};
    geo[qvar::kLatitude] = kLatitude;
    geo[qvar::kLongitude] = kLongitude;
    geo[qvar::kAltitude] = 1600.0;
    geo[qvar::kGroundHeight] = 500.0;
    geo[qvar::kGimbalPitch] = -70.0 * kDegToRad;
    geo[qvar::kFieldOfView] = 60.0 * kDegToRad;
    camera.update(geo);
    const qvar::GroundRays rays(camera, small.terrain.get());
    const Eigen::Vector3d cameraRay(0.01, 0.02, -1.0);
    const qvar::GroundHit hit = rays.locate(cameraRay);
    const TerrainIntersection flat =
        small.terrain->intersect(camera.position(), camera.cameraToNed() * cameraRay, 550.0);
    ASSERT_EQ(hit.outcome, RayOutcome::kGround);
    EXPECT_EQ(hit.position, flat.position);
    camera.setEarthModel(EarthModel::kEllipsoid);
    const qvar::GroundHit curved = rays.locate(cameraRay);
    ASSERT_EQ(curved.outcome, RayOutcome::kGround);
    EXPECT_EQ(curved.position, small.terrain->intersectEarthCentred(camera.earthRayOf(cameraRay), 550.0).position);
}

}  // namespace
