#pragma once

// The per-vertex work of projecting ground points into an image, shared by the
// calculators of both engines and by the camera's own projections.
//
// A frame's constants (the local frame's radii, the rotation, the near plane,
// the inverse calibration) are computed once per frame into a GroundProjection
// and a PixelMapping. The kernel then works on flat vertex arrays in two
// passes: a branch-free pass computes every vertex's plane value and
// image-plane point (and pixel), which the compiler vectorises; a second pass
// keeps the vertices beyond the near plane, inserts the crossings and writes
// the output. Every vertex goes through the same operations in the same order
// as in the one-vertex-at-a-time definition of the camera model, so the
// results are the same bits.
//
// Frames and units are those of motion/GeoCamera.h: vertices are (x longitude
// (degrees), y latitude (degrees), z height (metres)), or, for a frame of
// the curved Earth (GroundProjection::earthCentred), Earth-centred (x, y, z;
// metres, see earthCentredVertices), image-plane points
// (x, y) are metres in the camera frame at z = -focalLength, pixels are
// (column, row).

#include <cstddef>
#include <vector>

#include <Eigen/Core>
#include <opencv2/core/types.hpp>

#include "qv_ar_engine/Records.h"
#include "spatial/DirectGeoreference.h"
#include "spatial/Geodesy.h"

namespace qvar {
namespace spatial {

/// The constants of ground-to-image projection for one camera pose.
struct GroundProjection {
    NedOrigin origin;             ///< the local frame around the camera
    Eigen::Matrix3d cameraToNed;  ///< rotation from camera axes to north/east/down
    double focalLength;           ///< metres
    /// |altitude - groundHeight| (metres): every point is moved along its line
    /// of sight onto the horizontal plane this far below the camera.
    double depth;
    /// The optical axis in north/east/down, of length focalLength. The plane
    /// value of a local point X is q(X) = axis . X + offset; points with
    /// q > 0 lie beyond the near plane.
    Eigen::Vector3d axis;
    double offset;
    /// q of the point where the optical axis meets the ground plane
    /// (GroundPlane, spatial/GroundModel.h; not a number when the axis points
    /// above the horizon). A vertex is kept when its q has the sign of this
    /// one.
    double reference;
    /// The curved Earth: the vertices are Earth-centred, and a vertex's local
    /// offset is ecefToNed * (vertex - cameraEcef). False for the flat local
    /// frame, whose vertices are geodetic.
    bool earthCentred = false;
    Eigen::Vector3d cameraEcef = Eigen::Vector3d::Zero();  ///< metres
    Eigen::Matrix3d ecefToNed = Eigen::Matrix3d::Identity();
    /// The curved Earth's per-vertex constants: the optical axis as an
    /// Earth-centred vector (axis . ecefToNed, summed left to right), and the
    /// rotation from Earth-centred vectors to camera axes (cameraToNed
    /// transposed times ecefToNed, each element summed left to right). A
    /// vertex with difference d from the camera and s = depth / |(ecefToNed
    /// d).down| has plane value (axisEcef . d) * s + offset and camera
    /// coordinates (cameraFromEcef d) * s.
    Eigen::Vector3d axisEcef = Eigen::Vector3d::Zero();
    Eigen::Matrix3d cameraFromEcef = Eigen::Matrix3d::Identity();
};

/// The projection constants of a camera at (latitude (degrees), longitude
/// (degrees), altitude (metres)) over ground at `groundHeight` (metres).
GroundProjection groundProjection(const Eigen::Vector3d& position, const Ellipsoid& ellipsoid,
                                  const Eigen::Matrix3d& cameraToNed, double focalLength,
                                  double groundHeight);

/// The same on the curved Earth: Earth-centred vertices, and the near plane's
/// reference point where the optical axis, a straight ray, meets the surface
/// GroundPlane::kGroundPlaneOffset above `groundHeight` over the ellipsoid
/// (not a number when the axis passes above its true horizon or the camera
/// is below it, so that no vertex is kept).
GroundProjection earthCentredGroundProjection(const Eigen::Vector3d& position, const Ellipsoid& ellipsoid,
                                              const Eigen::Matrix3d& cameraToNed, double focalLength,
                                              double groundHeight);

/// Earth-centred vertices (x, y, z; metres) of vertices (x longitude
/// (degrees), y latitude (degrees), z height (metres)), in the same order:
/// the curved Earth's form of a store that is projected frame after frame.
std::vector<Vertex3> earthCentredVertices(const std::vector<Vertex3>& vertices, const Ellipsoid& ellipsoid);
void earthCentredVertices(const Vertex3* vertices, std::size_t count, const Ellipsoid& ellipsoid,
                          Vertex3* out);

/// Image-plane point (metres) to pixel coordinates: rows 1 and 2 of the
/// inverse calibration, u = uFromX * x + uFromY * y + uOffset (summed left to
/// right), v likewise.
struct PixelMapping {
    explicit PixelMapping(const Eigen::Matrix3d& inverseCalibration);

