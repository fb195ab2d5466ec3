/*
 * Converts between geodetic coordinates and local offsets by linear scaling around an origin.
 * nedOrigin() derives the two scale factors once, and the point-set overloads apply them to each
 * column through the single-point functions. Longitudes are unwrapped on both paths, so points
 * across the antimeridian stay close to the origin.
 */
#include "spatial/Geodesy.h"

#include <cmath>

namespace qvar {
namespace spatial {
namespace {

constexpr double kHalfTurnDeg = 180.0;
constexpr double kFullTurnDeg = 360.0;

}  // namespace

double unwrapLongitude(double longitude, double reference) {
    // Counts the whole turns to remove. Longitude -179 around reference 179 gives floor(-178 /
    // 360) = -1, hence 181, two degrees east of the reference.
    const double turns = std::floor((longitude - reference + kHalfTurnDeg) / kFullTurnDeg);
    return longitude - kFullTurnDeg * turns;
}

double eccentricitySquared(const Ellipsoid& ellipsoid) {
    const double i = ellipsoid.inverseFlattening;
    // A sphere is handled first, because the formula below divides by the inverse flattening.
    if (std::fabs(i - 0.0) < 1e-13) {
        return 0.0;
    }
    // Below 0.5 the expression under the square root turns negative and would give not-a-number.
    if (i < 0.5) {
        return 1.0;
    }
    const double e = std::sqrt(2.0 / i - 1.0 / (i * i));
    return e * e;
}

NedOrigin nedOrigin(const Eigen::Vector3d& origin, const Ellipsoid& ellipsoid) {
    NedOrigin frame;
    frame.latitude = origin(0) * kDegToRad;
    frame.longitude = origin(1) * kDegToRad;
    frame.longitudeDeg = origin(1);
    frame.height = origin(2);
    const double a = ellipsoid.equatorialRadius;
    const double e2 = eccentricitySquared(ellipsoid);
    // Shared by both radii of curvature. On the equator it is 1, so at height 0 the parallel term
    // is the equatorial radius itself.
    const double w = 1.0 - e2 * std::pow(std::sin(frame.latitude), 2.0);
    frame.meridianTerm = (1.0 - e2) * a / std::pow(w, 1.5) + frame.height;
    frame.parallelTerm = std::cos(frame.latitude) * (a / std::sqrt(w) + frame.height);
    return frame;
}

Eigen::Vector3d nedToGeodetic(const NedOrigin& origin, double north, double east, double down) {
    double longitude = (east / origin.parallelTerm + origin.longitude) * kRadToDeg;
    // Exactly 180 is left alone, since unwrapping would turn it into -180; 181 becomes -179.
    // Non-finite values pass through unchanged.
    if (std::fabs(longitude) > kHalfTurnDeg && std::isfinite(longitude)) {
        longitude = unwrapLongitude(longitude, 0.0);
    }
    return Eigen::Vector3d((north / origin.meridianTerm + origin.latitude) * kRadToDeg, longitude,
                           origin.height - down);
}

Points3 geodeticToNed(const Eigen::Vector3d& origin, const Ellipsoid& ellipsoid,
                      const Points3& points) {
    const NedOrigin frame = nedOrigin(origin, ellipsoid);
    Points3 result(3, points.cols());
    for (Eigen::Index k = 0; k < points.cols(); ++k) {
        result.col(k) = geodeticToNed(frame, points(0, k), points(1, k), points(2, k));
    }
    return result;
}

Points3 nedToGeodetic(const Eigen::Vector3d& origin, const Ellipsoid& ellipsoid,
                      const Points3& offsets) {
    const NedOrigin frame = nedOrigin(origin, ellipsoid);
    Points3 result(3, offsets.cols());
    for (Eigen::Index k = 0; k < offsets.cols(); ++k) {
        result.col(k) = nedToGeodetic(frame, offsets(0, k), offsets(1, k), offsets(2, k));
    }
    return result;
}

}  // namespace spatial
}  // namespace qvar
