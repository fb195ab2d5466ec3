#pragma once

// The camera model of both calculators: a fixed description (image size,
// sensor size, focal length), the latest position and reference ground height
// from telemetry, and the rotation chain from camera to local north/east/down
// coordinates; with the projections between image and ground built on it.
//
// Frames and units:
// - camera frame (mounting type 1): the camera looks along its -z axis, +x
//   points to the top of the image, +y to its left; image-plane points lie at
//   z = -focalLength (metres);
// - local frame: north/east/down in metres, origin at the camera;
// - geodetic columns: (latitude (degrees), longitude (degrees), height
//   (metres)).

#include <memory>
#include <vector>

#include <Eigen/Core>

#include "qv_ar_engine/Records.h"
#include "records/MathConstants.h"
#include "spatial/DirectGeoreference.h"
#include "spatial/Geodesy.h"
#include "spatial/GroundModel.h"
#include "spatial/ImageCalibration.h"
#include "spatial/ProjectionKernel.h"

namespace qvar {
namespace motion {

/// The five sensor-plane reference points (see spatial/ImageCalibration.h).
using ReferencePoints = spatial::ReferencePoints;

/// The state of one camera, shared by the copies of a GeoCamera.
struct GeoCameraData {
    /// The ground is the reference plane (GroundPlane::reference()).
    GeoCameraData();

    int imageWidth = 0;          ///< pixels
    int imageHeight = 0;         ///< pixels
    double sensorWidth = 0.0;    ///< metres
    double sensorHeight = 0.0;   ///< metres
    double focalLength = 0.0;    ///< metres
    // Not-a-number until the first update.
    double groundHeight = kNaN;  ///< reference ground height (metres)
    double latitude = kNaN;      ///< degrees
    double longitude = kNaN;     ///< degrees
    double altitude = kNaN;      ///< metres
    spatial::DirectGeoreference georeference{1};
    /// What imageToGround's rays meet; never null. Shared by deep copies: a
    /// ground model is read only.
    std::shared_ptr<const spatial::GroundModel> ground;
    /// The flat local frame unless set otherwise.
    spatial::EarthModel earth = spatial::EarthModel::kFlat;
};

/// A camera. Copies share one GeoCameraData, so an update through one copy is
/// seen by all; deepCopy() makes an independent camera. Not thread-safe: the
/// owner orders updates and projections. Projections that record no vertex
/// sources (imageToGround, groundToImageUnclipped, and groundToImage while
/// recording is not armed) only read the camera.
class GeoCamera {
public:
    /// Zero image size, sensor size and focal length; identity gimbal and
    /// platform rotations; mounting type 1.
    GeoCamera();

    /// An independent camera with the same state (nothing shared).
    GeoCamera deepCopy() const;

    void setImageWidth(int pixels) { data_->imageWidth = pixels; }
    void setImageHeight(int pixels) { data_->imageHeight = pixels; }
    void setSensorWidth(double metres) { data_->sensorWidth = metres; }
    void setSensorHeight(double metres) { data_->sensorHeight = metres; }
    /// Sets the focal length (metres) from the horizontal angle of view across
    /// the sensor width (degrees): sensorWidth * 0.5 / tan(degrees / 2).
    void setAngleOfView(double degrees);

    int imageWidth() const { return data_->imageWidth; }
    int imageHeight() const { return data_->imageHeight; }
    double sensorWidth() const { return data_->sensorWidth; }      ///< metres
    double sensorHeight() const { return data_->sensorHeight; }    ///< metres
    double focalLength() const { return data_->focalLength; }      ///< metres
    double groundHeight() const { return data_->groundHeight; }    ///< metres
    double latitude() const { return data_->latitude; }            ///< degrees
    double longitude() const { return data_->longitude; }          ///< degrees
    double altitude() const { return data_->altitude; }            ///< metres
    /// (latitude (degrees), longitude (degrees), altitude (metres)).
    Eigen::Vector3d position() const;

    /// Rotation from camera coordinates to local north/east/down.
    const Eigen::Matrix3d& cameraToNed() const { return data_->georeference.cameraToNed(); }
    spatial::DirectGeoreference& georeference() { return data_->georeference; }
    const spatial::DirectGeoreference& georeference() const { return data_->georeference; }

