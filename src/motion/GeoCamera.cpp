/*
 * Projects camera rays onto the ground and ground points back onto the image plane, for a pose
 * that update() takes from telemetry. Rays are rotated into the local north/east/down frame, met
 * with the ground model and returned as geodetic columns. In the other direction, geodetic points
 * become kernel vertices and go through a ProjectionKernel with constants built from the same
 * pose. The Earth model picks a flat or an Earth-centred branch both ways. The sensor width has to
 * be set before an angle of view or a telemetry record arrives, because the focal length is
 * derived from it at that moment.
 */
#include "motion/GeoCamera.h"

#include <cmath>
#include <utility>
#include <vector>

#include "records/MathConstants.h"

namespace qvar {
namespace motion {
namespace {

using spatial::kDegToRad;
using spatial::kRadToDeg;
using spatial::Points3;

// Sums are written out left to right so that every caller of these helpers
// gets the same bits, whatever the vectorisation of a matrix product.
inline Eigen::Vector3d rotate(const Eigen::Matrix3d& m, double x, double y, double z) {
    return Eigen::Vector3d(m(0, 0) * x + m(0, 1) * y + m(0, 2) * z,
                           m(1, 0) * x + m(1, 1) * y + m(1, 2) * z,
                           m(2, 0) * x + m(2, 1) * y + m(2, 2) * z);
}

// The vertices (x longitude, y latitude, z height) of geodetic columns
// (latitude, longitude, height).
std::vector<Vertex3> verticesOf(const Points3& points) {
    std::vector<Vertex3> vertices(static_cast<std::size_t>(points.cols()));
    for (Eigen::Index k = 0; k < points.cols(); ++k) {
        // Rows 0 and 1 change places: a column (48, 11, 300) becomes the vertex (11, 48, 300).
        vertices[static_cast<std::size_t>(k)] = Vertex3{points(1, k), points(0, k), points(2, k)};
    }
    return vertices;
}

// The reference plane, which lives for the process: the pointer owns nothing.
std::shared_ptr<const spatial::GroundModel> referenceGround() {
    // Aliasing constructor with an empty owner: the pointer tests as non-null, but there is no
    // reference count and nothing is deleted when the last copy goes.
    return std::shared_ptr<const spatial::GroundModel>(std::shared_ptr<void>(),
                                                       &spatial::GroundPlane::reference());
}

}  // namespace

GeoCameraData::GeoCameraData() : ground(referenceGround()) {}

GeoCamera::GeoCamera() : data_(std::make_shared<GeoCameraData>()) {}

void GeoCamera::setGround(std::shared_ptr<const spatial::GroundModel> ground) {
    // Null is replaced here so that the projections can dereference the ground without a check.
    data_->ground = ground ? std::move(ground) : referenceGround();
}

GeoCamera GeoCamera::deepCopy() const {
    GeoCamera copy;
    *copy.data_ = *data_;
    // The assignment above copies the georeference as a plain member; replacing it with its own
    // deep copy keeps the two cameras independent. The ground pointer stays shared.
    copy.data_->georeference = data_->georeference.deepCopy();
    return copy;
}

void GeoCamera::setAngleOfView(double degrees) {
    // Half the sensor width over the tangent of half the angle: 0.036 m and 90 degrees give 0.018
    // / tan(45 degrees) = 0.018 m. A later setSensorWidth leaves this focal length as it was.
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

// For a rotation matrix the product of the two cosines reduces to E(2, 2) in each branch, so 1
// gives 0, 0.5 gives pi/3 and -1 gives pi. Going through cosines keeps the argument of acos within
// [-1, 1], where a matrix element rounded slightly above 1 would yield not-a-number.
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
            // The root is the horizontal length of column 1. In a rotation matrix it equals
            // sqrt(E(2, 0)^2 + E(2, 2)^2), the denominator hidden in cos(a), and so cancels it.
            b = std::atan2(-E(2, 1), std::sqrt(E(0, 1) * E(0, 1) + E(1, 1) * E(1, 1)));
            break;
    }
    return std::acos(std::cos(b) * std::cos(a));
}

ReferencePoints GeoCamera::referencePoints() const {
    const double w = data_->sensorWidth * 0.5;
    const double h = data_->sensorHeight * 0.5;
    // The homogeneous coordinate is 1 for every usable camera, but written as
    // focalLength / focalLength it is not a number before the focal length
    // is known (0 / 0) or when it broke down, and the calibration fitted to
    // these points then fails visibly instead of looking valid.
    const double s = data_->focalLength / data_->focalLength;
    // Each column is one point, centre first, then the corners in a walk around the sensor whose
    // first edge spans the width. The width lies along x for types 0 and 3 and along y otherwise:
    // a 0.036 by 0.024 m sensor of type 1 has its first corner at (-0.012, 0.018).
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
    if (camera.earth == spatial::EarthModel::kEllipsoid) {
        return imageToEllipsoid(rays);
    }
    const Eigen::Matrix3d& C = camera.georeference.cameraToNed();
    // Depends on the pose alone, so one origin serves all rays.
    const spatial::NedOrigin origin = spatial::nedOrigin(position(), camera.georeference.ellipsoid());
    const spatial::GroundModel& ground = *camera.ground;
    Points3 result(3, rays.cols());
    for (Eigen::Index k = 0; k < rays.cols(); ++k) {
        const Eigen::Vector3d v = rotate(C, rays(0, k), rays(1, k), rays(2, k));
        Eigen::Vector3d offset;
        if (!ground.intersectFrom(v, position(), camera.groundHeight, offset)) {
            // A miss still fills its column, so column k of the result always belongs to ray k.
            result.col(k).setConstant(kNaN);
            continue;
        }
        result.col(k) = spatial::nedToGeodetic(origin, offset(0), offset(1), offset(2));
    }
    return result;
}

Points3 GeoCamera::imageToEllipsoid(const Points3& rays) const {
    const GeoCameraData& camera = *data_;
    const Eigen::Matrix3d& C = camera.georeference.cameraToNed();
    const spatial::Ellipsoid& ellipsoid = camera.georeference.ellipsoid();
    // The pose fields are filled once; the loop changes only the two directions.
    spatial::EarthRay ray;
    ray.position = position();
    ray.origin = spatial::geodeticToEcef(camera.latitude, camera.longitude, camera.altitude, ellipsoid);
    ray.ecefToNed = spatial::ecefToNedRotation(camera.latitude, camera.longitude);
    ray.ellipsoid = ellipsoid;
    // The transpose of a rotation is its inverse.
    const Eigen::Matrix3d nedToEcef = ray.ecefToNed.transpose();
    const spatial::GroundModel& ground = *camera.ground;
    Points3 result(3, rays.cols());
    for (Eigen::Index k = 0; k < rays.cols(); ++k) {
        ray.directionNed = rotate(C, rays(0, k), rays(1, k), rays(2, k));
        ray.direction = nedToEcef * ray.directionNed;
        Eigen::Vector3d point;
        if (!ground.intersectEarthCentred(ray, camera.groundHeight, point)) {
            result.col(k).setConstant(kNaN);
            continue;
        }
        // Already geodetic, unlike the flat branch, which has to convert a metric offset.
        result.col(k) = point;
    }
    return result;
}

// Builds the same ray as the loop of imageToEllipsoid, so the two must change together. It does
// not consult the Earth model, and the direction is not normalised: it keeps the length of
// `cameraRay`.
spatial::EarthRay GeoCamera::earthRayOf(const Eigen::Vector3d& cameraRay) const {
    const GeoCameraData& camera = *data_;
    spatial::EarthRay ray;
    ray.position = position();
    ray.origin =
        spatial::geodeticToEcef(camera.latitude, camera.longitude, camera.altitude, camera.georeference.ellipsoid());
    ray.ecefToNed = spatial::ecefToNedRotation(camera.latitude, camera.longitude);
    ray.ellipsoid = camera.georeference.ellipsoid();
    ray.directionNed = rotate(camera.georeference.cameraToNed(), cameraRay(0), cameraRay(1), cameraRay(2));
    const Eigen::Matrix3d nedToEcef = ray.ecefToNed.transpose();
    ray.direction = nedToEcef * ray.directionNed;
    return ray;
}

// Branches on the same field as kernelVerticesOf; the two must agree, or the kernel would get
// vertices in the wrong coordinates. The result describes the current pose and has to be requested
// again after an update.
spatial::GroundProjection GeoCamera::groundProjection() const {
    const GeoCameraData& camera = *data_;
    if (camera.earth == spatial::EarthModel::kEllipsoid) {
        return spatial::earthCentredGroundProjection(position(), camera.georeference.ellipsoid(),
                                                     camera.georeference.cameraToNed(), camera.focalLength,
                                                     camera.groundHeight);
    }
    return spatial::groundProjection(position(), camera.georeference.ellipsoid(),
                                     camera.georeference.cameraToNed(), camera.focalLength,
                                     camera.groundHeight);
}

Points3 GeoCamera::groundToImage(const Points3& points) {
    const std::vector<Vertex3> vertices = kernelVerticesOf(points);
    spatial::ProjectionKernel kernel;
    spatial::DirectGeoreference& georeference = data_->georeference;
    const Points3 result = kernel.projectToImagePlane(groundProjection(), vertices.data(), vertices.size(),
                                                      true, georeference.activeSources());
    // Must follow the projection, which asks for the active sources. Recording therefore covers
    // one polyline per arming, and the caller arms again for the next.
    georeference.disarmSources();
    return result;
}

Points3 GeoCamera::groundToImageUnclipped(const Points3& points) const {
    const std::vector<Vertex3> vertices = kernelVerticesOf(points);
    spatial::ProjectionKernel kernel;
    // `false` keeps the vertices behind the near plane, and the null sources leave the camera's
    // recording state untouched, which lets this method be const.
    return kernel.projectToImagePlane(groundProjection(), vertices.data(), vertices.size(), false, nullptr);
}

std::vector<Vertex3> GeoCamera::kernelVerticesOf(const Points3& points) const {
    std::vector<Vertex3> vertices = verticesOf(points);
    if (data_->earth == spatial::EarthModel::kEllipsoid) {
        // Converts in place: input and output are the same buffer.
        spatial::earthCentredVertices(vertices.data(), vertices.size(), data_->georeference.ellipsoid(),
                                      vertices.data());
    }
    return vertices;
}

}  // namespace motion
}  // namespace qvar
