#pragma once

// The ground that the engines place things on: where a line of sight from the
// camera meets the ground (pixel to ground), and how far below the camera
// that ground lies (the reference point of the near plane in ground to
// image). Both engines, the camera and the projection kernel reach the
// ground only through this unit.
//
// Today the ground is one horizontal plane per frame, kGroundPlaneOffset
// above the ground height of the frame's telemetry. Another ground (terrain)
// implements GroundModel and is handed to the camera in its place; the plane
// stays the default, and its arithmetic stays exactly as written here.
//
// Frames and units: directions and offsets are north/east/down (metres) from
// the camera; heights are metres above the ellipsoid.

#include <Eigen/Core>

#include "qv_ar_engine/EngineConstants.h"
#include "spatial/Geodesy.h"

namespace qvar {
namespace spatial {

/// The Earth that a camera's rays and projections work on.
enum class EarthModel {
    /// The flat local frame around the camera (spatial/Geodesy.h's
    /// tangent-plane conversions); the ground is a horizontal plane.
    kFlat,
    /// The WGS 84 ellipsoid: the camera's position and rays in Earth-centred
    /// coordinates, the local frame only for the attitude; the ground plane
    /// becomes the surface at the ground height above the ellipsoid, and rays
    /// above its true horizon meet nothing.
    kEllipsoid,
};

/// A straight line of sight from the camera on the curved Earth.
struct EarthRay {
    /// The camera: latitude (degrees), longitude (degrees), altitude (metres).
    Eigen::Vector3d position;
    /// The camera in Earth-centred coordinates (metres).
    Eigen::Vector3d origin;
    /// The ray's direction in Earth-centred coordinates (any length).
    Eigen::Vector3d direction;
    /// The same direction in the camera's north/east/down axes.
    Eigen::Vector3d directionNed;
    /// Earth-centred vectors to the camera's north/east/down axes.
    Eigen::Matrix3d ecefToNed;
    /// The ellipsoid the Earth-centred coordinates refer to.
    Ellipsoid ellipsoid;
};

/// Metres added to every height that the vector dataset stores, so that the
/// features lie above the ground plane that the pixel-to-ground conversion
/// meets (the plane 50 m above the ground height, a dataset at height 0 at
/// 80 m).
constexpr double kDatasetHeightOffset = qvar::kDatasetHeightOffsetMetres;

/// Where a line of sight meets the ground.
class GroundModel {
public:
    virtual ~GroundModel() = default;

    /// Sets `offset` to the north/east/down offset (metres) from the camera,
    /// at `altitude` (metres) over telemetry ground height `groundHeight`
    /// (metres), of the point where the ray along `direction`
    /// (north/east/down, any length) meets the ground, and returns true;
    /// returns false, `offset` unspecified, when the ray never meets it.
    /// A true result may still carry infinite or not-a-number elements, as
    /// the arithmetic of a degenerate ray or pose gives them.
    virtual bool intersect(const Eigen::Vector3d& direction, double altitude, double groundHeight,
                           Eigen::Vector3d& offset) const = 0;

    /// As intersect, from a camera at `position` (latitude (degrees),
    /// longitude (degrees), altitude (metres)), for a ground that depends on
    /// where the camera is (an elevation model). The default is intersect
    /// with the altitude alone; the camera calls this one.
    virtual bool intersectFrom(const Eigen::Vector3d& direction, const Eigen::Vector3d& position,
                               double groundHeight, Eigen::Vector3d& offset) const {
        return intersect(direction, position(2), groundHeight, offset);
    }

    /// The curved Earth's question: sets `point` to the geodetic position
    /// (latitude (degrees), longitude (degrees), height (metres)) where the
    /// straight ray meets the ground over telemetry ground height
    /// `groundHeight` (metres), and returns true; false, `point`
    /// unspecified, when it never meets it. The default answers as the flat
    /// local frame does (intersectFrom, then the tangent-plane conversion),
    /// so that a model that knows only that frame keeps its answer.
    virtual bool intersectEarthCentred(const EarthRay& ray, double groundHeight, Eigen::Vector3d& point) const;
};

/// The horizontal plane kGroundPlaneOffset above the telemetry's ground
/// height: the reference ground of both engines.
class GroundPlane final : public GroundModel {
public:
    /// Height of the plane above the telemetry's ground height (metres).
    static constexpr double kGroundPlaneOffset = qvar::kGroundPlaneHeightMetres;

    /// How far (metres) the plane lies below a camera at `altitude` over
    /// telemetry ground height `groundHeight`: altitude - groundHeight - 50,
    /// negative when the camera is below the plane.
    static double depthBelowCamera(double altitude, double groundHeight) {
        return altitude - groundHeight - kGroundPlaneOffset;
    }

    /// The point where the ray along `direction` (north/east/down, any length)
    /// meets the horizontal plane `depth` metres below its start:
    /// direction * depth / direction(2), each element on its own (the down
    /// element too). Three not-a-number values when the ray points upwards
    /// (direction(2) < 0); a horizontal, infinite or not-a-number direction
    /// gives the infinities or not-a-number values the division makes.
    static Eigen::Vector3d intersectAtDepth(const Eigen::Vector3d& direction, double depth);

    /// False for a ray that points upwards (direction(2) < 0); otherwise
    /// `offset` = intersectAtDepth(direction, depthBelowCamera(altitude,
    /// groundHeight)).
    bool intersect(const Eigen::Vector3d& direction, double altitude, double groundHeight,
                   Eigen::Vector3d& offset) const override;

    /// On the curved Earth the plane is the surface kGroundPlaneOffset above
    /// the ground height over the ellipsoid: the first point of the straight
    /// ray at that geodetic height. False for a ray above its true horizon and
    /// for a camera below it.
    bool intersectEarthCentred(const EarthRay& ray, double groundHeight, Eigen::Vector3d& point) const override;

    /// The plane of every camera that has not been given another ground.
    static const GroundPlane& reference();
};

}  // namespace spatial
}  // namespace qvar
