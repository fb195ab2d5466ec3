#include "spatial/Geodesy.h"

#include <algorithm>
#include <cmath>

namespace qvar {
namespace spatial {
namespace {

constexpr double kHalfTurnDeg = 180.0;
constexpr double kFullTurnDeg = 360.0;

// Refinements of the latitude after Bowring's first estimate; one already
// brings it to far below a micrometre at aircraft heights, the second is
// margin for points far from the surface.
constexpr int kLatitudeRefinements = 2;
// The ray's height is followed to this (metres) of the wanted height.
constexpr double kHeightTolerance = 1e-7;
// Most steps of the safeguarded search along the ray.
constexpr int kMaxRaySteps = 100;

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

Eigen::Vector3d geodeticToEcef(double latitude, double longitude, double height, const Ellipsoid& ellipsoid) {
    const double a = ellipsoid.equatorialRadius;
    const double e2 = eccentricitySquared(ellipsoid);
    const double phi = latitude * kDegToRad;
    const double lambda = longitude * kDegToRad;
    const double sinPhi = std::sin(phi);
    const double cosPhi = std::cos(phi);
    // Radius of curvature in the prime vertical.
    const double n = a / std::sqrt(1.0 - e2 * sinPhi * sinPhi);
    return Eigen::Vector3d((n + height) * cosPhi * std::cos(lambda), (n + height) * cosPhi * std::sin(lambda),
                           (n * (1.0 - e2) + height) * sinPhi);
}

Eigen::Vector3d ecefToGeodetic(const Eigen::Vector3d& ecef, const Ellipsoid& ellipsoid) {
    const double a = ellipsoid.equatorialRadius;
    const double e2 = eccentricitySquared(ellipsoid);
    const double b = a * std::sqrt(1.0 - e2);
    const double x = ecef(0);
    const double y = ecef(1);
    const double z = ecef(2);
    const double rho = std::hypot(x, y);
    const double lambda = std::atan2(y, x);
    // Bowring's estimate through the parametric latitude, then fixed-point
    // refinements of the geodetic latitude.
    const double theta = std::atan2(z * a, rho * b);
    const double sinTheta = std::sin(theta);
    const double cosTheta = std::cos(theta);
    const double secondE2 = b > 0.0 ? e2 / (1.0 - e2) : 0.0;
    double phi = std::atan2(z + secondE2 * b * sinTheta * sinTheta * sinTheta,
                            rho - e2 * a * cosTheta * cosTheta * cosTheta);
    double height = 0.0;
    for (int k = 0; k <= kLatitudeRefinements; ++k) {
        const double sinPhi = std::sin(phi);
        const double cosPhi = std::cos(phi);
        const double w = std::sqrt(1.0 - e2 * sinPhi * sinPhi);
        // Stable at every latitude, the poles included.
        height = rho * cosPhi + z * sinPhi - a * w;
        if (k == kLatitudeRefinements) {
            break;
        }
        const double n = a / w;
        phi = std::atan2(z, rho * (1.0 - e2 * n / (n + height)));
    }
    return Eigen::Vector3d(phi * kRadToDeg, lambda * kRadToDeg, height);
}

Eigen::Matrix3d ecefToNedRotation(double latitude, double longitude) {
    const double phi = latitude * kDegToRad;
    const double lambda = longitude * kDegToRad;
    const double sinPhi = std::sin(phi);
    const double cosPhi = std::cos(phi);
    const double sinLambda = std::sin(lambda);
    const double cosLambda = std::cos(lambda);
    Eigen::Matrix3d rotation;
    rotation << -sinPhi * cosLambda, -sinPhi * sinLambda, cosPhi,
                -sinLambda, cosLambda, 0.0,
                -cosPhi * cosLambda, -cosPhi * sinLambda, -sinPhi;
    return rotation;
}

bool intersectEllipsoidAtHeight(const Eigen::Vector3d& origin, const Eigen::Vector3d& direction, double height,
                                const Ellipsoid& ellipsoid, Eigen::Vector3d& point, double& distance) {
    const double length = direction.norm();
    if (!origin.allFinite() || !direction.allFinite() || !std::isfinite(height) || !(length > 0.0)) {
        return false;
    }
    const Eigen::Vector3d d = direction / length;
    auto heightAt = [&](double t) { return ecefToGeodetic(origin + t * d, ellipsoid)(2) - height; };
    const double above = heightAt(0.0);
    if (!(above >= 0.0)) {
        return false;
    }
    // The ellipsoid with both semi-axes grown by the height is the surface of
    // that geodetic height at the equator and the poles and within metres of
    // it elsewhere: its closed-form crossing is the first guess, and the
    // parameter of its closest approach bounds the search.
    const double a = ellipsoid.equatorialRadius + height;
    const double b = ellipsoid.equatorialRadius * std::sqrt(1.0 - eccentricitySquared(ellipsoid)) + height;
    if (!(a > 0.0) || !(b > 0.0)) {
        return false;
    }
    const double inverseA2 = 1.0 / (a * a);
    const double inverseB2 = 1.0 / (b * b);
    const double alpha = (d(0) * d(0) + d(1) * d(1)) * inverseA2 + d(2) * d(2) * inverseB2;
    const double beta = (origin(0) * d(0) + origin(1) * d(1)) * inverseA2 + origin(2) * d(2) * inverseB2;
    const double gamma =
        (origin(0) * origin(0) + origin(1) * origin(1)) * inverseA2 + origin(2) * origin(2) * inverseB2 - 1.0;
    if (!(beta < 0.0)) {
        return false;  // pointing away from the Earth
    }
    const double closest = -beta / alpha;
    double high = closest;
    if (!(heightAt(high) <= 0.0)) {
        return false;  // passes above the true horizon
    }
    double low = 0.0;
    if (above == 0.0) {
        point = origin;
        distance = 0.0;
        return true;
    }
    const double discriminant = beta * beta - alpha * gamma;
    // The smaller root, in the form that does not cancel.
    double t = discriminant >= 0.0 ? gamma / (-beta + std::sqrt(discriminant)) : 0.5 * closest;
    t = std::min(std::max(t, low), high);
    // Newton's steps along the ray, kept inside the bracket by bisection.
    for (int step = 0; step < kMaxRaySteps; ++step) {
        const Eigen::Vector3d p = origin + t * d;
        const Eigen::Vector3d geodetic = ecefToGeodetic(p, ellipsoid);
        const double value = geodetic(2) - height;
        if (std::fabs(value) <= kHeightTolerance) {
            break;
        }
        if (value > 0.0) {
            low = t;
        } else {
            high = t;
        }
        // The height changes along the ray at the rate of the ray's component
        // along the local vertical.
        const double phi = geodetic(0) * kDegToRad;
        const double lambda = geodetic(1) * kDegToRad;
        const double rate = std::cos(phi) * std::cos(lambda) * d(0) + std::cos(phi) * std::sin(lambda) * d(1) +
                            std::sin(phi) * d(2);
        double next = rate < 0.0 ? t - value / rate : 0.5 * (low + high);
        if (!(next > low && next < high)) {
            next = 0.5 * (low + high);
        }
        if (high - low <= kHeightTolerance * 1e-3) {
            break;
        }
        t = next;
    }
    point = origin + t * d;
    distance = t;
    return true;
}

}  // namespace spatial
}  // namespace qvar
