#pragma once

// An elevation model: ground heights from a raster, in any coordinate system,
// and where a camera ray first meets them.
//
// Heights go in and out above mean sea level (EGM96), the reference of the
// telemetry's altitudes and of the dataset's heights. A model whose cells
// hold heights above the WGS 84 ellipsoid is brought to mean sea level with
// the EGM96 geoid as it is sampled.
//
// Rays live in the local north/east/down frame around the camera of
// spatial/Geodesy.h, the frame in which the plane ground model meets them, so
// that a flat model at height h gives the plane model's point at h.

#include <array>
#include <cstddef>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <Eigen/Core>

#include "qv_ar_engine/RayOutcome.h"
#include "spatial/Geodesy.h"
#include "spatial/GroundModel.h"
#include "input/Geoid.h"

class OGRCoordinateTransformation;

namespace qvar {

/// What the cells of an elevation model measure from.
enum class VerticalDatum {
    kMeanSeaLevel,  ///< heights above mean sea level (EGM96)
    kEllipsoid,     ///< heights above the WGS 84 ellipsoid
};

/// Which ground a ray met: the model's cells, or the plane that stands in for
/// the ground beyond the model's edge and across its cells without height.
enum class GroundSurface {
    kModel,
    kPlane,
};

/// Where a ray met the ground.
struct TerrainIntersection {
    /// (latitude (degrees), longitude (degrees), height above mean sea level
    /// (metres)); not-a-number unless `outcome` is kGround.
    Eigen::Vector3d position;
    RayOutcome outcome;
    /// The point as a north/east/down offset (metres) from the camera; not a
    /// number unless `outcome` is kGround.
    Eigen::Vector3d offset = Eigen::Vector3d::Constant(std::numeric_limits<double>::quiet_NaN());
    /// The surface met; meaningful only when `outcome` is kGround.
    GroundSurface surface = GroundSurface::kModel;
};

class TerrainTiles;

/// A loaded elevation model. Immutable after loading except for the
/// coordinate transformation's internal state and the cache of the cells
/// read, which mutexes guard, so one model serves every thread.
///
/// The cells are read from the file in tiles as rays and lookups need them,
/// and at most kCacheBytes of tiles stay in memory: a model of any size costs
/// a bounded amount of memory. Every user in a process that names the same
/// file with the same datum shares one model, released with its last user.
class TerrainModel {
public:
    /// Memory (bytes) the cached tiles of one model may take; a model no
    /// larger than this is held whole after loading.
    static constexpr std::size_t kCacheBytes = std::size_t{160} << 20;

    /// Opens band 1 of any raster GDAL opens (GeoTIFF, VRT, ...). A raster
    /// without a coordinate system is taken as WGS 84 longitude/latitude.
    /// Cells equal to the band's no-data value, and non-finite cells, have no
    /// height. Throws std::invalid_argument ("ERROR <number>: <message>\n"
    /// from GDAL, or naming the file) when the raster cannot be read, has no
    /// georeferencing, its coordinate system cannot be reached from WGS 84,
    /// or it is too large to index (the message names the file and its size).
    /// Returns the model already loaded when another user in the process
    /// holds the same file (same canonical path) with the same datum.
    static std::shared_ptr<const TerrainModel> load(const std::string& path, VerticalDatum datum);

    /// As load, but a model of the caller's own, not shared, whose cache
    /// holds at most `cacheBytes` of tiles (at least four tiles).
    static std::shared_ptr<const TerrainModel> loadUnshared(const std::string& path, VerticalDatum datum,
                                                            std::size_t cacheBytes);

    ~TerrainModel();
    TerrainModel(const TerrainModel&) = delete;
    TerrainModel& operator=(const TerrainModel&) = delete;

    /// Ground height above mean sea level (metres) at latitude and longitude
    /// (degrees), interpolated bilinearly between cell centres (constant
    /// beyond the outermost centres); not-a-number outside the model or next
    /// to a cell without height.
    double heightAt(double latitude, double longitude) const;

