/*
 * Turns camera rays into ground points, using the terrain model when there is one and the camera's
 * plane otherwise. Terrain queries and the height lookup share one plane height, the camera's
 * ground height plus a fixed offset, so a change to that sum must be made in each of them.
 */
#include "footprint/GroundRay.h"

#include <cmath>

#include "spatial/GroundModel.h"

namespace qvar {

using namespace spatial;
GroundHit GroundRays::locate(const Eigen::Vector3d& cameraRay) const {
    // Without terrain, even an ellipsoid camera falls through to imageToGround below.
    if (terrain_ != nullptr && camera_.earthModel() == spatial::EarthModel::kEllipsoid) {
        const spatial::EarthRay ray = camera_.earthRayOf(cameraRay);
        const TerrainIntersection hit = terrain_->intersectEarthCentred(
            ray, camera_.groundHeight() + GroundPlane::kGroundPlaneOffset);
        return GroundHit{hit.position, hit.outcome, ray.directionNed, hit.surface};
    }
    const Eigen::Vector3d directionNed = camera_.cameraToNed() * cameraRay;
    if (terrain_ != nullptr) {
        const TerrainIntersection hit = terrain_->intersect(
            camera_.position(), directionNed, camera_.groundHeight() + GroundPlane::kGroundPlaneOffset);
        return GroundHit{hit.position, hit.outcome, directionNed, hit.surface};
    }
    Points3 rays(3, 1);
    rays.col(0) = cameraRay;
    const Eigen::Vector3d position = camera_.imageToGround(rays).col(0);
    // One non-finite component discards the whole position, so a partly valid point never leaves
    // here.
    if (!position.allFinite()) {
        // Level rays give infinities on the plane; they miss it as rays
        // above the horizon do.
        return GroundHit{Eigen::Vector3d::Constant(std::nan("")), RayOutcome::kNeverDescends, directionNed};
    }
    // The surface is left out and keeps its default, kPlane.
    return GroundHit{position, RayOutcome::kGround, directionNed};
}

bool GroundRays::cameraBelowGround() const {
    // The null test must come first, as it guards the call.
    return terrain_ != nullptr &&
           terrain_->cameraBelowGround(camera_.position(), camera_.groundHeight() + GroundPlane::kGroundPlaneOffset);
}

double GroundRays::groundHeightAt(double latitude, double longitude) const {
    if (terrain_ != nullptr) {
        const double height = terrain_->heightAt(latitude, longitude);
        // Only not-a-number means no height; a model height of 0 is returned as it is.
        if (!std::isnan(height)) {
            return height;
        }
    }
    return camera_.groundHeight() + GroundPlane::kGroundPlaneOffset;
}

}  // namespace qvar
