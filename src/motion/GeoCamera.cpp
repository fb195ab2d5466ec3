#include "motion/GeoCamera.h"

#include <cmath>
#include <limits>

namespace qvar {
namespace motion {
namespace {

using spatial::kDegToRad;
using spatial::kRadToDeg;
using spatial::Points3;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The horizontal plane that rays meet, and on which the near plane's reference
// point lies, is this far above the reference ground height (metres).
constexpr double kGroundPlaneOffset = 50.0;
// The near plane's offset term is the camera's height above the ground divided
// by this (negative) number.
constexpr double kNearPlaneDivisor = -300.0;
// A segment this parallel to the near plane has no crossing.
constexpr double kParallelLimit = 2.220446049250313e-16;

// Sums are written out left to right so that every caller of these helpers
// gets the same bits, whatever the vectorisation of a matrix product.
inline Eigen::Vector3d rotate(const Eigen::Matrix3d& m, double x, double y, double z) {
    return Eigen::Vector3d(m(0, 0) * x + m(0, 1) * y + m(0, 2) * z,
                           m(1, 0) * x + m(1, 1) * y + m(1, 2) * z,
                           m(2, 0) * x + m(2, 1) * y + m(2, 2) * z);
}

inline Eigen::Vector3d rotateTransposed(const Eigen::Matrix3d& m, const Eigen::Vector3d& v) {
    return Eigen::Vector3d(m(0, 0) * v(0) + m(1, 0) * v(1) + m(2, 0) * v(2),
                           m(0, 1) * v(0) + m(1, 1) * v(1) + m(2, 1) * v(2),
                           m(0, 2) * v(0) + m(1, 2) * v(1) + m(2, 2) * v(2));
}

inline double dot(const Eigen::Vector3d& a, const Eigen::Vector3d& b) {
    return a(0) * b(0) + a(1) * b(1) + a(2) * b(2);
}

// The per-call constants of a ground-to-image projection.
struct GroundProjection {
    spatial::NedOrigin origin;
    Eigen::Matrix3d cameraToNed;
    double focalLength;
    double depth;        // |altitude - groundHeight|: the plane the points are moved onto
    Eigen::Vector3d axis;  // optical axis in NED, of length focalLength
    double offset;       // plane value q(X) = axis . X + offset
    double reference;    // q at the optical axis' meeting with the ground plane

    explicit GroundProjection(const GeoCameraData& camera)
        : origin(spatial::nedOrigin(Eigen::Vector3d(camera.latitude, camera.longitude, camera.altitude),
                                    camera.georeference.ellipsoid())),
          cameraToNed(camera.georeference.cameraToNed()),
          focalLength(camera.focalLength) {
        const double heightAboveGround = camera.altitude - camera.groundHeight;
        depth = std::fabs(heightAboveGround);
        axis = rotate(cameraToNed, 0.0, 0.0, -focalLength);
        offset = heightAboveGround / kNearPlaneDivisor;
        Eigen::Vector3d q(kNaN, kNaN, kNaN);
        if (!(axis(2) < 0.0)) {
            const double planeDepth = camera.altitude - camera.groundHeight - kGroundPlaneOffset;
            q = Eigen::Vector3d(axis(0) * planeDepth / axis(2), axis(1) * planeDepth / axis(2),
                                axis(2) * planeDepth / axis(2));
        }
        reference = planeValue(q);
    }

    double planeValue(const Eigen::Vector3d& x) const { return dot(axis, x) + offset; }

    // Local offset of one geodetic point, moved along its line of sight onto
    // the horizontal plane at `depth` below the camera.
    Eigen::Vector3d localPoint(double latitude, double longitude, double height) const {
        const Eigen::Vector3d p = spatial::geodeticToNed(origin, latitude, longitude, height);
        const double down = std::fabs(p(2));
        return Eigen::Vector3d(p(0) * depth / down, p(1) * depth / down, p(2) * depth / down);
    }

