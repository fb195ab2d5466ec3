// The first crossing of a ray with an elevation model, against a solver that
// shares none of the model's walk: the ray sampled densely, each sample
// interval inside one patch of the bilinear surface fitted by the quadratic
// through three of the model's own heights (heightAt), intervals across a
// patch edge split at the edge by bisection.
#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <cpl_vsi.h>
#include <ogr_spatialref.h>

#include "input/TerrainModel.h"
#include "motion/GeoCamera.h"
#include "spatial/ImageCalibration.h"
#include "spatial/Geodesy.h"
#include "spatial/GroundModel.h"
#include "spatial/TerrainTestSupport.h"

namespace {

using qvar::GroundSurface;
using qvar::RayOutcome;
using qvar::TerrainModel;
using qvar::VerticalDatum;
using qvar::spatial::Ellipsoid;
using qvar::spatial::NedOrigin;
using terraintest::ModelFile;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kDegToRad = 0.017453292519943295;
constexpr double kLatitude = 47.2685;
constexpr double kLongitude = 11.3935;

// A model written cell by cell in `srs` (square cells of `cell` map units,
// `columns` x `rows`, its north-west corner at map (west, north)), with the
// test's own mapping from WGS 84 to its pixel coordinates.
struct GridModel {
    GridModel(const std::string& srs, double west, double north, double cell, int columns, int rows,
              const std::function<double(int, int)>& height, VerticalDatum datum = VerticalDatum::kMeanSeaLevel)
        : west(west), north(north), cell(cell), columns(columns), rows(rows),
          file("grid", srs, {west, cell, 0.0, north, 0.0, -cell}, columns, rows, height) {
        if (srs != "EPSG:4326") {
            OGRSpatialReference wgs84;
            wgs84.SetWellKnownGeogCS("WGS84");
            wgs84.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
            OGRSpatialReference model;
            model.SetFromUserInput(srs.c_str());
            model.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
            toModel.reset(OGRCreateCoordinateTransformation(&wgs84, &model));
            fromModel.reset(OGRCreateCoordinateTransformation(&model, &wgs84));
        }
        terrain = TerrainModel::load(file.path(), datum);
    }

    Eigen::Vector2d pixelOf(double latitude, double longitude) const {
        double x = longitude;
        double y = latitude;
        if (toModel) {
            toModel->Transform(1, &x, &y);
        }
        return Eigen::Vector2d((x - west) / cell, (north - y) / cell);
    }

    // WGS 84 (latitude, longitude) of pixel coordinates.
    Eigen::Vector2d geographicOf(double column, double row) const {
        double x = west + column * cell;
        double y = north - row * cell;
        if (fromModel) {
            fromModel->Transform(1, &x, &y);
        }
        return Eigen::Vector2d(y, x);
    }

