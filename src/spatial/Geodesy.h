#pragma once

// Conversions between geodetic coordinates and a local north/east/down frame
// around an origin (in practice the camera's position).
//
// The default conversions are a local tangent-plane approximation that
// scales angular differences by the ellipsoid's radii of curvature at the
// origin's latitude. They are exact at the origin and lose accuracy with
// distance from it (the flat local frame). Beside them, the curved Earth:
// Earth-centred, Earth-fixed coordinates (ECEF) and the rotation from ECEF to
// the local north/east/down axes, in which a straight line of sight stays
// straight at any range.
//
// Frames and units used throughout:
// - geodetic column: (latitude (degrees), longitude (degrees), height above
//   the ellipsoid (metres));
// - local column: (north, east, down) in metres relative to the origin;
// - origin: a geodetic triple (latitude (degrees), longitude (degrees),
//   height (metres)).

#include <cmath>
#include <limits>

#include <Eigen/Core>

namespace qvar {
namespace spatial {

/// Degrees to radians, used as a multiplier everywhere in the system.
constexpr double kDegToRad = 0.017453292519943295;
/// Radians to degrees, used as a multiplier everywhere in the system.
constexpr double kRadToDeg = 57.29577951308232;

/// A point set: one point per column, geodetic or local as stated where used.
/// May have zero columns.
using Points3 = Eigen::Matrix<double, 3, Eigen::Dynamic>;

/// A reference ellipsoid; defaults to WGS 84.
struct Ellipsoid {
    double equatorialRadius = 6378137.0;      ///< metres
    double inverseFlattening = 298.257223563;  ///< dimensionless; 0 for a sphere
};

/// Squared first eccentricity of the ellipsoid: 0 for an inverse flattening of
/// (almost exactly) 0, 1 for an inverse flattening below 0.5.
double eccentricitySquared(const Ellipsoid& ellipsoid);

/// The per-origin constants of both conversions. Computing them once lets a
/// caller convert many points around the same origin.
struct NedOrigin {
    double latitude;       ///< origin latitude (radians)
    double longitude;      ///< origin longitude (radians)
    double longitudeDeg;   ///< origin longitude (degrees)
    double height;         ///< origin height (metres)
    double meridianTerm;   ///< metres per radian of latitude, plus the origin height
    double parallelTerm;   ///< metres per radian of longitude at the origin
};

/// The constants of the local frame around origin = (latitude (degrees),
/// longitude (degrees), height (metres)) on the given ellipsoid.
NedOrigin nedOrigin(const Eigen::Vector3d& origin, const Ellipsoid& ellipsoid);

/// Whether a longitude difference from the origin (degrees) is taken the
/// short way round, across the antimeridian: more than 180 degrees in
/// magnitude, and finite.
inline bool crossesAntimeridian(double longitudeDifference) {
    const double magnitude = std::fabs(longitudeDifference);
    // Both comparisons are made (no branch), so that loops over many points
    // vectorise.
    return (magnitude > 180.0) & (magnitude <= std::numeric_limits<double>::max());
}

/// `longitude` (degrees) shifted by whole turns into [-180, 180) relative to
/// `reference` (degrees).
double unwrapLongitude(double longitude, double reference);

// The three local coordinates (metres) of a geodetic point, each from one
// coordinate. The longitude is the one to scale (already unwrapped where
// crossesAntimeridian says so).
inline double northOf(const NedOrigin& origin, double latitude) {
    return (latitude * kDegToRad - origin.latitude) * origin.meridianTerm;
}
inline double eastOf(const NedOrigin& origin, double longitude) {
    return (longitude * kDegToRad - origin.longitude) * origin.parallelTerm;
}
inline double downOf(const NedOrigin& origin, double height) { return origin.height - height; }

/// Local offset (north, east, down; metres) of one geodetic point (latitude
/// (degrees), longitude (degrees), height (metres)). A longitude difference of
/// more than 180 degrees in magnitude is taken the short way round, across the
/// antimeridian; every other difference is scaled as it is.
inline Eigen::Vector3d geodeticToNed(const NedOrigin& origin, double latitude, double longitude,
                                     double height) {
    if (crossesAntimeridian(longitude - origin.longitudeDeg)) {
        longitude = unwrapLongitude(longitude, origin.longitudeDeg);
    }
    return Eigen::Vector3d(northOf(origin, latitude), eastOf(origin, longitude), downOf(origin, height));
}

/// Geodetic position (latitude (degrees), longitude (degrees), height
/// (metres)) of one local offset (north, east, down; metres). The longitude is
/// returned in [-180, 180].
Eigen::Vector3d nedToGeodetic(const NedOrigin& origin, double north, double east, double down);

/// Forward conversion: geodetic columns (latitude (degrees), longitude
/// (degrees), height (metres)) to local columns (north, east, down; metres)
/// around origin (latitude (degrees), longitude (degrees), height (metres)).
/// Same column order; a 3x0 input gives a 3x0 result.
Points3 geodeticToNed(const Eigen::Vector3d& origin, const Ellipsoid& ellipsoid,
                      const Points3& points);

/// Reverse conversion: local columns (north, east, down; metres) around
/// origin to geodetic columns (latitude (degrees), longitude (degrees) in
/// [-180, 180], height (metres)). Same column order.
Points3 nedToGeodetic(const Eigen::Vector3d& origin, const Ellipsoid& ellipsoid,
                      const Points3& offsets);

/// Earth-centred, Earth-fixed coordinates (x, y, z; metres; x towards
/// latitude 0 longitude 0, z towards the north pole) of the point at
/// `latitude` (degrees), `longitude` (degrees) and `height` above the
/// ellipsoid (metres).
Eigen::Vector3d geodeticToEcef(double latitude, double longitude, double height, const Ellipsoid& ellipsoid);

/// Reverse of geodeticToEcef: (latitude (degrees), longitude (degrees) in
/// [-180, 180], height above the ellipsoid (metres)) of an Earth-centred
/// point (metres). Accurate to well below a millimetre from the Earth's
/// centre region out to far beyond aircraft heights; not a number for a
/// non-finite input.
Eigen::Vector3d ecefToGeodetic(const Eigen::Vector3d& ecef, const Ellipsoid& ellipsoid);

/// The rotation that turns Earth-centred vectors into the north/east/down
/// axes at `latitude` and `longitude` (degrees); its transpose turns them
/// back.
Eigen::Matrix3d ecefToNedRotation(double latitude, double longitude);

/// The first point (Earth-centred, metres) where the straight ray from
/// `origin` (Earth-centred, metres) along `direction` (Earth-centred, any
/// length but zero) reaches `height` (metres) above the ellipsoid, found on
/// the exact surface of that geodetic height. False when the ray never
/// reaches it: it passes above the true horizon of that surface, points
/// away from it, or starts below it (the origin's own height is below
/// `height`). `distance` is the distance (metres) from the origin.
bool intersectEllipsoidAtHeight(const Eigen::Vector3d& origin, const Eigen::Vector3d& direction, double height,
                                const Ellipsoid& ellipsoid, Eigen::Vector3d& point, double& distance);

}  // namespace spatial
}  // namespace qvar
