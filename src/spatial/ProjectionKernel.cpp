#include "spatial/ProjectionKernel.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "spatial/ImageCalibration.h"

namespace qvar {
namespace spatial {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The horizontal plane on which the near plane's reference point lies is this
// far above the reference ground height (metres).
constexpr double kGroundPlaneOffset = 50.0;
// The near plane's offset term is the camera's height above the ground divided
// by this (negative) number.
constexpr double kNearPlaneDivisor = -300.0;
// A segment this parallel to the near plane has no crossing.
constexpr double kParallelLimit = 2.220446049250313e-16;

// A point of the local frame (north, east, down; metres).
struct LocalPoint {
    double north;
    double east;
    double down;
};

// The frame's constants as plain values, copied next to the loops that use
// them so that they stay in registers.
struct VertexMath {
    explicit VertexMath(const GroundProjection& frame)
        : origin(frame.origin),
          depth(frame.depth),
          axisNorth(frame.axis(0)),
          axisEast(frame.axis(1)),
          axisDown(frame.axis(2)),
          offset(frame.offset),
          reference(frame.reference),
          minusFocalLength(-frame.focalLength) {
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) {
                cameraToNed[3 * r + c] = frame.cameraToNed(r, c);
            }
        }
    }

    double c(int row, int column) const { return cameraToNed[3 * row + column]; }

    // The local offset of a geodetic point, moved along its line of sight onto
    // the horizontal plane `depth` below the camera. `longitude` is taken as
    // it is (no antimeridian wrap).
    LocalPoint moved(double latitude, double longitude, double height) const {
        const double north = northOf(origin, latitude);
        const double east = eastOf(origin, longitude);
        const double down = downOf(origin, height);
        const double distance = std::fabs(down);
        return LocalPoint{north * depth / distance, east * depth / distance, down * depth / distance};
    }

    // moved() of a vertex, with its longitude unwrapped where it lies across
    // the antimeridian.
    LocalPoint movedVertex(const Vertex3& vertex) const {
        double longitude = vertex.x;
        if (crossesAntimeridian(longitude - origin.longitudeDeg)) {
            longitude = unwrapLongitude(longitude, origin.longitudeDeg);
        }
        return moved(vertex.y, longitude, vertex.z);
    }

    bool needsUnwrap(const Vertex3& vertex) const {
        return crossesAntimeridian(vertex.x - origin.longitudeDeg);
    }

    // 1 when the vertex may need unwrapping: the sign bit of
    // 180 - |longitude difference| is set for every difference beyond a half
    // turn (and for some not-a-number ones). Or-ed over many vertices without
    // a branch, it tells whether the exact test is worth running on them.
    std::uint64_t mayNeedUnwrap(const Vertex3& vertex) const {
        const double margin = 180.0 - std::fabs(vertex.x - origin.longitudeDeg);
        std::uint64_t bits;
        std::memcpy(&bits, &margin, sizeof bits);
        return bits >> 63;
    }

    double planeValue(const LocalPoint& p) const {
        return axisNorth * p.north + axisEast * p.east + axisDown * p.down + offset;
    }

    // The image-plane point of a local point: camera coordinates are the
    // transposed rotation times the point; the image plane lies at
    // z = -focalLength.
    void imagePlane(const LocalPoint& p, double& x, double& y) const {
        const double cx = c(0, 0) * p.north + c(1, 0) * p.east + c(2, 0) * p.down;
        const double cy = c(0, 1) * p.north + c(1, 1) * p.east + c(2, 1) * p.down;
        const double cz = c(0, 2) * p.north + c(1, 2) * p.east + c(2, 2) * p.down;
        const double s = minusFocalLength / cz;
        x = cx * s;
        y = cy * s;
    }

    // The unrounded pixel coordinates of a local point.
    void pixelCoordinates(const LocalPoint& p, const PixelMapping& m, double& u, double& v) const {
        double x;
        double y;
        imagePlane(p, x, y);
        u = m.uFromX * x + m.uFromY * y + m.uOffset;
        v = m.vFromX * x + m.vFromY * y + m.vOffset;
    }

    // Where the segment from a (plane value qa) to b crosses the near plane.
    LocalPoint crossing(const LocalPoint& a, double qa, const LocalPoint& b) const {
        const LocalPoint step{b.north - a.north, b.east - a.east, b.down - a.down};
        const double e = std::fabs(axisNorth * step.north + axisEast * step.east + axisDown * step.down);
        if (e < kParallelLimit) {
            return LocalPoint{kNaN, kNaN, kNaN};
        }
        const double t = std::fabs(qa) / e;
        return LocalPoint{a.north + t * step.north, a.east + t * step.east, a.down + t * step.down};
    }

    // The crossing of the segment from vertex k to vertex k + 1.
    LocalPoint crossingAfter(const Vertex3* vertices, std::size_t k) const {
        const LocalPoint a = movedVertex(vertices[k]);
        return crossing(a, planeValue(a), movedVertex(vertices[k + 1]));
    }

    NedOrigin origin;
    double depth;
    double axisNorth;
    double axisEast;
    double axisDown;
    double offset;
    double reference;
    double minusFocalLength;
    std::array<double, 9> cameraToNed;  // row by row
};

