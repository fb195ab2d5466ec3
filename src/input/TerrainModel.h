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

/// Where a ray met the ground.
struct TerrainIntersection {
    /// (latitude (degrees), longitude (degrees), height above mean sea level
    /// (metres)); not-a-number unless `outcome` is kGround.
    Eigen::Vector3d position;
    RayOutcome outcome;
    /// The point as a north/east/down offset (metres) from the camera; not a
    /// number unless `outcome` is kGround.
    Eigen::Vector3d offset = Eigen::Vector3d::Constant(std::numeric_limits<double>::quiet_NaN());
};

/// A loaded elevation model. Immutable after loading except for the
/// coordinate transformation's internal state, which a mutex guards, so one
/// model serves every thread.
class TerrainModel {
public:
    /// Opens band 1 of any raster GDAL opens (GeoTIFF, VRT, ...). A raster
    /// without a coordinate system is taken as WGS 84 longitude/latitude.
    /// Cells equal to the band's no-data value, and non-finite cells, have no
    /// height. Throws std::invalid_argument ("ERROR <number>: <message>\n"
    /// from GDAL, or naming the file) when the raster cannot be read, has no
    /// georeferencing, or its coordinate system cannot be reached from WGS 84.
    static std::shared_ptr<const TerrainModel> load(const std::string& path, VerticalDatum datum);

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
    /// model. The ray is marched in steps of at most half a cell along the
    /// ground, from where it comes down to the model's highest height to
    /// where it reaches its lowest; the first step that ends below the ground
    /// is refined by bisection to 1 mm along the ray and a final linear
    /// interpolation. Outcomes other than kGround: the ray never comes down to
    /// the model's heights (kNeverDescends), leaves the model or never enters
    /// it (kLeavesModel), or samples a cell without height (kNoData).
    TerrainIntersection intersect(const Eigen::Vector3d& camera, const Eigen::Vector3d& directionNed) const;

    /// The smaller of the two cell dimensions at the model's centre (metres).
    double cellSize() const { return cellSize_; }
    /// Lowest and highest ground heights of the model (metres above mean sea
    /// level), widened by the geoid's range over the model for an
    /// ellipsoidal model.
    double lowestHeight() const { return lowest_; }
    double highestHeight() const { return highest_; }

private:
    TerrainModel() = default;

    // Model pixel coordinates (column, row, continuous; 0 at the raster's
    // top-left edge) of a WGS 84 position. Not-a-number when the
    // transformation fails.
    Eigen::Vector2d pixelOf(double latitude, double longitude) const;
    // The bilinear height of the model's own cells (its datum) at pixel
    // coordinates; `outcome` says whether there is one.
    double sampleAt(const Eigen::Vector2d& pixel, RayOutcome& outcome) const;
    // Height above mean sea level of a model height at a position.
    double toMeanSeaLevel(double modelHeight, double latitude, double longitude) const;

    int columns_ = 0;
    int rows_ = 0;
    std::vector<float> heights_;              // row by row, not-a-number where there is none
    std::array<double, 6> inverseTransform_;  // map coordinates to pixel coordinates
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
    /// direction); the telemetry's ground height is not used.
    bool intersectFrom(const Eigen::Vector3d& direction, const Eigen::Vector3d& position, double groundHeight,
                       Eigen::Vector3d& offset) const override;

    const TerrainModel& terrain() const { return *terrain_; }

private:
    std::shared_ptr<const TerrainModel> terrain_;
};

}  // namespace qvar
