#include "spatial/ProjectionKernel.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "records/MathConstants.h"
#include "spatial/GroundModel.h"
#include "spatial/ImageCalibration.h"
#include "spatial/ProjectionFirstPass.h"

namespace qvar {
namespace spatial {
namespace {

// The baseline build of the first pass.
#include "spatial/ProjectionFirstPass.inc"

// Set to anything but "" or "0", keeps the first pass on the baseline
// instruction set whatever the processor offers.
constexpr const char* kForceBaselineVariable = "QVAR_PROJECTION_BASELINE";

FirstPassPath initialFirstPassPath() {
    const char* forced = std::getenv(kForceBaselineVariable);
    if (forced != nullptr && forced[0] != '\0' && std::strcmp(forced, "0") != 0) {
        return FirstPassPath::Baseline;
    }
    return firstPassSupported(FirstPassPath::Avx2) ? FirstPassPath::Avx2 : FirstPassPath::Baseline;
}

std::atomic<FirstPassPath>& activeFirstPassPath() {
    static std::atomic<FirstPassPath> path{initialFirstPassPath()};
    return path;
}

FirstPassFunction firstPass(bool clipping, bool earthCentred) {
#if defined(QVAR_KERNEL_AVX2)
    if (activeFirstPassPath().load(std::memory_order_relaxed) == FirstPassPath::Avx2) {
        return avx2FirstPass(clipping, earthCentred);
    }
#endif
    if (earthCentred) {
        return clipping ? clippingEarthCentredFirstPass : plainEarthCentredFirstPass;
    }
    return clipping ? clippingFirstPass : plainFirstPass;
}

// The near plane's offset term is the camera's height above the ground divided
// by this (negative) number.
constexpr double kNearPlaneDivisor = -300.0;
// A segment this parallel to the near plane has no crossing.
constexpr double kParallelLimit = DBL_EPSILON;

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
          minusFocalLength(-frame.focalLength),
          earthCentred(frame.earthCentred) {
        for (int r = 0; r < 3; ++r) {
            cameraEcef[r] = frame.cameraEcef(r);
            axisEcef[r] = frame.axisEcef(r);
            for (int c = 0; c < 3; ++c) {
                cameraToNed[3 * r + c] = frame.cameraToNed(r, c);
                ecefToNed[3 * r + c] = frame.ecefToNed(r, c);
                cameraFromEcef[3 * r + c] = frame.cameraFromEcef(r, c);
            }
        }
    }

    double c(int row, int column) const { return cameraToNed[3 * row + column]; }

    FirstPassConstants firstPassConstants(const PixelMapping& m) const {
        FirstPassConstants constants{origin.latitude,  origin.longitude, origin.longitudeDeg, origin.height,
                                     origin.meridianTerm, origin.parallelTerm, depth, axisNorth, axisEast,
                                     axisDown, offset, reference, minusFocalLength,
                                     {}, m.uFromX, m.uFromY, m.uOffset, m.vFromX, m.vFromY, m.vOffset, {}, {}, {}, {}};
        for (int k = 0; k < 9; ++k) {
            constants.cameraToNed[k] = cameraToNed[k];
            constants.cameraFromEcef[k] = cameraFromEcef[k];
        }
        for (int k = 0; k < 3; ++k) {
            constants.cameraEcef[k] = cameraEcef[k];
            constants.downFromEcef[k] = ecefToNed[6 + k];
            constants.axisFromEcef[k] = axisEcef[k];
        }
        return constants;
    }

    // The local offset of a geodetic point, moved along its line of sight onto
    // the horizontal plane `depth` below the camera. `longitude` is taken as
    // it is (no antimeridian wrap).
    LocalPoint moved(double latitude, double longitude, double height) const {
        return movedAlong(northOf(origin, latitude), eastOf(origin, longitude), downOf(origin, height));
    }

    // A local offset moved along its line of sight onto the plane `depth`
    // below the camera.
    LocalPoint movedAlong(double north, double east, double down) const {
        const double distance = std::fabs(down);
        return LocalPoint{north * depth / distance, east * depth / distance, down * depth / distance};
    }