// Most vertices of point features projected in one go (scratch on the stack).
constexpr std::size_t kPointBatch = 256;

// Pass 1 without branches: the unrounded pixel coordinates (u, v) of every
// vertex and, when kPlaneValues, its plane value, each vertex taken with its
// longitude as it is. Returns non-zero when some vertex may need its
// longitude unwrapped; unwrapAcrossAntimeridian then corrects those.
template <bool kPlaneValues>
std::uint64_t pixelCoordinates(const VertexMath& math, const PixelMapping& m,
                               const Vertex3* __restrict vertices, std::size_t count,
                               double* __restrict planeValues, double* __restrict u,
                               double* __restrict v) {
    std::uint64_t mayNeedUnwrap = 0;
    for (std::size_t k = 0; k < count; ++k) {
        const Vertex3& vertex = vertices[k];
        mayNeedUnwrap |= math.mayNeedUnwrap(vertex);
        const LocalPoint p = math.moved(vertex.y, vertex.x, vertex.z);
        if (kPlaneValues) {
            planeValues[k] = math.planeValue(p);
        }
        math.pixelCoordinates(p, m, u[k], v[k]);
    }
    return mayNeedUnwrap;
}

template <bool kPlaneValues>
void unwrapAcrossAntimeridian(const VertexMath& math, const PixelMapping& m, const Vertex3* vertices,
                              std::size_t count, double* planeValues, double* u, double* v) {
    for (std::size_t k = 0; k < count; ++k) {
        if (math.needsUnwrap(vertices[k])) {
            const LocalPoint p = math.movedVertex(vertices[k]);
            if (kPlaneValues) {
                planeValues[k] = math.planeValue(p);
            }
            math.pixelCoordinates(p, m, u[k], v[k]);
        }
    }
}

// Pass 1b: the rounded pixels.
void roundPixels(const double* __restrict u, const double* __restrict v, std::size_t count,
                 cv::Point* __restrict pixels) {
    for (std::size_t k = 0; k < count; ++k) {
        pixels[k] = cv::Point(roundPixelCoordinate(u[k]), roundPixelCoordinate(v[k]));
    }
}

template <typename T>
T* sized(std::vector<T>& scratch, std::size_t count) {
    if (scratch.size() < count) {
        scratch.resize(count);
    }
    return scratch.data();
}

// The second pass over one polyline, after the plane values are known: walks
// the vertices in order, hands every vertex to keep (all of them, or those on
// the reference's side of the near plane when clipping) to output.vertex(k),
// and every near-plane crossing between vertices k and k + 1 to
// output.crossing(k, point), recording the sources of the clipped output.
template <typename Output>
void keepAndClip(const double* planeValues, std::size_t count, bool clip, double reference,
                 std::vector<VertexSource>* sources, Output& output) {
    for (std::size_t k = 0; k < count; ++k) {
        const double q = planeValues[k];
        if (!clip || q * reference > 0.0) {
            output.vertex(k);
            if (sources != nullptr) {
                sources->push_back({static_cast<int32_t>(k), true});
            }
        }
        if (k + 1 < count && planeValues[k + 1] * q < 0.0) {
            output.crossing(k);
            if (sources != nullptr) {
                sources->push_back({static_cast<int32_t>(k + 1), false});
            }
        }
    }
}

}  // namespace

GroundProjection groundProjection(const Eigen::Vector3d& position, const Ellipsoid& ellipsoid,
                                  const Eigen::Matrix3d& cameraToNed, double focalLength,
                                  double groundHeight) {
    GroundProjection frame;
    frame.origin = nedOrigin(position, ellipsoid);
    frame.cameraToNed = cameraToNed;
    frame.focalLength = focalLength;
    const double altitude = position(2);
    const double heightAboveGround = altitude - groundHeight;
    frame.depth = std::fabs(heightAboveGround);
    const Eigen::Matrix3d& C = cameraToNed;
    const double f = focalLength;
    frame.axis = Eigen::Vector3d(C(0, 0) * 0.0 + C(0, 1) * 0.0 + C(0, 2) * -f,
                                 C(1, 0) * 0.0 + C(1, 1) * 0.0 + C(1, 2) * -f,
                                 C(2, 0) * 0.0 + C(2, 1) * 0.0 + C(2, 2) * -f);
    frame.offset = heightAboveGround / kNearPlaneDivisor;
    Eigen::Vector3d q(kNaN, kNaN, kNaN);
    if (!(frame.axis(2) < 0.0)) {
        const double planeDepth = altitude - groundHeight - kGroundPlaneOffset;
        q = Eigen::Vector3d(frame.axis(0) * planeDepth / frame.axis(2),
                            frame.axis(1) * planeDepth / frame.axis(2),
                            frame.axis(2) * planeDepth / frame.axis(2));
    }
    frame.reference = frame.axis(0) * q(0) + frame.axis(1) * q(1) + frame.axis(2) * q(2) + frame.offset;
    return frame;
}