    /// The first point where the ray from `camera` (latitude (degrees),
    /// longitude (degrees), altitude above mean sea level (metres)) along
    /// `directionNed` (north, east, down; any length but zero) meets the
    /// ground: the surface heightAt describes (bilinear between cell
    /// centres) and, where it has no height (beyond the model's edge, next to
    /// a cell without height), the horizontal plane at `planeHeight` (metres
    /// above mean sea level) when that is a number. The cells the ray crosses
    /// are walked in the model's own pixel coordinates, from where the ray
    /// comes down to the highest height to where it reaches the lowest; on
    /// each cell the ray's height above the bilinear patch is a quadratic in
    /// the distance along the ray, whose smallest root in the cell is the
    /// crossing. A ray that enters a part of the ground below its surface
    /// (the side of the model, the plane beyond a lower edge) meets it
    /// there. Outcomes other than kGround: the camera is below the ground
    /// (kCameraBelowGround, see cameraBelowGround), the ray never comes down
    /// to the ground's heights (kNeverDescends), or, without a plane, it
    /// leaves the model or never enters it (kLeavesModel) or ends in cells
    /// without height (kNoData).
    TerrainIntersection intersect(const Eigen::Vector3d& camera, const Eigen::Vector3d& directionNed,
                                  double planeHeight = std::numeric_limits<double>::quiet_NaN()) const;

    /// As intersect, on the curved Earth: the straight line of sight `ray`
    /// (the camera's position, its Earth-centred origin (metres) and the
    /// Earth-centred direction, any length but zero) followed to its first
    /// crossing with the same surface, where a point's height is its height
    /// over `ray.ellipsoid` (the camera's altitude and the model's heights
    /// above mean sea level taken as they are, as every other height on the
    /// curved Earth). Where the model has no height the ground is the surface
    /// `planeHeight` (metres) above the ellipsoid when that is a number. The
    /// cells are walked as intersect walks them, the ray's height along each
    /// piece of a cell taken with the curvature of its straight line, so that
    /// the patch's quadratic again gives the crossing. `offset` is the point's
    /// north/east/down offset (metres) along the camera's own axes. Outcomes
    /// as intersect's; kNeverDescends also for a ray above the true horizon
    /// of the ground's heights, or one that passes over them and rises again.
    TerrainIntersection intersectEarthCentred(const spatial::EarthRay& ray,
                                              double planeHeight = std::numeric_limits<double>::quiet_NaN()) const;

    /// Whether a camera at `camera` (latitude (degrees), longitude (degrees),
    /// altitude above mean sea level (metres)) lies below the ground: below
    /// the model's height there, or, where the model has none, below
    /// `planeHeight` (metres above mean sea level) when that is a number.
    bool cameraBelowGround(const Eigen::Vector3d& camera,
                           double planeHeight = std::numeric_limits<double>::quiet_NaN()) const;

    /// The smaller of the two cell dimensions at the model's centre (metres).
    double cellSize() const { return cellSize_; }
    /// Lowest and highest ground heights of the model (metres above mean sea
    /// level), widened by the geoid's range over the model for an
    /// ellipsoidal model.
    double lowestHeight() const { return lowest_; }
    double highestHeight() const { return highest_; }

private:
    TerrainModel() = default;
    static std::shared_ptr<const TerrainModel> loadFile(const std::string& path, VerticalDatum datum,
                                                        std::size_t cacheBytes);

    struct TileCursor;
    struct WalkSpan;
    struct WalkStop;
    // One span of a ray's walk over the model, patch by patch, for the flat
    // and the curved walk alike (their ray heights differ).
    template <typename RayHeight, typename PlaneCrossing>
    WalkStop walkSpan(const WalkSpan& span, const RayHeight& ray, double planeHeight, PlaneCrossing&& planeCrossing,
                      TileCursor& cursor, RayOutcome& lastMiss) const;