    // Where the segment from a to b (plane value qa at a) crosses the near plane.
    Eigen::Vector3d crossing(const Eigen::Vector3d& a, double qa, const Eigen::Vector3d& b) const {
        const Eigen::Vector3d step(b(0) - a(0), b(1) - a(1), b(2) - a(2));
        const double e = std::fabs(dot(axis, step));
        if (e < kParallelLimit) {
            return Eigen::Vector3d(kNaN, kNaN, kNaN);
        }
        const double t = std::fabs(qa) / e;
        return Eigen::Vector3d(a(0) + t * step(0), a(1) + t * step(1), a(2) + t * step(2));
    }

    // Image-plane point (x, y, -focalLength) of a local point.
    void project(const Eigen::Vector3d& x, Points3& out, Eigen::Index column) const {
        const Eigen::Vector3d c = rotateTransposed(cameraToNed, x);
        const double s = -focalLength / c(2);
        out(0, column) = c(0) * s;
        out(1, column) = c(1) * s;
        out(2, column) = -focalLength;
    }
};

// The moved local points (rows 0 to 2) and their plane values (row 3).
using PlanePoints = Eigen::Matrix<double, 4, Eigen::Dynamic>;

PlanePoints planePoints(const GroundProjection& projection, const Points3& points) {
    PlanePoints result(4, points.cols());
    for (Eigen::Index k = 0; k < points.cols(); ++k) {
        const Eigen::Vector3d p = projection.localPoint(points(0, k), points(1, k), points(2, k));
        result.block<3, 1>(0, k) = p;
        result(3, k) = projection.planeValue(p);
    }
    return result;
}

inline bool crosses(const PlanePoints& p, Eigen::Index k) {
    return k + 1 < p.cols() && p(3, k + 1) * p(3, k) < 0.0;
}

}  // namespace

GeoCamera::GeoCamera() : data_(std::make_shared<GeoCameraData>()) {}

GeoCamera GeoCamera::deepCopy() const {
    GeoCamera copy;
    *copy.data_ = *data_;
    copy.data_->georeference = data_->georeference.deepCopy();
    return copy;
}

void GeoCamera::setAngleOfView(double degrees) {
    data_->focalLength = data_->sensorWidth * 0.5 / std::tan(degrees * 0.5 * kDegToRad);
}

Eigen::Vector3d GeoCamera::position() const {
    return Eigen::Vector3d(data_->latitude, data_->longitude, data_->altitude);
}

void GeoCamera::update(const GeoInfo& geo) {
    data_->groundHeight = geo[kGroundHeight];
    data_->latitude = geo[kLatitude];
    data_->longitude = geo[kLongitude];
    data_->altitude = geo[kAltitude];
    // The field of view arrives in radians; it passes through degrees as the
    // angle of view of the settings file does.
    data_->focalLength =
        data_->sensorWidth * 0.5 / std::tan(geo[kFieldOfView] * kRadToDeg * 0.5 * kDegToRad);
    data_->georeference.setPlatformAttitude(geo[kYaw], geo[kPitch], geo[kRoll]);
    data_->georeference.setGimbalAttitude(geo[kGimbalYaw], geo[kGimbalPitch], geo[kGimbalRoll]);
}

double GeoCamera::offNadirAngle() const {
    const Eigen::Matrix3d& E = data_->georeference.cameraToEnu();
    double a;
    double b;
    switch (data_->georeference.mountType()) {
        case 2:
            a = std::atan2(E(0, 2), std::sqrt(E(1, 2) * E(1, 2) + E(2, 2) * E(2, 2)));
            b = std::atan2(-E(1, 2), E(2, 2));
            break;
        case 3:
            a = std::atan2(-E(0, 2), E(2, 2));
            b = std::atan2(-E(1, 2), std::sqrt(E(2, 2) * E(2, 2) + E(0, 2) * E(0, 2)));
            break;
        default:
            // Types 1 and 0 both look along the camera's -z axis.
            a = std::atan2(E(2, 0), E(2, 2));
            b = std::atan2(-E(2, 1), std::sqrt(E(0, 1) * E(0, 1) + E(1, 1) * E(1, 1)));
            break;
    }
    return std::acos(std::cos(b) * std::cos(a));
}

ReferencePoints GeoCamera::referencePoints() const {
    const double w = data_->sensorWidth * 0.5;
    const double h = data_->sensorHeight * 0.5;
    const double s = data_->focalLength / data_->focalLength;
    ReferencePoints r;
    switch (data_->georeference.mountType()) {
        case 0:
            r << 0.0, -w, w, w, -w,
                 0.0, h, h, -h, -h,
                 -s, -s, -s, -s, -s;
            break;
        case 2:
            r << 0.0, h, h, -h, -h,
                 0.0, -w, w, w, -w,
                 s, s, s, s, s;
            break;
        case 3:
            r << 0.0, -w, w, w, -w,
                 0.0, -h, -h, h, h,
                 s, s, s, s, s;
            break;
        default:
            r << 0.0, -h, -h, h, h,
                 0.0, w, -w, -w, w,
                 s, s, s, s, s;
            break;
    }
    return r;
}

Points3 GeoCamera::imageToGround(const Points3& rays) const {
    const GeoCameraData& camera = *data_;
    const Eigen::Matrix3d& C = camera.georeference.cameraToNed();
    const spatial::NedOrigin origin = spatial::nedOrigin(position(), camera.georeference.ellipsoid());
    const double h = camera.altitude - camera.groundHeight - kGroundPlaneOffset;
    Points3 result(3, rays.cols());
    for (Eigen::Index k = 0; k < rays.cols(); ++k) {
        const Eigen::Vector3d v = rotate(C, rays(0, k), rays(1, k), rays(2, k));
        if (v(2) < 0.0) {
            result.col(k).setConstant(kNaN);
            continue;
        }
        result.col(k) =
            spatial::nedToGeodetic(origin, v(0) * h / v(2), v(1) * h / v(2), h * v(2) / v(2));
    }
    return result;
}

Points3 GeoCamera::groundToImage(const Points3& points) {
    const GroundProjection projection(*data_);
    const PlanePoints p = planePoints(projection, points);
    const double D = projection.reference;
    const Eigen::Index n = p.cols();

    Eigen::Index count = 0;
    for (Eigen::Index k = 0; k < n; ++k) {
        if (p(3, k) * D > 0.0) {
            ++count;
        }
        if (crosses(p, k)) {
            ++count;
        }
    }

    spatial::DirectGeoreference& georeference = data_->georeference;
    const bool record = georeference.recordingSources();
    Points3 result(3, count);
    Eigen::Index column = 0;
    for (Eigen::Index k = 0; k < n; ++k) {
        const Eigen::Vector3d pk = p.block<3, 1>(0, k);
        if (p(3, k) * D > 0.0) {
            projection.project(pk, result, column++);
            if (record) {
                georeference.recordSource({static_cast<int32_t>(k), true});
            }
        }
        if (crosses(p, k)) {
            projection.project(projection.crossing(pk, p(3, k), p.block<3, 1>(0, k + 1)), result,
                               column++);
            if (record) {
                georeference.recordSource({static_cast<int32_t>(k + 1), false});
            }
        }
    }
    // Only written when armed, so that projections that record nothing leave
    // the camera untouched.
    if (georeference.sourcesArmed()) {
        georeference.armSources(false);
    }
    return result;
}

Points3 GeoCamera::groundToImageUnclipped(const Points3& points) const {
    const GroundProjection projection(*data_);
    const PlanePoints p = planePoints(projection, points);
    const Eigen::Index n = p.cols();

    Eigen::Index count = n;
    for (Eigen::Index k = 0; k + 1 < n; ++k) {
        if (crosses(p, k)) {
            ++count;
        }
    }

    Points3 result(3, count);
    Eigen::Index column = 0;
    for (Eigen::Index k = 0; k < n; ++k) {
        const Eigen::Vector3d pk = p.block<3, 1>(0, k);
        projection.project(pk, result, column++);
        if (crosses(p, k)) {
            projection.project(projection.crossing(pk, p(3, k), p.block<3, 1>(0, k + 1)), result,
                               column++);
        }
    }
    return result;
}

}  // namespace motion
}  // namespace qvar
