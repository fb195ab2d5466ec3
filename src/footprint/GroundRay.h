#pragma once

// Where camera rays meet the ground: the camera's plane 50 m above the
// reference ground height, or an elevation model when there is one.

#include <Eigen/Core>

#include "motion/GeoCamera.h"
#include "qv_ar_engine/GroundFootprint.h"
#include "input/TerrainModel.h"

namespace qvar {

/// The ground point of one ray.
struct GroundHit {
    /// (latitude (degrees), longitude (degrees), height (metres)); not a
    /// number unless `outcome` is kGround.
    Eigen::Vector3d position;
    RayOutcome outcome;
    /// The ray in north/east/down (camera-frame ray rotated, not normalised).
    Eigen::Vector3d directionNed;
    /// The surface met: the model, or the plane beyond the model's edge and
    /// across its cells without height (always the plane without a model).
    GroundSurface surface = GroundSurface::kPlane;
};

/// Rays of one camera pose onto the ground. Reads the camera and the model
/// only; both must outlive the object.
class GroundRays {
public:
    /// `terrain` may be null: the plane of the camera (GeoCamera::imageToGround).
    GroundRays(const motion::GeoCamera& camera, const TerrainModel* terrain)
        : camera_(camera), terrain_(terrain) {}

    /// The ground point of the ray with direction `cameraRay` in the camera
    /// frame (metres, see ImageCalibration.h's pixelToCameraRay). On the plane
    /// the point is exactly GeoCamera::imageToGround's; a ray that misses the
    /// plane (at or above the horizon) is kNeverDescends. With a model, the
    /// plane stands in for it where it has no height, and every ray of a
    /// camera below the ground is kCameraBelowGround; on the curved Earth
    /// the ray is the camera's straight Earth-centred line of sight
    /// (TerrainModel::intersectEarthCentred), as imageToGround follows it.
    GroundHit locate(const Eigen::Vector3d& cameraRay) const;

    /// Whether the camera lies below the ground: below the model's height at
    /// its position, or below the plane where the model has none. Always
    /// false without a model (the plane's rays are as they are).
    bool cameraBelowGround() const;

    /// The ground height (metres) at latitude and longitude (degrees): the
    /// model's, or the plane's where there is no model or the model has no
    /// height there.
    double groundHeightAt(double latitude, double longitude) const;

private:
    const motion::GeoCamera& camera_;
    const TerrainModel* terrain_;
};

}  // namespace qvar