    // An Earth-centred vertex: its difference from the camera and the scale
    // that moves it onto the plane `depth` below the camera (see
    // GroundProjection::axisEcef).
    struct EarthCentredDifference {
        double dx;
        double dy;
        double dz;
        double down;
        double scale;
    };
    EarthCentredDifference difference(const Vertex3& vertex) const {
        EarthCentredDifference d;
        d.dx = vertex.x - cameraEcef[0];
        d.dy = vertex.y - cameraEcef[1];
        d.dz = vertex.z - cameraEcef[2];
        d.down = ecefToNed[6] * d.dx + ecefToNed[7] * d.dy + ecefToNed[8] * d.dz;
        d.scale = depth / std::fabs(d.down);
        return d;
    }

    // The moved local offset of an Earth-centred vertex: its difference from
    // the camera in north/east/down, exact at any range, times the scale.
    LocalPoint movedEarthCentred(const Vertex3& vertex) const {
        const EarthCentredDifference d = difference(vertex);
        return LocalPoint{(ecefToNed[0] * d.dx + ecefToNed[1] * d.dy + ecefToNed[2] * d.dz) * d.scale,
                          (ecefToNed[3] * d.dx + ecefToNed[4] * d.dy + ecefToNed[5] * d.dz) * d.scale,
                          d.down * d.scale};
    }

    // The plane value and camera coordinates of an Earth-centred vertex, as
    // the first pass computes them.
    void earthCentredVertex(const Vertex3& vertex, double& q, double& x, double& y, double& z) const {
        const EarthCentredDifference d = difference(vertex);
        q = (axisEcef[0] * d.dx + axisEcef[1] * d.dy + axisEcef[2] * d.dz) * d.scale + offset;
        x = (cameraFromEcef[0] * d.dx + cameraFromEcef[1] * d.dy + cameraFromEcef[2] * d.dz) * d.scale;
        y = (cameraFromEcef[3] * d.dx + cameraFromEcef[4] * d.dy + cameraFromEcef[5] * d.dz) * d.scale;
        z = (cameraFromEcef[6] * d.dx + cameraFromEcef[7] * d.dy + cameraFromEcef[8] * d.dz) * d.scale;
    }

    // moved() of a vertex, with its longitude unwrapped where it lies across
    // the antimeridian; on the curved Earth, movedEarthCentred().
    LocalPoint movedVertex(const Vertex3& vertex) const {
        if (earthCentred) {
            return movedEarthCentred(vertex);
        }
        double longitude = vertex.x;
        if (crossesAntimeridian(longitude - origin.longitudeDeg)) {
            longitude = unwrapLongitude(longitude, origin.longitudeDeg);
        }
        return moved(vertex.y, longitude, vertex.z);
    }

    bool needsUnwrap(const Vertex3& vertex) const {
        return !earthCentred && crossesAntimeridian(vertex.x - origin.longitudeDeg);
    }

    // The bits of 180 - |longitude difference|, whose sign bit is set for
    // every difference beyond a half turn (and for some not-a-number ones).
    // Or-ed over many vertices without a branch, the sign bit tells whether
    // the exact test is worth running on them.
    std::uint64_t unwrapHint(const Vertex3& vertex) const {
        const double margin = 180.0 - std::fabs(vertex.x - origin.longitudeDeg);
        std::uint64_t bits;
        std::memcpy(&bits, &margin, sizeof bits);
        return bits;
    }

    double planeValue(const LocalPoint& p) const {
        return axisNorth * p.north + axisEast * p.east + axisDown * p.down + offset;
    }

    // Camera coordinates of a local point: the transposed rotation times it.
    void cameraCoordinates(const LocalPoint& p, double& x, double& y, double& z) const {
        x = c(0, 0) * p.north + c(1, 0) * p.east + c(2, 0) * p.down;
        y = c(0, 1) * p.north + c(1, 1) * p.east + c(2, 1) * p.down;
        z = c(0, 2) * p.north + c(1, 2) * p.east + c(2, 2) * p.down;
    }