    /// Takes one frame's telemetry: ground height, position, focal length from
    /// the field of view (radians, across the sensor width), platform and
    /// gimbal attitudes.
    void update(const GeoInfo& geo);

    /// Angle between the optical axis and the vertical (radians, 0 to pi).
    double offNadirAngle() const;

    /// Sensor centre and corners (half sensor sizes in metres, homogeneous
    /// coordinate focalLength / focalLength) arranged for the mounting type.
    ReferencePoints referencePoints() const;

    /// The ground that imageToGround meets: the reference plane unless
    /// another model was set.
    const spatial::GroundModel& ground() const { return *data_->ground; }
    /// Replaces the ground that imageToGround meets (null restores the
    /// reference plane). Ground-to-image projection keeps its near plane
    /// referenced to the ground plane whatever the model.
    void setGround(std::shared_ptr<const spatial::GroundModel> ground);

    /// The Earth the projections work on: the flat local frame (the default)
    /// or the ellipsoid, on which the position and every ray are
    /// Earth-centred, the ground plane is the surface at its height above the
    /// ellipsoid and rays above the true horizon meet nothing.
    spatial::EarthModel earthModel() const { return data_->earth; }
    void setEarthModel(spatial::EarthModel earth) { data_->earth = earth; }

    /// Reverse projection: directions in the camera frame (one per column) to
    /// the geodetic points (latitude (degrees), longitude (degrees), height
    /// (metres)) where they meet the ground (the reference ground plane of
    /// spatial/GroundModel.h unless setGround chose another). A ray that
    /// misses it (for the plane: one pointing above the horizon) gives a
    /// not-a-number column. On the ellipsoid each ray is a straight line from
    /// the camera's Earth-centred position, the plane is the surface 50 m
    /// above the ground height over the ellipsoid, and a ray above its true
    /// horizon (or from a camera below it) gives a not-a-number column.
    spatial::Points3 imageToGround(const spatial::Points3& rays) const;

    /// The straight line of sight on the ellipsoid of the ray with direction
    /// `cameraRay` in the camera frame (metres): the ray imageToGround follows
    /// on the curved Earth, from the camera's Earth-centred position.
    spatial::EarthRay earthRayOf(const Eigen::Vector3d& cameraRay) const;

    /// Forward projection of one polyline of geodetic points (latitude
    /// (degrees), longitude (degrees), height (metres)) in column order to
    /// image-plane points (x, y, -focalLength) of the camera frame (metres).
    /// Vertices behind the near plane are dropped and a crossing point is
    /// inserted where a segment crosses it; while recording is armed the
    /// source of every output column is appended to the sources. Disarms
    /// recording.
    spatial::Points3 groundToImage(const spatial::Points3& points);

    /// As groundToImage, but keeps every vertex (those behind the camera land
    /// mirrored through the image centre) and still inserts the crossings.
    /// Records nothing.
    spatial::Points3 groundToImageUnclipped(const spatial::Points3& points) const;

    /// The constants of this pose's ground-to-image projection, for
    /// projecting a whole frame with a ProjectionKernel. On the ellipsoid the
    /// kernel takes Earth-centred vertices (spatial::earthCentredVertices).
    spatial::GroundProjection groundProjection() const;

    void setSourceRecording(bool enabled) { data_->georeference.setSourceRecording(enabled); }
    void armSources(bool armed) { data_->georeference.armSources(armed); }
    void clearSources() { data_->georeference.clearSources(); }
    std::vector<spatial::VertexSource> copySources() const { return data_->georeference.sources(); }

private:
    // imageToGround on the ellipsoid: every ray a straight line from the
    // camera's Earth-centred position.
    spatial::Points3 imageToEllipsoid(const spatial::Points3& rays) const;
    // The vertices the kernel takes for geodetic columns: geodetic, or
    // Earth-centred on the ellipsoid.
    std::vector<Vertex3> kernelVerticesOf(const spatial::Points3& points) const;

    std::shared_ptr<GeoCameraData> data_;
};

}  // namespace motion
}  // namespace qvar