PixelMapping::PixelMapping(const Eigen::Matrix3d& inverseCalibration)
    : uFromX(inverseCalibration(1, 0)),
      uFromY(inverseCalibration(1, 1)),
      uOffset(inverseCalibration(1, 2)),
      vFromX(inverseCalibration(2, 0)),
      vFromY(inverseCalibration(2, 1)),
      vOffset(inverseCalibration(2, 2)) {}

void ProjectionKernel::projectPolyline(const GroundProjection& frame, const PixelMapping& mapping,
                                       const Vertex3* vertices, std::size_t count,
                                       std::vector<cv::Point>& pixels, std::vector<VertexSource>* sources) {
    const VertexMath math(frame);
    const PixelMapping m = mapping;
    double* const planeValues = sized(planeValues_, count);
    double* const u = sized(u_, count);
    double* const v = sized(v_, count);
    cv::Point* const vertexPixels = sized(pixels_, count);

    if (pixelCoordinates<true>(math, m, vertices, count, planeValues, u, v) != 0) {
        unwrapAcrossAntimeridian<true>(math, m, vertices, count, planeValues, u, v);
    }
    roundPixels(u, v, count, vertexPixels);

    // Pass 2: keep, clip, write (at most one crossing per segment).
    cv::Point* const out = sized(clipped_, 2 * count);
    struct CrossingPixel {
        cv::Point operator()(std::size_t k) const {
            double cu;
            double cv;
            math.pixelCoordinates(math.crossingAfter(vertices, k), m, cu, cv);
            return cv::Point(roundPixelCoordinate(cu), roundPixelCoordinate(cv));
        }
        const VertexMath& math;
        const PixelMapping& m;
        const Vertex3* vertices;
    } const crossingPixel{math, m, vertices};
    std::size_t written = 0;
    if (sources == nullptr) {
        // Every pixel is written, and the position advances only past those
        // that are kept: no branch but the rare crossing.
        const double reference = math.reference;
        for (std::size_t k = 0; k < count; ++k) {
            const double q = planeValues[k];
            out[written] = vertexPixels[k];
            written += q * reference > 0.0 ? 1 : 0;
            if (k + 1 < count && planeValues[k + 1] * q < 0.0) {
                out[written++] = crossingPixel(k);
            }
        }
    } else {
        struct RecordedOutput {
            void vertex(std::size_t k) { out[written++] = vertexPixels[k]; }
            void crossing(std::size_t k) { out[written++] = crossingAt(k); }
            cv::Point* out;
            const cv::Point* vertexPixels;
            const CrossingPixel& crossingAt;
            std::size_t& written;
        } output{out, vertexPixels, crossingPixel, written};
        keepAndClip(planeValues, count, true, math.reference, sources, output);
    }
    pixels.assign(out, out + written);
}

void ProjectionKernel::projectPoints(const GroundProjection& frame, const PixelMapping& mapping,
                                     const Vertex3* vertices, std::size_t count, cv::Point* pixels) const {
    const VertexMath math(frame);
    const PixelMapping m = mapping;
    double u[kPointBatch];
    double v[kPointBatch];
    for (std::size_t first = 0; first < count; first += kPointBatch) {
        const std::size_t n = std::min(kPointBatch, count - first);
        if (pixelCoordinates<false>(math, m, vertices + first, n, nullptr, u, v) != 0) {
            unwrapAcrossAntimeridian<false>(math, m, vertices + first, n, nullptr, u, v);
        }
        roundPixels(u, v, n, pixels + first);
    }
}

Points3 ProjectionKernel::projectToImagePlane(const GroundProjection& frame, const Vertex3* vertices,
                                              std::size_t count, bool clip,
                                              std::vector<VertexSource>* sources) {
    const VertexMath math(frame);
    double* const planeValues = sized(planeValues_, count);
    double* const imageX = sized(imageX_, count);
    double* const imageY = sized(imageY_, count);
    for (std::size_t k = 0; k < count; ++k) {
        const LocalPoint p = math.movedVertex(vertices[k]);
        planeValues[k] = math.planeValue(p);
        math.imagePlane(p, imageX[k], imageY[k]);
    }

    struct ImagePlaneOutput {
        void vertex(std::size_t k) { out.push_back({imageX[k], imageY[k]}); }
        void crossing(std::size_t k) {
            std::array<double, 2> point;
            math.imagePlane(math.crossingAfter(vertices, k), point[0], point[1]);
            out.push_back(point);
        }
        const VertexMath& math;
        const Vertex3* vertices;
        const double* imageX;
        const double* imageY;
        std::vector<std::array<double, 2>> out;
    } output{math, vertices, imageX, imageY, {}};
    keepAndClip(planeValues, count, clip, math.reference, clip ? sources : nullptr, output);

    Points3 result(3, static_cast<Eigen::Index>(output.out.size()));
    for (std::size_t k = 0; k < output.out.size(); ++k) {
        const Eigen::Index column = static_cast<Eigen::Index>(k);
        result(0, column) = output.out[k][0];
        result(1, column) = output.out[k][1];
        result(2, column) = -frame.focalLength;
    }
    return result;
}

}  // namespace spatial
}  // namespace qvar