    // The unrounded pixel coordinates of camera coordinates: their point on
    // the image plane z = -focalLength, through the pixel mapping.
    void pixelCoordinates(double x, double y, double z, const PixelMapping& m, double& u,
                          double& v) const {
        const double s = minusFocalLength / z;
        const double imageX = x * s;
        const double imageY = y * s;
        u = m.uFromX * imageX + m.uFromY * imageY + m.uOffset;
        v = m.vFromX * imageX + m.vFromY * imageY + m.vOffset;
    }

    // The image-plane point (x, y) of a local point.
    void imagePlane(const LocalPoint& p, double& x, double& y) const {
        double cx;
        double cy;
        double cz;
        cameraCoordinates(p, cx, cy, cz);
        const double s = minusFocalLength / cz;
        x = cx * s;
        y = cy * s;
    }

    cv::Point pixel(const LocalPoint& p, const PixelMapping& m) const {
        double x;
        double y;
        double z;
        cameraCoordinates(p, x, y, z);
        double u;
        double v;
        pixelCoordinates(x, y, z, m, u, v);
        return cv::Point(roundPixelCoordinate(u), roundPixelCoordinate(v));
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
    bool earthCentred;
    std::array<double, 3> cameraEcef;
    std::array<double, 9> ecefToNed;    // row by row
    std::array<double, 3> axisEcef;
    std::array<double, 9> cameraFromEcef;  // row by row
};

// Most vertices that pass 1 works on at once; its scratch space lives on the
// stack.
constexpr std::size_t kBatch = 256;
// Polylines shorter than kShortPolyline are gathered into runs of at most
// kGathered vertices before they are projected.
constexpr std::size_t kShortPolyline = 64;
constexpr std::size_t kGathered = 1024;

// Pass 1 over at most kBatch vertices: the pixel of every vertex and, when
// kClipping, its plane value. The first pass (ProjectionFirstPass.inc, in the
// build the processor runs best) takes each vertex with its longitude as it
// is; the few that lie across the antimeridian from the camera are then
// computed again here with the exact test. When kClipping, returns whether
// some vertex lies on the dropped side of the near plane.
template <bool kClipping>
bool projectBatch(const VertexMath& math, const PixelMapping& m, const FirstPassConstants& constants,
                  FirstPassFunction pass, const Vertex3* __restrict vertices, std::size_t count,
                  double* __restrict planeValues, cv::Point* __restrict pixels) {
    // Camera coordinates, then (in x and y) unrounded pixel coordinates.
    double x[kBatch];
    double y[kBatch];
    double z[kBatch];
    static_assert(sizeof(Vertex3) == 3 * sizeof(double), "a vertex is three packed doubles");
    const FirstPassFlags flags =
        pass(constants, reinterpret_cast<const double*>(vertices), count, planeValues, x, y, z);
    double dropped = flags.dropped;
    if ((flags.unwrapHints >> 63) != 0) {
        for (std::size_t k = 0; k < count; ++k) {
            if (math.needsUnwrap(vertices[k])) {
                const LocalPoint p = math.movedVertex(vertices[k]);
                if (kClipping) {
                    planeValues[k] = math.planeValue(p);
                    dropped = planeValues[k] * math.reference > 0.0 ? dropped : 1.0;
                }
                math.cameraCoordinates(p, x[k], y[k], z[k]);
                math.pixelCoordinates(x[k], y[k], z[k], m, x[k], y[k]);
            }
        }
    }
    roundPixels(x, y, count, pixels);
    return dropped != 0.0;
}

// Pass 1 over any number of vertices.
template <bool kClipping>
bool projectVertices(const VertexMath& math, const PixelMapping& m, const Vertex3* vertices,
                     std::size_t count, double* planeValues, cv::Point* pixels) {
    const FirstPassConstants constants = math.firstPassConstants(m);
    const FirstPassFunction pass = firstPass(kClipping, math.earthCentred);
    bool dropped = false;
    for (std::size_t first = 0; first < count; first += kBatch) {
        dropped |= projectBatch<kClipping>(math, m, constants, pass, vertices + first,
                                           std::min(kBatch, count - first),
                                           kClipping ? planeValues + first : nullptr, pixels + first);
    }
    return dropped;
}

// Whether some vertex of a polyline lies on the dropped side of the near
// plane, found without branches from the plane values.
bool anyDropped(const double* __restrict planeValues, std::size_t count, double reference) {
    double dropped = 0.0;
    for (std::size_t k = 0; k < count; ++k) {
        dropped = planeValues[k] * reference > 0.0 ? dropped : 1.0;
    }
    return dropped != 0.0;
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
// output.crossing(k), recording the sources of the clipped output.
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

// Pass 2 over one polyline whose plane values and vertex pixels pass 1 has
// computed: keeps, clips and writes its pixels into `pixels` (content
// replaced, storage kept), with `out` as scratch for at least 2 * count
// pixels. `dropped` tells whether pass 1 found a vertex to drop; without one
// every vertex has the reference's sign, so no segment crosses either.
// Sources are appended to `sources` when it is not null.
void clipPolyline(const VertexMath& math, const PixelMapping& m, const Vertex3* vertices,
                  std::size_t count, const double* planeValues, const cv::Point* vertexPixels,
                  bool dropped, cv::Point* out, std::vector<cv::Point>& pixels,
                  std::vector<VertexSource>* sources) {
    const double reference = math.reference;
    if (sources == nullptr && !dropped) {
        pixels.assign(vertexPixels, vertexPixels + count);
        return;
    }
    struct Crossing {
        cv::Point operator()(std::size_t k) const { return math.pixel(math.crossingAfter(vertices, k), m); }
        const VertexMath& math;
        const PixelMapping& m;
        const Vertex3* vertices;
    } const crossing{math, m, vertices};
    std::size_t written = 0;
    if (sources == nullptr) {
        // Every pixel is written; the position moves on only past those kept.
        // Crossings are rare.
        for (std::size_t k = 0; k < count; ++k) {
            const double q = planeValues[k];
            out[written] = vertexPixels[k];
            written += q * reference > 0.0 ? 1 : 0;
            if (k + 1 < count && planeValues[k + 1] * q < 0.0) {
                out[written++] = crossing(k);
            }
        }
    } else {
        struct Output {
            void vertex(std::size_t k) { out[written++] = vertexPixels[k]; }
            void crossing(std::size_t k) { out[written++] = crossingAt(k); }
            const Crossing& crossingAt;
            const cv::Point* vertexPixels;
            cv::Point* out;
            std::size_t& written;
        } output{crossing, vertexPixels, out, written};
        keepAndClip(planeValues, count, true, reference, sources, output);
    }
    pixels.assign(out, out + written);
}

}  // namespace

bool firstPassSupported(FirstPassPath path) {
    switch (path) {
        case FirstPassPath::Baseline:
            return true;
        case FirstPassPath::Avx2:
#if defined(QVAR_KERNEL_AVX2)
            __builtin_cpu_init();
            return __builtin_cpu_supports("avx2") != 0;
#else
            return false;
#endif
    }
    return false;
}

FirstPassPath firstPassPath() { return activeFirstPassPath().load(std::memory_order_relaxed); }

bool selectFirstPassPath(FirstPassPath path) {
    if (!firstPassSupported(path)) {
        return false;
    }
    activeFirstPassPath().store(path, std::memory_order_relaxed);
    return true;
}

void roundPixels(const double* u, const double* v, std::size_t count, cv::Point* pixels) {
    std::size_t k = 0;
#if defined(__SSE2__)
    // cvttpd2dq truncates toward zero and gives 0x80000000, the invalid
    // coordinate, for every value whose truncation does not fit and for
    // not-a-number: exactly the rounding rule applied to c + 0.5.
    static_assert(sizeof(cv::Point) == 2 * sizeof(int32_t), "a pixel is two 32-bit coordinates");
    const __m128d half = _mm_set1_pd(0.5);
    for (; k + 2 <= count; k += 2) {
        const __m128i us = _mm_cvttpd_epi32(_mm_add_pd(_mm_loadu_pd(u + k), half));
        const __m128i vs = _mm_cvttpd_epi32(_mm_add_pd(_mm_loadu_pd(v + k), half));
        // (u0, v0, u1, v1): two cv::Point, x first.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pixels + k), _mm_unpacklo_epi32(us, vs));
    }
#endif
    for (; k < count; ++k) {
        pixels[k] = cv::Point(roundPixelCoordinate(u[k]), roundPixelCoordinate(v[k]));
    }
}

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
    // The rotated camera axis (0, 0, -f), written out in full: the terms
    // C(r, 0) * 0.0 and C(r, 1) * 0.0 are not zero when the rotation holds an
    // infinity or a not-a-number value, and a pose that broke down that way
    // must give a not-a-number axis, never a plausible one.
    frame.axis = Eigen::Vector3d(C(0, 0) * 0.0 + C(0, 1) * 0.0 + C(0, 2) * -f,
                                 C(1, 0) * 0.0 + C(1, 1) * 0.0 + C(1, 2) * -f,
                                 C(2, 0) * 0.0 + C(2, 1) * 0.0 + C(2, 2) * -f);
    frame.offset = heightAboveGround / kNearPlaneDivisor;
    // The reference point of the near plane: where the optical axis meets the
    // ground plane. Its down element is axis(2) * planeDepth / axis(2), which
    // is not planeDepth for a horizontal or broken axis (see intersectAtDepth).
    const Eigen::Vector3d q =
        GroundPlane::intersectAtDepth(frame.axis, GroundPlane::depthBelowCamera(altitude, groundHeight));
    frame.reference = frame.axis(0) * q(0) + frame.axis(1) * q(1) + frame.axis(2) * q(2) + frame.offset;
    return frame;
}

GroundProjection earthCentredGroundProjection(const Eigen::Vector3d& position, const Ellipsoid& ellipsoid,
                                              const Eigen::Matrix3d& cameraToNed, double focalLength,
                                              double groundHeight) {
    GroundProjection frame = groundProjection(position, ellipsoid, cameraToNed, focalLength, groundHeight);
    frame.earthCentred = true;
    frame.cameraEcef = geodeticToEcef(position(0), position(1), position(2), ellipsoid);
    frame.ecefToNed = ecefToNedRotation(position(0), position(1));
    const Eigen::Matrix3d& R = frame.ecefToNed;
    for (int c = 0; c < 3; ++c) {
        frame.axisEcef(c) = frame.axis(0) * R(0, c) + frame.axis(1) * R(1, c) + frame.axis(2) * R(2, c);
        for (int r = 0; r < 3; ++r) {
            frame.cameraFromEcef(r, c) = cameraToNed(0, r) * R(0, c) + cameraToNed(1, r) * R(1, c) +
                                         cameraToNed(2, r) * R(2, c);
        }
    }
    Eigen::Vector3d hit;
    double distance;
    Eigen::Vector3d q = Eigen::Vector3d::Constant(kNaN);
    if (intersectEllipsoidAtHeight(frame.cameraEcef, frame.axisEcef,
                                   groundHeight + GroundPlane::kGroundPlaneOffset, ellipsoid, hit, distance)) {
        const Eigen::Vector3d d(hit(0) - frame.cameraEcef(0), hit(1) - frame.cameraEcef(1),
                                hit(2) - frame.cameraEcef(2));
        q = Eigen::Vector3d(R(0, 0) * d(0) + R(0, 1) * d(1) + R(0, 2) * d(2),
                            R(1, 0) * d(0) + R(1, 1) * d(1) + R(1, 2) * d(2),
                            R(2, 0) * d(0) + R(2, 1) * d(1) + R(2, 2) * d(2));
    }
    frame.reference = frame.axis(0) * q(0) + frame.axis(1) * q(1) + frame.axis(2) * q(2) + frame.offset;
    return frame;
}

void earthCentredVertices(const Vertex3* vertices, std::size_t count, const Ellipsoid& ellipsoid, Vertex3* out) {
    for (std::size_t k = 0; k < count; ++k) {
        const Eigen::Vector3d p = geodeticToEcef(vertices[k].y, vertices[k].x, vertices[k].z, ellipsoid);
        out[k] = Vertex3{p(0), p(1), p(2)};
    }
}

std::vector<Vertex3> earthCentredVertices(const std::vector<Vertex3>& vertices, const Ellipsoid& ellipsoid) {
    std::vector<Vertex3> out(vertices.size());
    earthCentredVertices(vertices.data(), vertices.size(), ellipsoid, out.data());
    return out;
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
    // All scratch space is sized before the work starts, for the worst case
    // (a crossing after every vertex), so that a polyline never makes it grow
    // again in a later frame, whatever the pose.
    double* const planeValues = sized(planeValues_, count);
    cv::Point* const vertexPixels = sized(pixels_, count);
    cv::Point* const out = sized(clipped_, 2 * count);
    // Pass 1 writes straight into the result, which is the whole answer when
    // every vertex is kept.
    pixels.resize(count);
    const bool dropped = projectVertices<true>(math, m, vertices, count, planeValues, pixels.data());
    if (!dropped && sources == nullptr) {
        return;
    }
    std::copy(pixels.begin(), pixels.end(), vertexPixels);
    clipPolyline(math, m, vertices, count, planeValues, vertexPixels, dropped, out, pixels, sources);
}

void ProjectionKernel::projectPolylines(const GroundProjection& frame, const PixelMapping& mapping,
                                        const std::vector<Vertex3>* polylines, std::size_t count,
                                        std::vector<cv::Point>* pixels,
                                        std::vector<VertexSource>* sources) {
    const VertexMath math(frame);
    const PixelMapping m = mapping;
    std::size_t next = 0;
    while (next < count) {
        // A long polyline goes through the kernel on its own ...
        if (polylines[next].size() >= kShortPolyline) {
            std::vector<VertexSource>* lineSources = sources != nullptr ? &sources[next] : nullptr;
            if (lineSources != nullptr) {
                lineSources->clear();
            }
            projectPolyline(frame, mapping, polylines[next].data(), polylines[next].size(), pixels[next],
                            lineSources);
            ++next;
            continue;
        }
        // ... short ones are gathered, so that pass 1 runs over many vertices
        // at once, and then clipped one by one.
        const std::size_t first = next;
        std::size_t total = 0;
        Vertex3* const gathered = sized(gathered_, kGathered);
        double* const planeValues = sized(planeValues_, kGathered);
        cv::Point* const vertexPixels = sized(pixels_, kGathered);
        cv::Point* const out = sized(clipped_, 2 * kGathered);
        while (next < count && polylines[next].size() < kShortPolyline &&
               total + polylines[next].size() <= kGathered) {
            std::copy(polylines[next].begin(), polylines[next].end(), gathered + total);
            total += polylines[next].size();
            ++next;
        }
        projectVertices<true>(math, m, gathered, total, planeValues, vertexPixels);
        std::size_t offset = 0;
        for (std::size_t line = first; line < next; ++line) {
            const std::size_t size = polylines[line].size();
            std::vector<VertexSource>* lineSources = sources != nullptr ? &sources[line] : nullptr;
            if (lineSources != nullptr) {
                lineSources->clear();
            }
            clipPolyline(math, m, gathered + offset, size, planeValues + offset, vertexPixels + offset,
                         anyDropped(planeValues + offset, size, math.reference), out, pixels[line],
                         lineSources);
            offset += size;
        }
    }
}

void ProjectionKernel::projectPoints(const GroundProjection& frame, const PixelMapping& mapping,
                                     const Vertex3* vertices, std::size_t count, cv::Point* pixels) const {
    projectVertices<false>(VertexMath(frame), mapping, vertices, count, nullptr, pixels);
}

Points3 ProjectionKernel::projectToImagePlane(const GroundProjection& frame, const Vertex3* vertices,
                                              std::size_t count, bool clip,
                                              std::vector<VertexSource>* sources) {
    const VertexMath math(frame);
    double* const planeValues = sized(planeValues_, count);
    double* const imageX = sized(imageX_, count);
    double* const imageY = sized(imageY_, count);
    for (std::size_t k = 0; k < count; ++k) {
        if (math.earthCentred) {
            double x;
            double y;
            double z;
            math.earthCentredVertex(vertices[k], planeValues[k], x, y, z);
            const double s = math.minusFocalLength / z;
            imageX[k] = x * s;
            imageY[k] = y * s;
            continue;
        }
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