    double west;
    double north;
    double cell;
    int columns;
    int rows;
    ModelFile file;
    std::unique_ptr<OGRCoordinateTransformation> toModel;
    std::unique_ptr<OGRCoordinateTransformation> fromModel;
    std::shared_ptr<const TerrainModel> terrain;
};

// The map coordinates (x, y) of a WGS 84 position in `srs`.
Eigen::Vector2d mapOf(const std::string& srs, double latitude, double longitude) {
    OGRSpatialReference wgs84;
    wgs84.SetWellKnownGeogCS("WGS84");
    wgs84.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    OGRSpatialReference model;
    model.SetFromUserInput(srs.c_str());
    model.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    std::unique_ptr<OGRCoordinateTransformation> transform(OGRCreateCoordinateTransformation(&wgs84, &model));
    double x = longitude;
    double y = latitude;
    transform->Transform(1, &x, &y);
    return Eigen::Vector2d(x, y);
}

// The patch of the bilinear surface a pixel position lies on (cell centres at
// half-integers); a distinct value outside the raster.
long patchOf(const GridModel& model, const Eigen::Vector2d& pixel) {
    if (!(pixel.x() >= 0.0 && pixel.x() <= model.columns && pixel.y() >= 0.0 && pixel.y() <= model.rows)) {
        return -1000000000L;
    }
    const long column = static_cast<long>(std::floor(pixel.x() - 0.5));
    const long row = static_cast<long>(std::floor(pixel.y() - 0.5));
    return (row + 2) * (model.columns + 4) + column + 2;
}

// The independent solver: the distance (metres along the unit direction) of
// the first crossing of the ray with the model's surface between `from` (where
// the ray is still above every height) and `reach`, or not-a-number.
double truthCrossing(const GridModel& model, const Eigen::Vector3d& camera, const Eigen::Vector3d& direction,
                     double from, double reach) {
    const NedOrigin origin = qvar::spatial::nedOrigin(camera, Ellipsoid{});
    auto pointAt = [&](double t) {
        return qvar::spatial::nedToGeodetic(origin, t * direction.x(), t * direction.y(), t * direction.z());
    };
    auto clearance = [&](double t) {
        const Eigen::Vector3d point = pointAt(t);
        return point.z() - model.terrain->heightAt(point.x(), point.y());
    };
    auto patchAt = [&](double t) {
        const Eigen::Vector3d point = pointAt(t);
        return patchOf(model, model.pixelOf(point.x(), point.y()));
    };
    // First root in [a, b], an interval within one patch: the quadratic
    // through the clearance at both ends and the middle.
    auto rootInPatch = [&](double a, double b) {
        const double fa = clearance(a);
        const double fm = clearance(0.5 * (a + b));
        const double fb = clearance(b);
        if (std::isnan(fa) || std::isnan(fm) || std::isnan(fb)) {
            return kNaN;  // a gap in the surface
        }
        if (fa <= 0.0) {
            return a;
        }
        // f(s) = fa + p s + q s^2 for s in [0, 1].
        const double q = 2.0 * (fb - 2.0 * fm + fa);
        const double p = fb - fa - q;
        double best = kNaN;
        if (std::fabs(q) < 1e-12) {
            if (p < 0.0 && -fa / p <= 1.0) best = -fa / p;
        } else {
            const double discriminant = p * p - 4.0 * q * fa;
            if (discriminant >= 0.0) {
                for (double s : {(-p - std::sqrt(discriminant)) / (2.0 * q), (-p + std::sqrt(discriminant)) / (2.0 * q)}) {
                    if (s >= 0.0 && s <= 1.0 && !(s >= best)) best = s;
                }
            }
        }
        if (std::isnan(best) && fb <= 0.0) best = 1.0;
        return std::isnan(best) ? kNaN : a + best * (b - a);
    };
    std::function<double(double, double, int)> rootIn = [&](double a, double b, int depth) {
        const long pa = patchAt(a);
        const long pb = patchAt(b);
        if (pa == pb && patchAt(0.5 * (a + b)) == pa) {
            return rootInPatch(a, b);
        }
        if (depth > 4) {
            return rootInPatch(a, b);
        }
        // Split at the first patch edge: bisection on where the patch of a ends.
        double low = a;
        double high = pb != pa ? b : 0.5 * (a + b);
        for (int i = 0; i < 60; ++i) {
            const double middle = 0.5 * (low + high);
            (patchAt(middle) == pa ? low : high) = middle;
        }
        const double first = rootIn(a, low, depth + 1);
        return std::isnan(first) ? rootIn(high, b, depth + 1) : first;
    };
    const double step = 0.1 * model.terrain->cellSize();
    for (double a = from; a < reach; a += step) {
        const double root = rootIn(a, std::min(a + step, reach), 0);
        if (!std::isnan(root)) {
            return root;
        }
    }
    return kNaN;
}

// ---------------------------------------------------------------- walls, buildings, cliffs and noise

struct SurfaceCase {
    const char* name;
    const char* srs;
    double cell;  // metres
    int cells;    // per side
    // Height of cell (column, row) for a model of `cells` cells, given a
    // seeded generator.
    std::function<double(int, int, int)> height;
    double lowestAim;   // heights (metres) the rays are aimed at, at the feature
    double highestAim;
    bool aimAtCentreColumn;  // aim at the wall or cliff running north-south through the centre
    double aimEastCells = 0.0;  // the aim's offset east of the centre (cells)
};

void PrintTo(const SurfaceCase& c, std::ostream* out) { *out << c.name; }

double noise(int column, int row, int seed) {
    std::mt19937 random(static_cast<unsigned>(seed * 1000003 + row * 7919 + column));
    return std::uniform_real_distribution<double>(0.0, 30.0)(random);
}

// Buildings: blocks of 4 to 12 cells with heights 5 to 30 m on 1 m cells.
double building(int column, int row, int) {
    const int blockColumn = column / 16;
    const int blockRow = row / 16;
    std::mt19937 random(static_cast<unsigned>(blockRow * 131 + blockColumn));
    std::uniform_int_distribution<int> size(4, 12);
    const int width = size(random);
    const int depth = size(random);
    const double height = std::uniform_real_distribution<double>(5.0, 30.0)(random);
    return column % 16 < width && row % 16 < depth ? 400.0 + height : 400.0;
}

class TerrainCrossing : public ::testing::TestWithParam<SurfaceCase> {};

// 250 rays from cameras 150 to 400 m away and 30 to 300 m up, aimed at the
// feature: every ray meets the model where the independent solver does, within
// 1 cm, and no ray misses that the solver sees hit (or the reverse).
TEST_P(TerrainCrossing, EveryRayMeetsTheExactFirstCrossingWithinOneCentimetre) {
    const SurfaceCase& surface = GetParam();
    const bool geographic = std::string(surface.srs) == "EPSG:4326";
    const Eigen::Vector2d centre = geographic ? Eigen::Vector2d(kLongitude, kLatitude)
                                              : mapOf(surface.srs, kLatitude, kLongitude);
    // Cells of `cell` metres: in degrees of latitude for a geographic model
    // (its cells are then narrower east-west than north-south).
    const double cell = geographic ? surface.cell / 111132.0 : surface.cell;
    const int cells = surface.cells;
    GridModel model(surface.srs, centre.x() - 0.5 * cells * cell, centre.y() + 0.5 * cells * cell, cell, cells,
                    cells, [&](int column, int row) { return surface.height(column, row, cells); });
    const NedOrigin middle = qvar::spatial::nedOrigin(Eigen::Vector3d(kLatitude, kLongitude, 0.0), Ellipsoid{});
    const double halfWidth = 0.5 * cells * surface.cell;

    std::mt19937 random(22);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    int hits = 0;
    int disagreements = 0;
    double worst = 0.0;
    for (int ray = 0; ray < 250; ++ray) {
        // The aim: on the wall's or cliff's column, anywhere in the middle
        // half of the model otherwise.
        const double aimRow = cells * (0.25 + 0.5 * unit(random));
        const double aimColumn =
            surface.aimAtCentreColumn ? 0.5 * cells + surface.aimEastCells : cells * (0.25 + 0.5 * unit(random));
        const Eigen::Vector2d aim = model.geographicOf(aimColumn, aimRow);
        const Eigen::Vector3d aimOffset = qvar::spatial::geodeticToNed(middle, aim.x(), aim.y(), 0.0);
        const double aimNorth = aimOffset.x();
        const double aimEast = aimOffset.y();
        const double aimHeight = surface.lowestAim + (surface.highestAim - surface.lowestAim) * unit(random);
        const double distance = std::min(150.0 + 250.0 * unit(random), 0.9 * halfWidth);
        const double bearing = surface.aimAtCentreColumn ? (unit(random) - 0.5) * 2.0
                                                         : 6.283185307179586 * unit(random);
        const double rise = 30.0 + 270.0 * unit(random);
        // From the west for a wall or cliff (its low side).
        const double fromNorth = aimNorth - distance * std::sin(bearing);
        const double fromEast = aimEast - distance * std::cos(bearing) * (surface.aimAtCentreColumn ? 1.0 : -1.0);
        const Eigen::Vector3d below = qvar::spatial::nedToGeodetic(middle, fromNorth, fromEast, 0.0);
        const double ground = model.terrain->heightAt(below.x(), below.y());
        const Eigen::Vector3d camera(below.x(), below.y(),
                                     (std::isnan(ground) ? aimHeight : std::max(ground, aimHeight)) + rise);
        const NedOrigin origin = qvar::spatial::nedOrigin(camera, Ellipsoid{});
        Eigen::Vector3d direction = qvar::spatial::geodeticToNed(origin, aim.x(), aim.y(), aimHeight);
        direction.normalize();

        const double from = std::max(0.0, (camera.z() - model.terrain->highestHeight() - 1.0) / direction.z());
        const double reach = (camera.z() - model.terrain->lowestHeight() + 1.0) / direction.z();
        const double truth = truthCrossing(model, camera, direction, from, reach);
        const auto hit = model.terrain->intersect(camera, direction * 7.0);  // any length
        if (std::isnan(truth)) {
            if (hit.outcome == RayOutcome::kGround) {
                ++disagreements;
                ADD_FAILURE() << "ray " << ray << " meets the model where the solver sees none";
            }
            continue;
        }
        ++hits;
        if (hit.outcome != RayOutcome::kGround) {
            ++disagreements;
            ADD_FAILURE() << "ray " << ray << " misses, the solver meets the model " << truth << " m along it";
            continue;
        }
        EXPECT_EQ(hit.surface, GroundSurface::kModel);
        const Eigen::Vector3d expected =
            qvar::spatial::nedToGeodetic(origin, truth * direction.x(), truth * direction.y(), truth * direction.z());
        const double error =
            (qvar::spatial::geodeticToNed(origin, hit.position.x(), hit.position.y(), hit.position.z()) -
             qvar::spatial::geodeticToNed(origin, expected.x(), expected.y(), expected.z()))
                .norm();
        worst = std::max(worst, error);
        EXPECT_LT(error, 0.01) << "ray " << ray << " at " << truth << " m";
    }
    EXPECT_EQ(disagreements, 0);
    // The aims make most rays meet the feature.
    EXPECT_GT(hits, 100);
    RecordProperty("worstErrorMetres", std::to_string(worst));
}

// A one-cell wall 20 m high on flat ground (the rays pass within 5 m of its
// top), a 1 m building model, a 50 m cliff on 5 m and 0.5 m cells, random
// heights on cells in degrees and in UTM metres.
INSTANTIATE_TEST_SUITE_P(
    Surfaces, TerrainCrossing,
    ::testing::Values(
        SurfaceCase{"OneCellWallInDegrees", "EPSG:4326", 5.0, 200,
                    [](int column, int, int cells) { return column == cells / 2 ? 520.0 : 500.0; }, 515.0, 525.0,
                    true, 0.5},
        SurfaceCase{"OneCellWallInUtm", "EPSG:32632", 5.0, 200,
                    [](int column, int, int cells) { return column == cells / 2 ? 520.0 : 500.0; }, 515.0, 525.0,
                    true, 0.5},
        SurfaceCase{"BuildingsOnMetreCells", "EPSG:32632", 1.0, 400, building, 400.0, 430.0, false},
        SurfaceCase{"CliffOnFiveMetreCells", "EPSG:32632", 5.0, 200,
                    [](int column, int, int cells) { return column >= cells / 2 ? 550.0 : 500.0; }, 500.0, 560.0,
                    true},
        SurfaceCase{"CliffOnHalfMetreCells", "EPSG:4326", 0.5, 1200,
                    [](int column, int, int cells) { return column >= cells / 2 ? 550.0 : 500.0; }, 500.0, 560.0,
                    true},
        SurfaceCase{"RandomHeightsInDegrees", "EPSG:4326", 3.0, 300,
                    [](int column, int row, int) { return 700.0 + noise(column, row, 1); }, 700.0, 730.0, false},
        SurfaceCase{"RandomHeightsInUtm", "EPSG:32632", 2.0, 300,
                    [](int column, int row, int) { return 700.0 + noise(column, row, 2); }, 700.0, 730.0, false}),
    [](const ::testing::TestParamInfo<SurfaceCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- holes and partial models

// The plane model's own point for a ray from `camera` along `direction`, the
// plane at `planeHeight`.
Eigen::Vector3d planePoint(const Eigen::Vector3d& camera, const Eigen::Vector3d& direction, double planeHeight) {
    const Eigen::Vector3d offset = qvar::spatial::GroundPlane::intersectAtDepth(direction, camera.z() - planeHeight);
    return qvar::spatial::nedToGeodetic(qvar::spatial::nedOrigin(camera, Ellipsoid{}), offset.x(), offset.y(),
                                        offset.z());
}

struct EdgeCase {
    const char* name;
    Eigen::Vector3d direction;  // north, east, down from the camera 1,000 m above the model
    GroundSurface surface;      // the surface the ray meets
};

void PrintTo(const EdgeCase& c, std::ostream* out) { *out << c.name; }

class TerrainEdges : public ::testing::TestWithParam<EdgeCase> {};

// A 2 x 2 km flat model at 500 m (10 m cells, UTM) with a 400 m hole whose
// south-west corner lies 300 m north and east of the camera; the plane at
// 450 m. Rays into the hole or past the model's edge meet the plane exactly
// where the plane model puts them; rays onto the model meet it at 500 m.
TEST_P(TerrainEdges, RaysOffTheModelMeetThePlaneWhereThePlaneModelDoes) {
    const EdgeCase& edge = GetParam();
    const Eigen::Vector2d centre = mapOf("EPSG:32632", kLatitude, kLongitude);
    GridModel model("EPSG:32632", centre.x() - 1000.0, centre.y() + 1000.0, 10.0, 200, 200, [](int column, int row) {
        const bool inHole = column >= 130 && column < 170 && row >= 30 && row < 70;
        return inHole ? kNaN : 500.0;
    });
    constexpr double kPlane = 450.0;
    const Eigen::Vector3d camera(kLatitude, kLongitude, 1500.0);
    const auto hit = model.terrain->intersect(camera, edge.direction, kPlane);
    ASSERT_EQ(hit.outcome, RayOutcome::kGround);
    EXPECT_EQ(hit.surface, edge.surface);
    const NedOrigin origin = qvar::spatial::nedOrigin(camera, Ellipsoid{});
    const Eigen::Vector3d met = qvar::spatial::geodeticToNed(origin, hit.position.x(), hit.position.y(), hit.position.z());
    const double height = edge.surface == GroundSurface::kPlane ? kPlane : 500.0;
    const Eigen::Vector3d expected = edge.direction * ((camera.z() - height) / edge.direction.z());
    EXPECT_LT((met - expected).norm(), 0.01) << met.transpose() << " instead of " << expected.transpose();
    EXPECT_LT((hit.offset - expected).norm(), 0.01);
    if (edge.surface == GroundSurface::kPlane) {
        const Eigen::Vector3d plane = planePoint(camera, edge.direction, kPlane);
        EXPECT_NEAR(hit.position.x(), plane.x(), 1e-12);
        EXPECT_NEAR(hit.position.y(), plane.y(), 1e-12);
        EXPECT_NEAR(hit.position.z(), plane.z(), 1e-9);
    }
    // Without a plane the ray says where it ended instead.
    const auto alone = model.terrain->intersect(camera, edge.direction);
    if (edge.surface == GroundSurface::kPlane) {
        EXPECT_NE(alone.outcome, RayOutcome::kGround);
        EXPECT_TRUE(alone.position.array().isNaN().all());
    } else {
        EXPECT_EQ(alone.outcome, RayOutcome::kGround);
        EXPECT_EQ(alone.position, hit.position);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rays, TerrainEdges,
    ::testing::Values(EdgeCase{"StraightDownOntoTheModel", {0.0, 0.0, 1.0}, GroundSurface::kModel},
                      EdgeCase{"IntoTheMiddleOfTheHole", {500.0, 500.0, 1050.0}, GroundSurface::kPlane},
                      // Over the hole's near edge and down through it.
                      EdgeCase{"AcrossTheHoleToTheModelBeyond", {350.0, 350.0, 500.0}, GroundSurface::kModel},
                      EdgeCase{"PastTheWestEdge", {0.0, -1200.0, 1050.0}, GroundSurface::kPlane},
                      EdgeCase{"PastTheNorthEastCorner", {1500.0, 1400.0, 1000.0}, GroundSurface::kPlane}),
    [](const ::testing::TestParamInfo<EdgeCase>& info) { return std::string(info.param.name); });

// A ray that passes hundreds of metres above a hole goes on to the ground
// beyond it.
TEST(TerrainEdges, HoleFarBelowTheRayDoesNotEndIt) {
    constexpr double kCell = 0.0001;  // degrees
    GridModel model("EPSG:4326", kLongitude - 300 * kCell, kLatitude + 300 * kCell, kCell, 600, 600,
                    [](int column, int row) {
                        const bool inHole = column >= 345 && column < 355 && row >= 295 && row < 305;
                        return inHole ? kNaN : 500.0 + 0.5 * (column - 300);  // rising to the east
                    });
    // East along the row of the hole, from 1,000 m up.
    const Eigen::Vector3d camera(kLatitude, kLongitude, 1500.0);
    const Eigen::Vector3d direction = Eigen::Vector3d(0.0, 1.0, 0.4).normalized();
    const NedOrigin origin = qvar::spatial::nedOrigin(camera, Ellipsoid{});
    bool overTheHole = false;
    for (double t = 0.0; t < 2000.0; t += 1.0) {
        const Eigen::Vector3d point = qvar::spatial::nedToGeodetic(origin, 0.0, t * direction.y(), t * direction.z());
        if (std::isnan(model.terrain->heightAt(point.x(), point.y()))) {
            overTheHole = true;
            EXPECT_GT(point.z() - 600.0, 400.0);  // far above the ground around the hole
        }
    }
    ASSERT_TRUE(overTheHole);
    const double from = std::max(0.0, (camera.z() - model.terrain->highestHeight() - 1.0) / direction.z());
    const double reach = (camera.z() - model.terrain->lowestHeight() + 1.0) / direction.z();
    const double truth = truthCrossing(model, camera, direction, from, reach);
    ASSERT_FALSE(std::isnan(truth));
    const auto hit = model.terrain->intersect(camera, direction);
    ASSERT_EQ(hit.outcome, RayOutcome::kGround);
    EXPECT_EQ(hit.surface, GroundSurface::kModel);
    EXPECT_LT((hit.offset - truth * direction).norm(), 0.01);
}

// ---------------------------------------------------------------- the antimeridian

struct SeamCase {
    const char* name;
    const char* srs;
    double west;         // map x of the raster's west edge
    double cell;         // map units
    double unitsPerDegree;  // map x per degree of longitude
};

void PrintTo(const SeamCase& c, std::ostream* out) { *out << c.name; }

class TerrainAcrossTheAntimeridian : public ::testing::TestWithParam<SeamCase> {};

// A model from 179.5 to 180.5 degrees east (or the Mercator metres past the
// seam) whose height rises 1 m per 0.001 degree to the east, linear in the
// map coordinates, so bilinear sampling is exact: points on both sides of the
// seam have their heights, and rays from both sides meet the surface within
// 1 cm of the exact crossing.
TEST_P(TerrainAcrossTheAntimeridian, PointsAndRaysOnBothSidesMeetTheModel) {
    const SeamCase& seam = GetParam();
    constexpr double kSeamLatitude = -16.5;
    // A band of 0.1 degrees of latitude around the cameras.
    const bool geographic = std::string(seam.srs) == "EPSG:4326";
    const double north = geographic ? kSeamLatitude + 0.05 : mapOf(seam.srs, kSeamLatitude + 0.05, 0.0).y();
    const double south = geographic ? kSeamLatitude - 0.05 : mapOf(seam.srs, kSeamLatitude - 0.05, 0.0).y();
    const int columns = static_cast<int>(std::lround(1.0 * seam.unitsPerDegree / seam.cell));
    const int rows = static_cast<int>(std::ceil((north - south) / seam.cell));
    auto heightOfEast = [](double eastOfSeamDegrees) { return 300.0 + 1000.0 * eastOfSeamDegrees; };
    GridModel model(seam.srs, seam.west, north, seam.cell, columns, rows, [&](int column, int) {
        const double x = seam.west + (column + 0.5) * seam.cell;
        return heightOfEast(x / seam.unitsPerDegree - 180.0);
    });
    // Heights at longitudes given either way round.
    for (double longitude : {179.7, 179.99, -179.99, -179.7, 180.2}) {
        const double east = longitude < 0.0 ? longitude + 180.0 : longitude - 180.0;
        EXPECT_NEAR(model.terrain->heightAt(kSeamLatitude, longitude), heightOfEast(east), 1e-3) << longitude;
    }
    // Rays from cameras on both sides, across the seam and not.
    int rays = 0;
    for (double cameraLongitude : {179.8, 179.995, -179.995, -179.8}) {
        for (const Eigen::Vector3d& direction :
             {Eigen::Vector3d(0.0, 0.0, 1.0), Eigen::Vector3d(0.0, 1.0, 1.0), Eigen::Vector3d(0.0, -1.0, 1.0),
              Eigen::Vector3d(0.3, 0.8, 0.6), Eigen::Vector3d(-0.2, -0.9, 0.5)}) {
            const double cameraEast = cameraLongitude < 0.0 ? cameraLongitude + 180.0 : cameraLongitude - 180.0;
            const Eigen::Vector3d camera(kSeamLatitude, cameraLongitude, heightOfEast(cameraEast) + 900.0);
            const NedOrigin origin = qvar::spatial::nedOrigin(camera, Ellipsoid{});
            const Eigen::Vector3d unit = direction.normalized();
            // The exact crossing, by the secant method on the analytic surface.
            auto clearance = [&](double t) {
                const Eigen::Vector3d point = qvar::spatial::nedToGeodetic(origin, t * unit.x(), t * unit.y(), t * unit.z());
                // Degrees east of the seam; Mercator x is linear in the
                // longitude as well.
                const double east = point.y() < 0.0 ? point.y() + 180.0 : point.y() - 180.0;
                return point.z() - heightOfEast(east);
            };
            double t0 = 0.0;
            double t1 = 900.0 / unit.z();
            double c0 = clearance(t0);
            double c1 = clearance(t1);
            for (int i = 0; i < 60 && std::fabs(c1) > 1e-10; ++i) {
                const double t2 = t1 - c1 * (t1 - t0) / (c1 - c0);
                t0 = t1;
                c0 = c1;
                t1 = t2;
                c1 = clearance(t1);
            }
            const auto hit = model.terrain->intersect(camera, direction);
            ASSERT_EQ(hit.outcome, RayOutcome::kGround) << cameraLongitude << " " << direction.transpose();
            EXPECT_LT((hit.offset - t1 * unit).norm(), 0.01) << cameraLongitude << " " << direction.transpose();
            ++rays;
        }
    }
    EXPECT_EQ(rays, 20);
}

INSTANTIATE_TEST_SUITE_P(
    Models, TerrainAcrossTheAntimeridian,
    ::testing::Values(SeamCase{"Wgs84Degrees", "EPSG:4326", 179.5, 0.0005, 1.0},
                      SeamCase{"WebMercator", "EPSG:3857", 20037508.342789244 * (179.5 / 180.0), 50.0,
                               20037508.342789244 / 180.0}),
    [](const ::testing::TestParamInfo<SeamCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- the camera below the ground

struct BelowCase {
    const char* name;
    double northOfCentre;  // metres: 0 over the model, 3,000 beyond its edge
    double altitude;       // metres
    bool below;
};

void PrintTo(const BelowCase& c, std::ostream* out) { *out << c.name; }

class TerrainCameraBelowGround : public ::testing::TestWithParam<BelowCase> {};

// A camera under the model (or, beyond its edge, under the plane) meets no
// ground in any direction: its own outcome, no position.
TEST_P(TerrainCameraBelowGround, EveryRayHasItsOwnOutcome) {
    const BelowCase& below = GetParam();
    const Eigen::Vector2d centre = mapOf("EPSG:32632", kLatitude, kLongitude);
    GridModel model("EPSG:32632", centre.x() - 1000.0, centre.y() + 1000.0, 10.0, 200, 200,
                    [](int column, int) { return 600.0 + column; });  // 700 m at the centre
    constexpr double kPlane = 450.0;
    const Eigen::Vector3d camera =
        qvar::spatial::nedToGeodetic(qvar::spatial::nedOrigin(Eigen::Vector3d(kLatitude, kLongitude, below.altitude),
                                                              Ellipsoid{}),
                                     below.northOfCentre, 0.0, 0.0);
    EXPECT_EQ(model.terrain->cameraBelowGround(camera, kPlane), below.below);
    for (const Eigen::Vector3d& direction :
         {Eigen::Vector3d(0, 0, 1), Eigen::Vector3d(1, 0, 0), Eigen::Vector3d(0, 1, -1), Eigen::Vector3d(0.2, 0.1, 1)}) {
        const auto hit = model.terrain->intersect(camera, direction, kPlane);
        if (below.below) {
            EXPECT_EQ(hit.outcome, RayOutcome::kCameraBelowGround) << direction.transpose();
            EXPECT_TRUE(hit.position.array().isNaN().all());
            EXPECT_TRUE(hit.offset.array().isNaN().all());
        } else {
            EXPECT_NE(hit.outcome, RayOutcome::kCameraBelowGround) << direction.transpose();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cameras, TerrainCameraBelowGround,
                         ::testing::Values(BelowCase{"UnderTheModel", 0.0, 650.0, true},
                                           BelowCase{"AboveTheModel", 0.0, 750.0, false},
                                           BelowCase{"UnderThePlaneBeyondTheModel", 3000.0, 400.0, true},
                                           BelowCase{"AboveThePlaneBeyondTheModel", 3000.0, 500.0, false}),
                         [](const ::testing::TestParamInfo<BelowCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- the geoid over an ellipsoidal model

// A model at 0 m above the ellipsoid over 60 to 100 degrees east and 10 south
// to 30 north holds the geoid's deepest low inside it: its heights above mean
// sea level reach about 107 m there, and rays meet that ground within 1 cm.
TEST(TerrainGeoidRange, EllipsoidalModelWithTheGeoidLowInsideMeetsItsGround) {
    GridModel model("EPSG:4326", 60.0, 30.0, 0.25, 160, 160, [](int, int) { return 0.0; }, VerticalDatum::kEllipsoid);
    double highestInside = -1e9;
    double lowestInside = 1e9;
    for (double latitude = -9.9; latitude < 30.0; latitude += 0.2) {
        for (double longitude = 60.1; longitude < 100.0; longitude += 0.2) {
            const double height = model.terrain->heightAt(latitude, longitude);
            highestInside = std::max(highestInside, height);
            lowestInside = std::min(lowestInside, height);
        }
    }
    EXPECT_GT(highestInside, 100.0);
    EXPECT_GE(model.terrain->highestHeight(), highestInside);
    EXPECT_LE(model.terrain->lowestHeight(), lowestInside);

    std::mt19937 random(2);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int ray = 0; ray < 40; ++ray) {
        const Eigen::Vector3d camera(-5.0 + 30.0 * unit(random), 65.0 + 30.0 * unit(random), 900.0 + 400.0 * unit(random));
        const double offNadir = 40.0 * kDegToRad * unit(random);
        const double azimuth = 6.283185307179586 * unit(random);
        const Eigen::Vector3d direction(std::sin(offNadir) * std::cos(azimuth), std::sin(offNadir) * std::sin(azimuth),
                                        std::cos(offNadir));
        const double from = std::max(0.0, (camera.z() - model.terrain->highestHeight() - 1.0) / direction.z());
        const double reach = (camera.z() - model.terrain->lowestHeight() + 1.0) / direction.z();
        const double truth = truthCrossing(model, camera, direction, from, reach);
        ASSERT_FALSE(std::isnan(truth));
        const auto hit = model.terrain->intersect(camera, direction);
        ASSERT_EQ(hit.outcome, RayOutcome::kGround) << "ray " << ray;
        EXPECT_LT((hit.offset - truth * direction).norm(), 0.01) << "ray " << ray;
        EXPECT_NEAR(hit.position.z(), model.terrain->heightAt(hit.position.x(), hit.position.y()), 0.01);
    }
}

// ---------------------------------------------------------------- one model per file

TEST(TerrainSharing, UsersOfTheSameFileAndDatumShareOneModel) {
    ModelFile file("shared", "EPSG:4326", {11.3, 0.001, 0.0, 47.3, 0.0, -0.001}, 50, 50,
                   [](int column, int) { return 500.0 + column; });
    auto first = TerrainModel::load(file.path(), VerticalDatum::kMeanSeaLevel);
    auto second = TerrainModel::load(file.path(), VerticalDatum::kMeanSeaLevel);
    const auto ellipsoidal = TerrainModel::load(file.path(), VerticalDatum::kEllipsoid);
    EXPECT_EQ(first, second);
    EXPECT_NE(first, ellipsoidal);
    EXPECT_NEAR(first->heightAt(47.28, 11.32) - ellipsoidal->heightAt(47.28, 11.32), 48.0, 1.0);
    // The models are released with their last users.
    std::weak_ptr<const TerrainModel> watched = first;
    {
        const auto held = first;
        first.reset();
        second.reset();
        EXPECT_FALSE(watched.expired());
    }
    EXPECT_TRUE(watched.expired());
}

// ---------------------------------------------------------------- a cache smaller than the model

// A model read through a cache of four tiles (of 9) gives every height and
// every ray exactly as the model held whole, from several threads at once.
TEST(TerrainTiles, SmallCacheGivesTheWholeModelsResults) {
    const Eigen::Vector2d centre = mapOf("EPSG:32632", kLatitude, kLongitude);
    ModelFile file("tiles", "EPSG:32632", {centre.x() - 3000.0, 10.0, 0.0, centre.y() + 3000.0, 0.0, -10.0}, 600, 600,
                   [](int column, int row) {
                       return (column * 7 + row * 13) % 101 == 0 ? kNaN : 500.0 + noise(column, row, 5);
                   });
    const auto whole = TerrainModel::loadUnshared(file.path(), VerticalDatum::kMeanSeaLevel, TerrainModel::kCacheBytes);
    const auto cached = TerrainModel::loadUnshared(file.path(), VerticalDatum::kMeanSeaLevel, 1);
    EXPECT_NE(whole, cached);
    EXPECT_EQ(whole->lowestHeight(), cached->lowestHeight());
    EXPECT_EQ(whole->highestHeight(), cached->highestHeight());
    const NedOrigin middle = qvar::spatial::nedOrigin(Eigen::Vector3d(kLatitude, kLongitude, 0.0), Ellipsoid{});
    std::vector<Eigen::Vector3d> cameras;
    std::vector<Eigen::Vector3d> directions;
    std::mt19937 random(9);
    std::uniform_real_distribution<double> across(-2900.0, 2900.0);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    for (int k = 0; k < 400; ++k) {
        cameras.push_back(qvar::spatial::nedToGeodetic(middle, across(random), across(random), -900.0));
        directions.emplace_back(unit(random), unit(random), 1.0);
    }
    std::vector<std::thread> threads;
    std::vector<int> differences(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (std::size_t k = static_cast<std::size_t>(t); k < cameras.size(); k += 2) {
                const double a = whole->heightAt(cameras[k].x(), cameras[k].y());
                const double b = cached->heightAt(cameras[k].x(), cameras[k].y());
                const auto hitWhole = whole->intersect(cameras[k], directions[k], 450.0);
                const auto hitCached = cached->intersect(cameras[k], directions[k], 450.0);
                const bool same = (a == b || (std::isnan(a) && std::isnan(b))) && hitWhole.outcome == hitCached.outcome &&
                                  hitWhole.surface == hitCached.surface &&
                                  (hitWhole.position == hitCached.position ||
                                   (hitWhole.position.array().isNaN().all() && hitCached.position.array().isNaN().all()));
                differences[static_cast<std::size_t>(t)] += same ? 0 : 1;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < 4; ++t) {
        EXPECT_EQ(differences[static_cast<std::size_t>(t)], 0) << "thread " << t;
    }
}

// A model whose tiles could not even be counted in memory is refused with
// its name and size (the raster, a VRT without sources, is never read).
TEST(TerrainTiles, ModelTooLargeIsRefusedWithItsNameAndSize) {
    const std::string path = "/vsimem/terrain_test/huge.vrt";
    const std::string text =
        "<VRTDataset rasterXSize=\"2000000\" rasterYSize=\"2000000\"><SRS>EPSG:4326</SRS>"
        "<GeoTransform>0, 0.0001, 0, 80, 0, -0.0001</GeoTransform>"
        "<VRTRasterBand dataType=\"Float32\" band=\"1\"/></VRTDataset>";
    VSILFILE* file = VSIFOpenL(path.c_str(), "wb");
    VSIFWriteL(text.data(), 1, text.size(), file);
    VSIFCloseL(file);
    try {
        TerrainModel::load(path, VerticalDatum::kMeanSeaLevel);
        ADD_FAILURE() << "a 2000000 x 2000000 model was accepted";
    } catch (const std::invalid_argument& refusal) {
        const std::string message = refusal.what();
        EXPECT_NE(message.find(path), std::string::npos) << message;
        EXPECT_NE(message.find("2000000 x 2000000"), std::string::npos) << message;
        EXPECT_NE(message.find("too large"), std::string::npos) << message;
    }
    VSIUnlink(path.c_str());
}

// A camera under the model, given the model as its ground, locates no pixel.
TEST(TerrainCameraBelowGround, PixelsOfACameraUnderTheModelHaveNoGround) {
    GridModel model("EPSG:4326", kLongitude - 0.01, kLatitude + 0.01, 0.0002, 100, 100,
                    [](int, int) { return 1800.0; });
    qvar::motion::GeoCamera camera;
    camera.setSensorWidth(0.036);
    camera.setSensorHeight(0.02025);
    camera.setAngleOfView(60.0);
    const auto ground = std::make_shared<qvar::TerrainGround>(model.terrain);
    camera.setGround(ground);
    for (double altitude : {1500.0, 2100.0}) {
        const qvar::GeoInfo geo{0.0, 0.0, 0.0, kLatitude, kLongitude, altitude, 0.0, -1.2, 0.0, 1.0471975511965976,
                                100.0};
        camera.update(geo);
        const Eigen::Matrix3d calibration = qvar::spatial::imageCalibration(camera.referencePoints(), 1920, 1080);
        qvar::spatial::Points3 rays(3, 2);
        rays.col(0) = qvar::spatial::pixelToCameraRay(calibration, camera.focalLength(), 959.5, 539.5);
        rays.col(1) = qvar::spatial::pixelToCameraRay(calibration, camera.focalLength(), 100.0, 1000.0);
        const qvar::spatial::Points3 points = camera.imageToGround(rays);
        const bool below = altitude < 1800.0;
        EXPECT_EQ(ground->cameraBelowGround(camera.position(), 100.0), below);
        for (int k = 0; k < 2; ++k) {
            EXPECT_EQ(points.col(k).array().isNaN().all(), below) << altitude;
            if (!below) {
                EXPECT_NEAR(points(2, k), 1800.0, 1e-6);
            }
        }
    }
}

// With the plane beyond the model, a ray that never comes down meets nothing;
// without it, it leaves the model.
TEST(TerrainEdges, LevelRayOverTheModelNeverMeetsThePlane) {
    const Eigen::Vector2d centre = mapOf("EPSG:32632", kLatitude, kLongitude);
    GridModel model("EPSG:32632", centre.x() - 1000.0, centre.y() + 1000.0, 10.0, 200, 200,
                    [](int column, int) { return 500.0 + column; });
    // Below the model's top (699 m), above the ground under the camera.
    const Eigen::Vector3d camera(kLatitude, kLongitude, 650.0);
    EXPECT_EQ(model.terrain->intersect(camera, Eigen::Vector3d(1.0, 0.0, 0.0), 450.0).outcome,
              RayOutcome::kNeverDescends);
    EXPECT_EQ(model.terrain->intersect(camera, Eigen::Vector3d(1.0, 0.0, 0.0)).outcome, RayOutcome::kLeavesModel);
    // Level towards the rising ground: it meets the slope.
    const auto slope = model.terrain->intersect(camera, Eigen::Vector3d(0.0, 1.0, 0.0), 450.0);
    ASSERT_EQ(slope.outcome, RayOutcome::kGround);
    EXPECT_EQ(slope.surface, GroundSurface::kModel);
    EXPECT_NEAR(slope.position.z(), 650.0, 1e-9);
}

}  // namespace