    double uFromX;
    double uFromY;
    double uOffset;
    double vFromX;
    double vFromY;
    double vOffset;
};

/// pixels[k] = the pixel of the unrounded pixel coordinates (u[k], v[k]),
/// each rounded as roundPixelCoordinate does, for k < count.
void roundPixels(const double* u, const double* v, std::size_t count, cv::Point* pixels);

/// Projects vertex arrays. Holds only scratch space, which grows to the
/// longest polyline seen and is then reused, so that projecting frame after
/// frame allocates nothing. One kernel per thread.
class ProjectionKernel {
public:
    ProjectionKernel() = default;
    ProjectionKernel(const ProjectionKernel&) = delete;
    ProjectionKernel& operator=(const ProjectionKernel&) = delete;

    /// The clipped projection of one polyline into `pixels` (its content
    /// replaced, its storage kept): the vertices beyond the near plane, and a
    /// crossing point wherever a segment crosses it. When `sources` is not
    /// null, the source of every output pixel is appended to it.
    void projectPolyline(const GroundProjection& frame, const PixelMapping& mapping,
                         const Vertex3* vertices, std::size_t count, std::vector<cv::Point>& pixels,
                         std::vector<VertexSource>* sources);

    /// projectPolyline of polylines[i] into pixels[i], for i from 0 to
    /// count - 1. When `sources` is not null, sources[i] is replaced by the
    /// sources of pixels[i]. Short polylines are projected together, so the
    /// cost per polyline is small.
    void projectPolylines(const GroundProjection& frame, const PixelMapping& mapping,
                          const std::vector<Vertex3>* polylines, std::size_t count,
                          std::vector<cv::Point>* pixels, std::vector<VertexSource>* sources);

    /// Every vertex projected on its own, without clipping: pixels[k] is the
    /// pixel of vertices[k] (a vertex behind the camera lands mirrored through
    /// the image centre). Allocates nothing.
    void projectPoints(const GroundProjection& frame, const PixelMapping& mapping,
                       const Vertex3* vertices, std::size_t count, cv::Point* pixels) const;

    /// The image-plane points (x, y, -focalLength) of one polyline, one per
    /// column: clipped as in projectPolyline (recording into `sources` when
    /// it is not null), or every vertex kept with the crossings still
    /// inserted.
    Points3 projectToImagePlane(const GroundProjection& frame, const Vertex3* vertices,
                                std::size_t count, bool clip, std::vector<VertexSource>* sources);

private:
    // Per vertex of the polyline being projected: plane value, image-plane
    // point (x, y) and pixel.
    std::vector<double> planeValues_;
    std::vector<double> imageX_;
    std::vector<double> imageY_;
    std::vector<cv::Point> pixels_;
    // The clipped output of that polyline.
    std::vector<cv::Point> clipped_;
    // The vertices of short polylines, gathered.
    std::vector<Vertex3> gathered_;
};

}  // namespace spatial
}  // namespace qvar
