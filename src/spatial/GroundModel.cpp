#include "spatial/GroundModel.h"

#include "records/MathConstants.h"

namespace qvar {
namespace spatial {

Eigen::Vector3d GroundPlane::intersectAtDepth(const Eigen::Vector3d& direction, double depth) {
    if (direction(2) < 0.0) {
        return Eigen::Vector3d(kNaN, kNaN, kNaN);
    }
    // The down element is direction(2) * depth / direction(2), not depth: for
    // a horizontal ray (0 / 0) or an infinite one (infinity / infinity) it is
    // not a number, as the other elements are, where depth alone would be a
    // plausible height; the near plane's reference sign and the ground
    // point's height depend on that. Multiplying first and dividing second
    // also gives the bits that both engines have always produced.
    return Eigen::Vector3d(direction(0) * depth / direction(2), direction(1) * depth / direction(2),
                           direction(2) * depth / direction(2));
}

bool GroundPlane::intersect(const Eigen::Vector3d& direction, double altitude, double groundHeight,
                            Eigen::Vector3d& offset) const {
    if (direction(2) < 0.0) {
        return false;
    }
    offset = intersectAtDepth(direction, depthBelowCamera(altitude, groundHeight));
    return true;
}

bool GroundModel::intersectEarthCentred(const EarthRay& ray, double groundHeight, Eigen::Vector3d& point) const {
    Eigen::Vector3d offset;
    if (!intersectFrom(ray.directionNed, ray.position, groundHeight, offset)) {
        return false;
    }
    point = nedToGeodetic(nedOrigin(ray.position, ray.ellipsoid), offset(0), offset(1), offset(2));
    return true;
}

bool GroundPlane::intersectEarthCentred(const EarthRay& ray, double groundHeight, Eigen::Vector3d& point) const {
    Eigen::Vector3d hit;
    double distance;
    if (!intersectEllipsoidAtHeight(ray.origin, ray.direction, groundHeight + kGroundPlaneOffset, ray.ellipsoid,
                                    hit, distance)) {
        return false;
    }
    point = ecefToGeodetic(hit, ray.ellipsoid);
    return true;
}

const GroundPlane& GroundPlane::reference() {
    static const GroundPlane plane;
    return plane;
}

}  // namespace spatial
}  // namespace qvar