    // Model pixel coordinates (column, row, continuous; 0 at the raster's
    // top-left edge) of a WGS 84 position. Not-a-number when the
    // transformation fails. On a model whose map coordinates repeat with the
    // longitude (longitude/latitude, Mercator), the position is taken on the
    // turn of the Earth nearest the model's centre.
    Eigen::Vector2d pixelOf(double latitude, double longitude) const;
    // The bilinear height of the model's own cells (its datum) at pixel
    // coordinates; `outcome` says whether there is one.
    double sampleAt(const Eigen::Vector2d& pixel, RayOutcome& outcome, TileCursor& cursor) const;
    // Height above mean sea level of a model height at a position.
    double toMeanSeaLevel(double modelHeight, double latitude, double longitude) const;
    // The ground height (metres above mean sea level) below the camera: the
    // model's, else the plane's (not-a-number without either).
    double groundBelow(const Eigen::Vector3d& camera, double planeHeight) const;

    int columns_ = 0;
    int rows_ = 0;
    std::unique_ptr<TerrainTiles> tiles_;     // the cells, read in tiles
    std::array<double, 6> inverseTransform_;  // map coordinates to pixel coordinates
    // Map units per turn of the Earth in longitude along the map's x axis
    // (360 for longitude/latitude); 0 when the map does not repeat so.
    double mapPeriod_ = 0.0;
    double centreMapX_ = 0.0;                 // map x of the raster's centre
    VerticalDatum datum_ = VerticalDatum::kMeanSeaLevel;
    std::shared_ptr<const Geoid> geoid_;      // for an ellipsoidal model
    // WGS 84 longitude/latitude to the model's coordinates; null when the
    // model is in WGS 84 longitude/latitude itself.
    OGRCoordinateTransformation* toModel_ = nullptr;
    mutable std::mutex transformMutex_;       // guards toModel_'s use
    double cellSize_ = 0.0;
    double lowest_ = 0.0;
    double highest_ = 0.0;
    // The model's outline sampled in WGS 84 (latitude, longitude; degrees),
    // which bounds how far a ray that never descends is followed.
    std::vector<Eigen::Vector2d> outline_;
    // The same points in Earth-centred coordinates (metres) on the WGS 84
    // ellipsoid at outlineHeight_, the middle of the model's heights.
    std::vector<Eigen::Vector3d> outlineEcef_;
    double outlineHeight_ = 0.0;
    // The distance (metres) from the Earth-centred `origin` to the farthest
    // outline point at outlineHeight_ over `ellipsoid`.
    double farthestOutlinePoint(const Eigen::Vector3d& origin, const spatial::Ellipsoid& ellipsoid) const;
};

/// An elevation model as the ground that a camera's imageToGround meets
/// (GeoCamera::setGround): the ray's first crossing with the model, or no
/// point where TerrainModel::intersect finds none.
class TerrainGround final : public spatial::GroundModel {
public:
    explicit TerrainGround(std::shared_ptr<const TerrainModel> terrain) : terrain_(std::move(terrain)) {}

    /// Always false: the model needs the camera's latitude and longitude.
    bool intersect(const Eigen::Vector3d& direction, double altitude, double groundHeight,
                   Eigen::Vector3d& offset) const override;

    /// The north/east/down offset of TerrainModel::intersect(position,
    /// direction, plane): the plane 50 m above the telemetry's ground height
    /// stands in for the model where it has no height.
    bool intersectFrom(const Eigen::Vector3d& direction, const Eigen::Vector3d& position, double groundHeight,
                       Eigen::Vector3d& offset) const override;

    /// The geodetic point of TerrainModel::intersectEarthCentred(ray, plane),
    /// the plane again 50 m above the telemetry's ground height; false where
    /// that finds no ground.
    bool intersectEarthCentred(const spatial::EarthRay& ray, double groundHeight,
                               Eigen::Vector3d& point) const override;

    /// Whether a camera at `position` (latitude (degrees), longitude
    /// (degrees), altitude (metres)) over telemetry ground height
    /// `groundHeight` (metres) lies below this ground (see
    /// TerrainModel::cameraBelowGround); its rays then meet none.
    bool cameraBelowGround(const Eigen::Vector3d& position, double groundHeight) const {
        return terrain_->cameraBelowGround(position, groundHeight + spatial::GroundPlane::kGroundPlaneOffset);
    }

    const TerrainModel& terrain() const { return *terrain_; }

private:
    std::shared_ptr<const TerrainModel> terrain_;
};

}  // namespace qvar
