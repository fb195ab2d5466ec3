// The projection used by both calculators against a straightforward
// implementation kept here: one vertex at a time, every constant recomputed
// where it is used, Eigen matrices throughout. On seeded random poses and
// datasets (lines crossing the near plane, points behind the camera, vertices
// at the camera's own height, far vertices whose pixels overflow, the
// antimeridian, cameras looking above the horizon or below the ground) the
// optimised path must give the same bits.
#include <array>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include <Eigen/Core>
#include <Eigen/LU>
#include <cpl_vsi.h>
#include <gtest/gtest.h>

#include "ar/ArCalculator.h"
#include "marker/MarkerCalculator.h"
#include "motion/GeoCamera.h"
#include "qv_ar_engine/Records.h"
#include "spatial/DirectGeoreference.h"
#include "spatial/Geodesy.h"
#include "spatial/ImageCalibration.h"
#include "spatial/ProjectionFirstPass.h"
#include "spatial/ProjectionKernel.h"

namespace {

using qvar::GeoInfo;
using qvar::Vertex3;
using qvar::motion::GeoCamera;
using qvar::spatial::FirstPassPath;
using qvar::spatial::Points3;
using qvar::spatial::VertexSource;

// Stands for "no value" in three places here: the near plane's reference point when the optical
// axis meets no ground, a crossing that cannot be computed, and a Home that keeps the random
// pose's longitude.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// The pixel coordinate for values that have no 32-bit result. It is also the lowest valid
// coordinate, so a value that truncates to exactly -2147483648 cannot be told apart from an
// invalid one.
constexpr int kInvalidPixel = std::numeric_limits<int32_t>::min();
constexpr int kFrameWidth = 1280;
constexpr int kFrameHeight = 720;
// The sensor size and angle of view reach the code under test by two routes, sensorCamera() and
// the XML of settingsText(). Both must describe the same camera, because the marker test compares
// a calculator built from the XML with a camera built from these constants.
constexpr double kSensorWidth = 0.0063;   // metres
constexpr double kSensorHeight = 0.0047;  // metres
constexpr double kAngleOfView = 62.0;     // degrees

// ---------------------------------------------------------------------------
// The straightforward projection.

// Row sums written out left to right, as the camera model defines them.
Eigen::Vector3d times(const Eigen::Matrix3d& m, const Eigen::Vector3d& v) {
    // Floating-point addition is not associative. Regrouping these sums, or leaving them to
    // Eigen's own product, could change the last bit and fail the bitwise comparisons.
    return Eigen::Vector3d(m(0, 0) * v(0) + m(0, 1) * v(1) + m(0, 2) * v(2),
                           m(1, 0) * v(0) + m(1, 1) * v(1) + m(1, 2) * v(2),
                           m(2, 0) * v(0) + m(2, 1) * v(1) + m(2, 2) * v(2));
}

Eigen::Vector3d transposedTimes(const Eigen::Matrix3d& m, const Eigen::Vector3d& v) {
    // For a rotation the transpose is the inverse, so with the camera-to-NED matrix this takes a
    // north/east/down vector to camera axes. The order of summation stays that of times().
    return times(Eigen::Matrix3d(m.transpose()), v);
}

// Summed left to right like times(). A matrix row may be passed too; Eigen copies it into a column
// vector.
double dot(const Eigen::Vector3d& a, const Eigen::Vector3d& b) {
    return a(0) * b(0) + a(1) * b(1) + a(2) * b(2);
}

// North/east/down offset of a geodetic point from the camera, the radii
// recomputed for every point; longitude differences beyond a half turn are
// taken the short way round.
Eigen::Vector3d referenceLocalOffset(const GeoCamera& camera, double latitude, double longitude,
                                     double height) {
    const double a = 6378137.0;
    const double i = 298.257223563;
    // The eccentricity is rooted here and squared again on the next line. That round trip need not
    // return the bits it started from, so using 2/i - 1/i² directly could change the last bit of
    // every radius.
    const double e = std::sqrt(2.0 / i - 1.0 / (i * i));
    const double e2 = e * e;
    const double phi0 = camera.latitude() * 0.017453292519943295;
    const double lambda0 = camera.longitude() * 0.017453292519943295;
    const double h0 = camera.altitude();
    // Meridian and prime-vertical radii of curvature at the camera's latitude, each raised by the
    // camera's altitude; the east radius also shrinks with the cosine of the latitude. At the
    // equator w is 1, which gives about 6335439 m for north and 6378137 m for east, plus h0.
    const double w = 1.0 - e2 * std::pow(std::sin(phi0), 2.0);
    const double meridian = (1.0 - e2) * a / std::pow(w, 1.5) + h0;
    const double parallel = std::cos(phi0) * (a / std::sqrt(w) + h0);
    const double difference = longitude - camera.longitude();
    // With the camera at 179.95 and a vertex at -179.95 the difference is -359.9, the floor is -1,
    // and the longitude becomes 180.05, which is 0.1 degrees east. The finite check keeps an
    // infinite longitude infinite; the subtraction would turn it into not-a-number.
    if (std::fabs(difference) > 180.0 && std::isfinite(difference)) {
        longitude -= 360.0 * std::floor((longitude - camera.longitude() + 180.0) / 360.0);
    }
    // The third element is positive for points below the camera, as down is the third axis.
    return Eigen::Vector3d((latitude * 0.017453292519943295 - phi0) * meridian,
                           (longitude * 0.017453292519943295 - lambda0) * parallel, h0 - height);
}

bool onEllipsoid(const GeoCamera& camera) {
    return camera.earthModel() == qvar::spatial::EarthModel::kEllipsoid;
}

// On the ellipsoid a vertex is taken through its Earth-centred difference d
// from the camera: its down element gives the scale s onto the plane below
// the camera, and the rotations to north/east/down and on to the camera are
// folded, element by element summed left to right, into the optical axis as
// an Earth-centred vector and one rotation from Earth-centred to camera axes.
struct EarthCentredVertex {
    Eigen::Vector3d moved;   // north/east/down, times s
    // Computed from the Earth-centred difference and not from `moved`, so its last bits may differ
    // from those of the plane function applied to `moved`.
    double planeValue;
    Eigen::Vector3d camera;  // camera coordinates, times s
};

// Expects the caller's near plane: n is the optical axis in north/east/down and c the plane's
// constant. Both vertex and camera go to Earth-centred coordinates first, and their difference is
// rotated and scaled.
EarthCentredVertex referenceEarthCentredVertex(const GeoCamera& camera, const Eigen::Vector3d& n, double c,
                                               double latitude, double longitude, double height) {
    const qvar::spatial::Ellipsoid wgs84;
    const Eigen::Vector3d p = qvar::spatial::geodeticToEcef(latitude, longitude, height, wgs84);
    const Eigen::Vector3d o =
        qvar::spatial::geodeticToEcef(camera.latitude(), camera.longitude(), camera.altitude(), wgs84);
    const Eigen::Matrix3d R = qvar::spatial::ecefToNedRotation(camera.latitude(), camera.longitude());
    const Eigen::Matrix3d& C = camera.cameraToNed();
    const Eigen::Vector3d d(p(0) - o(0), p(1) - o(1), p(2) - o(2));
    // The third row of R is the down axis, so this is the vertex's depth below the camera's
    // horizontal plane, negative for a vertex above it.
    const double down = R(2, 0) * d(0) + R(2, 1) * d(1) + R(2, 2) * d(2);
    // Slides the vertex along its ray until its depth has the size of the camera's height over the
    // ground. With a height of 100 and an offset of (30, 0, 50), s is 2 and the result (60, 0,
    // 100). Since s is not negative, a vertex above the camera stays above. A depth of 0 makes s
    // infinite, or not a number if the camera is at ground height too.
    const double s = std::fabs(camera.altitude() - camera.groundHeight()) / std::fabs(down);
    Eigen::Vector3d axis;
    Eigen::Matrix3d M;
    for (int j = 0; j < 3; ++j) {
        // Folding the rotations first means that each vertex is multiplied by one matrix instead
        // of two. Rotating d to north/east/down and then to the camera is the same in exact
        // arithmetic but rounds differently.
        axis(j) = n(0) * R(0, j) + n(1) * R(1, j) + n(2) * R(2, j);
        for (int i = 0; i < 3; ++i) {
            M(i, j) = C(0, i) * R(0, j) + C(1, i) * R(1, j) + C(2, i) * R(2, j);
        }
    }
    EarthCentredVertex v;
    // Each row sum is finished before it is multiplied by s; distributing s over the terms would
    // round differently.
    v.moved = Eigen::Vector3d((R(0, 0) * d(0) + R(0, 1) * d(1) + R(0, 2) * d(2)) * s,
                              (R(1, 0) * d(0) + R(1, 1) * d(1) + R(1, 2) * d(2)) * s, down * s);
    // Only the linear part is scaled. The constant c belongs to the plane and is added after the
    // scaling.
    v.planeValue = (axis(0) * d(0) + axis(1) * d(1) + axis(2) * d(2)) * s + c;
    v.camera = Eigen::Vector3d(dot(M.row(0), d) * s, dot(M.row(1), d) * s, dot(M.row(2), d) * s);
    return v;
}

// Image-plane points (x, y, -f) of one polyline of geodetic columns: clipped
// at the near plane (recording sources when `sources` is given) or not.
Points3 referenceGroundToImage(const GeoCamera& camera, const Points3& points, bool clip,
                               std::vector<VertexSource>* sources) {
    // Every vertex is first reduced to a moved point, a plane value and camera coordinates. Then
    // the near plane's reference value D is found, the polyline is walked to keep vertices and
    // insert crossings, and the surviving camera points are divided onto the image plane.
    const double f = camera.focalLength();
    const Eigen::Matrix3d& C = camera.cameraToNed();
    const double d0 = camera.altitude() - camera.groundHeight();
    // The camera looks along its own -z axis, so this is the optical axis in north/east/down, with
    // length f and not 1.
    const Eigen::Vector3d n = times(C, Eigen::Vector3d(0.0, 0.0, -f));
    // The plane value of x is n·x + c, and c follows the camera's height over the ground. At 300 m
    // c is -1, so the value is zero where n·x is 1. Below the ground height c turns positive.
    const double c = d0 / -300.0;
    auto q = [&](const Eigen::Vector3d& x) { return dot(n, x) + c; };
    // Per vertex: the moved local point (for crossings), the plane value
    // and the camera coordinates.
    std::vector<Eigen::Vector3d> p;
    std::vector<double> planeValues;
    std::vector<Eigen::Vector3d> cameraPoints;
    for (Eigen::Index k = 0; k < points.cols(); ++k) {
        if (onEllipsoid(camera)) {
            // The arguments follow the column layout of `points`: latitude, longitude, height.
            const EarthCentredVertex v = referenceEarthCentredVertex(camera, n, c, points(0, k), points(1, k), points(2, k));
            p.push_back(v.moved);
            planeValues.push_back(v.planeValue);
            cameraPoints.push_back(v.camera);
            continue;
        }
        const Eigen::Vector3d local = referenceLocalOffset(camera, points(0, k), points(1, k), points(2, k));
        // The size of the depth is used, so the sign of each offset survives the scaling. A vertex
        // at the camera's own height gives 0 here, hence infinite or not-a-number elements below.
        // Its plane value is then not a number, and it is neither kept by clipping nor the end of
        // a crossing.
        const double down = std::fabs(local(2));
        // Multiplies by the height before dividing by the depth, in that order, for the sake of
        // the last bit. An offset of (30, 40, -20) with a height of 100 becomes (150, 200, -100).
        p.emplace_back(local(0) * std::fabs(d0) / down, local(1) * std::fabs(d0) / down,
                       local(2) * std::fabs(d0) / down);
        planeValues.push_back(q(p.back()));
        cameraPoints.push_back(transposedTimes(C, p.back()));
    }
    // Stays not a number if the axis meets no ground. D is then not a number as well and no vertex
    // passes the clip, while crossings are still inserted, as their test does not look at D.
    Eigen::Vector3d Q(kNaN, kNaN, kNaN);
    if (onEllipsoid(camera)) {
        // Where the axis, a straight line, meets the surface 50 m above the
        // ground height over the ellipsoid.
        const qvar::spatial::Ellipsoid wgs84;
        const Eigen::Vector3d origin =
            qvar::spatial::geodeticToEcef(camera.latitude(), camera.longitude(), camera.altitude(), wgs84);
        const Eigen::Matrix3d R = qvar::spatial::ecefToNedRotation(camera.latitude(), camera.longitude());
        Eigen::Vector3d hit;
        double distance;
        // The axis n taken from north/east/down to Earth-centred coordinates by the transpose of
        // R, because the intersection is solved there.
        const Eigen::Vector3d axis(n(0) * R(0, 0) + n(1) * R(1, 0) + n(2) * R(2, 0),
                                   n(0) * R(0, 1) + n(1) * R(1, 1) + n(2) * R(2, 1),
                                   n(0) * R(0, 2) + n(1) * R(1, 2) + n(2) * R(2, 2));
        if (qvar::spatial::intersectEllipsoidAtHeight(origin, axis, camera.groundHeight() + 50.0,
                                                      wgs84, hit, distance)) {
            // The hit is made relative to the camera and rotated back to north/east/down, where n
            // and the plane function q are defined. On a miss Q keeps its not-a-number elements.
            Q = times(R, Eigen::Vector3d(hit(0) - origin(0), hit(1) - origin(1), hit(2) - origin(2)));
        }
    } else if (!(n(2) < 0.0)) {
        // The flat counterpart: a plane 50 m above the ground height. An altitude of 230 over a
        // ground of 30 puts it 150 m below the camera. An axis pointing above the horizon does not
        // get here. A horizontal one does, and its 0 / 0 leaves the third element not a number.
        const double planeDepth = camera.altitude() - camera.groundHeight() - 50.0;
        Q = Eigen::Vector3d(n(0) * planeDepth / n(2), n(1) * planeDepth / n(2), n(2) * planeDepth / n(2));
    }
    // Only the sign of D matters. It tells on which side of the near plane the ground along the
    // optical axis lies, and a vertex is kept if it lies on the same side.
    const double D = q(Q);

    // Camera coordinates of the output.
    std::vector<Eigen::Vector3d> kept;
    const std::size_t count = p.size();
    // Vertex k goes out before the crossing of the segment from k to k + 1, so the output runs in
    // order along the polyline.
    for (std::size_t k = 0; k < count; ++k) {
        // The strict comparison drops a vertex lying exactly on the plane, every vertex when D is
        // 0, and any with a plane value that is not a number. Without clipping all vertices stay,
        // but crossings are inserted all the same.
        if (!clip || planeValues[k] * D > 0.0) {
            kept.push_back(cameraPoints[k]);
            if (clip && sources != nullptr) {
                sources->push_back({static_cast<int32_t>(k), true});
            }
        }
        // Opposite signs mean that the segment passes through the plane. A vertex exactly on it
        // gives a product of 0 and no crossing.
        if (k + 1 < count && planeValues[k + 1] * planeValues[k] < 0.0) {
            const Eigen::Vector3d step(p[k + 1](0) - p[k](0), p[k + 1](1) - p[k](1),
                                       p[k + 1](2) - p[k](2));
            // The change of the plane value along the segment. With values 3 and -1 it is 4, so t
            // is 0.75 and the crossing lies three quarters of the way to the second vertex.
            const double e = std::fabs(dot(n, step));
            Eigen::Vector3d crossing(kNaN, kNaN, kNaN);
            // A change too small to divide by leaves the crossing not a number. It is still added,
            // so that the columns and the sources keep the same count. The negated test lets a
            // change that is not a number through to the division, which gives the same kind of
            // result.
            if (!(e < DBL_EPSILON)) {
                // The plane value is worked out again from the moved point. On the ellipsoid the
                // stored one was rounded along another route and could shift t by a bit.
                const double t = std::fabs(dot(n, p[k]) + c) / e;
                crossing = Eigen::Vector3d(p[k](0) + t * step(0), p[k](1) + t * step(1), p[k](2) + t * step(2));
            }
            kept.push_back(transposedTimes(C, crossing));
            if (clip && sources != nullptr) {
                // A crossing is recorded under the index of the vertex that ends its segment,
                // marked as not being a vertex.
                sources->push_back({static_cast<int32_t>(k + 1), false});
            }
        }
    }

    Points3 result(3, static_cast<Eigen::Index>(kept.size()));
    for (std::size_t k = 0; k < kept.size(); ++k) {
        const Eigen::Vector3d& xc = kept[k];
        // Perspective division. With f = 0.004 a camera point (2, 1, -4) has s = 0.001 and lands
        // at (0.002, 0.001). A point behind the camera has a positive third element, which makes s
        // negative and mirrors it; the unclipped projection keeps such points.
        const double s = -f / xc(2);
        result.col(static_cast<Eigen::Index>(k)) << xc(0) * s, xc(1) * s, -f;
    }
    return result;
}

int referenceRounding(double c) {
    // Adding a half and truncating rounds positive halves up, so 2.5 gives 3. Below zero the
    // truncation pulls towards zero: everything above -1.5 and below 0.5 gives 0, and -1.6 gives
    // -1.
    const double t = std::trunc(c + 0.5);
    // Converting a double outside the range of int is undefined in C++, so the range is checked
    // before the cast. Not-a-number needs its own test because it fails both comparisons.
    if (std::isnan(c) || t < -2147483648.0 || t > 2147483647.0) {
        return kInvalidPixel;
    }
    return static_cast<int>(t);
}

std::vector<cv::Point> referencePixels(const Eigen::Matrix3d& calibration, const Points3& imagePlane) {
    // Rows 1 and 2 of the inverse map (x, y, 1) to the pixel's x and y; row 0 is not read. The
    // result is not divided by a third coordinate.
    const Eigen::Matrix3d K = calibration.inverse();
    std::vector<cv::Point> pixels;
    for (Eigen::Index k = 0; k < imagePlane.cols(); ++k) {
        const double x = imagePlane(0, k);
        const double y = imagePlane(1, k);
        pixels.emplace_back(referenceRounding(K(1, 0) * x + K(1, 1) * y + K(1, 2)),
                            referenceRounding(K(2, 0) * x + K(2, 1) * y + K(2, 2)));
    }
    return pixels;
}

Points3 columnsOf(const std::vector<Vertex3>& vertices) {
    Points3 columns(3, static_cast<Eigen::Index>(vertices.size()));
    for (std::size_t k = 0; k < vertices.size(); ++k) {
        // A vertex stores longitude in x and latitude in y, while the projection's columns start
        // with latitude, hence the swap.
        columns.col(static_cast<Eigen::Index>(k)) << vertices[k].y, vertices[k].x, vertices[k].z;
    }
    return columns;
}

std::vector<cv::Point> referencePolyline(const GeoCamera& camera, const Eigen::Matrix3d& calibration,
                                         const std::vector<Vertex3>& vertices,
                                         std::vector<VertexSource>* sources = nullptr) {
    return referencePixels(calibration, referenceGroundToImage(camera, columnsOf(vertices), true, sources));
}

cv::Point referencePoint(const GeoCamera& camera, const Eigen::Matrix3d& calibration, const Vertex3& vertex) {
    // A single vertex has no segment and clipping is off, so exactly one pixel comes back and
    // element 0 exists. A point that cannot be projected is marked by its invalid coordinates and
    // not by a missing entry.
    return referencePixels(calibration, referenceGroundToImage(camera, columnsOf({vertex}), false, nullptr))[0];
}

// ---------------------------------------------------------------------------
// Seeded poses and vertices.

class Scenes {
public:
    // Everything random in a scene comes from this one generator. Adding, removing or reordering a
    // draw changes all later scenes of a test, and with them the coverage counts checked at its
    // end.
    explicit Scenes(unsigned seed) : random_(seed) {}

    double uniform(double low, double high) { return std::uniform_real_distribution<double>(low, high)(random_); }
    // Uniform over 0 to n - 1. n must be at least 1, since n - 1 would wrap round for 0.
    std::size_t below(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_); }

    // Mostly ordinary flights; now and then a camera above the horizon,
    // below the ground height, at the ground height, or at the antimeridian.
    GeoInfo pose() {
        GeoInfo geo{};
        geo[qvar::kYaw] = uniform(-3.14159, 3.14159);
        geo[qvar::kPitch] = uniform(-0.3, 0.3);
        geo[qvar::kRoll] = uniform(-0.3, 0.3);
        geo[qvar::kLatitude] = uniform(-70.0, 70.0);
        // One pose in five lies within 0.1 degrees of the antimeridian, so that vertices around it
        // can fall on the other side with a longitude of opposite sign.
        geo[qvar::kLongitude] = below(5) == 0 ? uniform(179.9, 180.0) : uniform(-179.0, 179.0);
        geo[qvar::kGroundHeight] = uniform(-50.0, 500.0);
        // Built on the ground height, which has to be drawn first. The switch below may replace
        // the altitude.
        geo[qvar::kAltitude] = geo[qvar::kGroundHeight] + uniform(20.0, 2000.0);
        geo[qvar::kGimbalYaw] = uniform(-1.0, 1.0);
        geo[qvar::kGimbalPitch] = uniform(-1.5707963, 0.2);
        geo[qvar::kGimbalRoll] = uniform(-0.1, 0.1);
        geo[qvar::kFieldOfView] = uniform(0.2, 1.6);
        // Each special case has one chance in eight, which leaves five in eight for ordinary
        // flights. At exactly the ground height the camera's height is 0, the scaled vertices
        // collapse to 0 or not-a-number, and none passes the clip.
        switch (below(8)) {
            case 0: geo[qvar::kGimbalPitch] = uniform(0.3, 1.4); break;  // above the horizon
            case 1: geo[qvar::kAltitude] = geo[qvar::kGroundHeight] - uniform(1.0, 100.0); break;
            case 2: geo[qvar::kAltitude] = geo[qvar::kGroundHeight]; break;
            default: break;
        }
        return geo;
    }

    // A vertex at a local offset from the camera: usually within a few
    // kilometres, sometimes very far (pixels beyond the 32-bit range),
    // sometimes exactly at the camera's height.
    Vertex3 vertexNear(const GeoInfo& geo, double north, double east) {
        // Puts the vertex 0 to 120 m above the ground height, expressed as a depth below the
        // camera.
        double down = geo[qvar::kAltitude] - geo[qvar::kGroundHeight] - uniform(0.0, 120.0);
        // Two cases of one in 25 each. The second turns an offset of 3 km into 30000 km.
        switch (below(25)) {
            case 0: down = 0.0; break;
            case 1: north *= 1e4; east *= 1e4; break;
            default: break;
        }
        Points3 offset(3, 1);
        offset << north, east, down;
        const Eigen::Vector3d origin(geo[qvar::kLatitude], geo[qvar::kLongitude], geo[qvar::kAltitude]);
        const Points3 g = qvar::spatial::nedToGeodetic(origin, qvar::spatial::Ellipsoid(), offset);
        // Longitude goes into x and latitude into y. One vertex in 25 gets the camera's altitude
        // copied into its height, so that the difference of the two is exactly zero whatever the
        // conversion rounded.
        return Vertex3{g(1, 0), g(0, 0), below(25) == 0 ? geo[qvar::kAltitude] : g(2, 0)};
    }

    Vertex3 vertex(const GeoInfo& geo) { return vertexNear(geo, uniform(-3000.0, 3000.0), uniform(-3000.0, 3000.0)); }

    // A random walk, so that runs of vertices lie on either side of the near
    // plane and segments cross it.
    std::vector<Vertex3> polyline(const GeoInfo& geo, std::size_t maxVertices) {
        // Both ends are possible, so empty polylines and single vertices occur as well as lines of
        // maxVertices.
        const std::size_t count = below(maxVertices + 1);
        std::vector<Vertex3> line;
        double north = uniform(-2500.0, 2500.0);
        double east = uniform(-2500.0, 2500.0);
        for (std::size_t k = 0; k < count; ++k) {
            line.push_back(vertexNear(geo, north, east));
            north += uniform(-400.0, 400.0);
            east += uniform(-400.0, 400.0);
        }
        return line;
    }

private:
    std::mt19937_64 random_;
};

// Must agree with what settingsText() writes, as this camera supplies the expected pixels for
// calculators configured from that text.
GeoCamera sensorCamera() {
    GeoCamera camera;
    camera.setImageWidth(kFrameWidth);
    camera.setImageHeight(kFrameHeight);
    camera.setSensorWidth(kSensorWidth);
    camera.setSensorHeight(kSensorHeight);
    camera.setAngleOfView(kAngleOfView);
    return camera;
}

// Equal bits, any not-a-number matching any other.
bool sameValue(double a, double b) {
    // The payload of a not-a-number is ignored. For everything else the bits decide, so 0.0 and
    // -0.0 count as different although == calls them equal.
    if (std::isnan(a) || std::isnan(b)) {
        return std::isnan(a) && std::isnan(b);
    }
    uint64_t x;
    uint64_t y;
    std::memcpy(&x, &a, sizeof x);
    std::memcpy(&y, &b, sizeof y);
    return x == y;
}

void expectSameColumns(const Points3& actual, const Points3& expected) {
    // The column counts are compared first so that the loop never reads past `expected`. A fatal
    // assertion ends this helper only; the calling test goes on to its next step.
    ASSERT_EQ(actual.cols(), expected.cols());
    for (Eigen::Index k = 0; k < actual.cols(); ++k) {
        for (int r = 0; r < 3; ++r) {
            ASSERT_TRUE(sameValue(actual(r, k), expected(r, k)))
                << "row " << r << " column " << k << ": " << std::hexfloat << actual(r, k) << " vs "
                << expected(r, k);
        }
    }
}

void expectSameSources(const std::vector<VertexSource>& actual, const std::vector<VertexSource>& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t k = 0; k < actual.size(); ++k) {
        EXPECT_EQ(actual[k].index, expected[k].index) << "source " << k;
        EXPECT_EQ(actual[k].isVertex, expected[k].isVertex) << "source " << k;
    }
}

// Counts how often the random scenes reached each interesting case. The tests require minimum
// counts at their end, so a change to Scenes that no longer produces such cases fails instead of
// passing without testing them.
struct Coverage {
    std::size_t crossings = 0;
    std::size_t dropped = 0;
    // A pixel counts here if either coordinate is invalid. One that is valid but outside the frame
    // is counted nowhere.
    std::size_t invalidPixels = 0;
    std::size_t visiblePixels = 0;
};

void count(Coverage& coverage, const std::vector<cv::Point>& pixels) {
    for (const cv::Point& p : pixels) {
        if (p.x == kInvalidPixel || p.y == kInvalidPixel) {
            ++coverage.invalidPixels;
        } else if (p.x >= 0 && p.x < kFrameWidth && p.y >= 0 && p.y < kFrameHeight) {
            ++coverage.visiblePixels;
        }
    }
}

// Every build of the first pass that this machine runs: the baseline, and
// AVX2 on processors that have it.
std::vector<FirstPassPath> supportedPaths() {
    // The baseline comes first, and EveryBuildGivesTheBaselinePixels relies on that when it
    // compares every other entry with index 0.
    std::vector<FirstPassPath> paths{FirstPassPath::Baseline};
    if (qvar::spatial::firstPassSupported(FirstPassPath::Avx2)) {
        paths.push_back(FirstPassPath::Avx2);
    }
    return paths;
}

const char* pathName(FirstPassPath path) { return path == FirstPassPath::Avx2 ? "AVX2" : "baseline"; }

// Projects with one build of the first pass while it lives.
class OnPath {
public:
    // The current path is saved before the new one is selected. The check is an EXPECT because
    // gtest's fatal assertions return from the function, which a constructor does not allow.
    explicit OnPath(FirstPassPath path) : previous_(qvar::spatial::firstPassPath()) {
        EXPECT_TRUE(qvar::spatial::selectFirstPassPath(path));
    }
    // Runs also when a failed ASSERT leaves the test early, so the chosen build does not leak into
    // the next test.
    ~OnPath() { qvar::spatial::selectFirstPassPath(previous_); }
    OnPath(const OnPath&) = delete;
    OnPath& operator=(const OnPath&) = delete;

private:
    FirstPassPath previous_;
};

// ---------------------------------------------------------------------------

TEST(ProjectionKernel, CameraProjectionsGiveTheReferenceBits) {
    Scenes scenes(7);
    GeoCamera camera = sensorCamera();
    Coverage coverage;
    for (int round = 0; round < 300; ++round) {
        const GeoInfo geo = scenes.pose();
        camera.update(geo);
        const std::vector<Vertex3> line = scenes.polyline(geo, 40);
        const Points3 columns = columnsOf(line);
        SCOPED_TRACE(round);

        std::vector<VertexSource> expectedSources;
        const Points3 expected = referenceGroundToImage(camera, columns, true, &expectedSources);
        // Recording is switched on, old sources are cleared and the next projection is armed, all
        // before the call. The expected list is built afresh each round, so sources left over from
        // the round before would fail the comparison.
        camera.setSourceRecording(true);
        camera.clearSources();
        camera.armSources(true);
        expectSameColumns(camera.groundToImage(columns), expected);
        expectSameSources(camera.copySources(), expectedSources);
        // One projection uses the arming up, which is why it is armed again in every round.
        EXPECT_FALSE(camera.georeference().sourcesArmed());

        const Points3 unclipped = referenceGroundToImage(camera, columns, false, nullptr);
        expectSameColumns(camera.groundToImageUnclipped(columns), unclipped);
        // Without clipping the output holds every input vertex plus the crossings. Ten vertices
        // that give twelve columns make two crossings, and if seven columns remain after clipping,
        // five vertices were dropped.
        coverage.crossings += static_cast<std::size_t>(unclipped.cols() - columns.cols());
        coverage.dropped += static_cast<std::size_t>(unclipped.cols() - expected.cols());
    }
    // The scenes reach the cases that matter.
    EXPECT_GT(coverage.crossings, 100u);
    EXPECT_GT(coverage.dropped, 1000u);
}

// The same on the ellipsoid, where every vertex is taken through Earth-centred
// coordinates and the near plane's reference point lies on the curved
// surface.
TEST(ProjectionKernel, EarthCentredCameraProjectionsGiveTheReferenceBits) {
    Scenes scenes(41);
    GeoCamera camera = sensorCamera();
    // Set once, ahead of all updates. The reference asks the camera for its Earth model as well,
    // so both sides follow this setting.
    camera.setEarthModel(qvar::spatial::EarthModel::kEllipsoid);
    Coverage coverage;
    for (int round = 0; round < 300; ++round) {
        const GeoInfo geo = scenes.pose();
        camera.update(geo);
        const std::vector<Vertex3> line = scenes.polyline(geo, 40);
        const Points3 columns = columnsOf(line);
        SCOPED_TRACE(round);

        std::vector<VertexSource> expectedSources;
        const Points3 expected = referenceGroundToImage(camera, columns, true, &expectedSources);
        camera.setSourceRecording(true);
        camera.clearSources();
        camera.armSources(true);
        expectSameColumns(camera.groundToImage(columns), expected);
        expectSameSources(camera.copySources(), expectedSources);

        const Points3 unclipped = referenceGroundToImage(camera, columns, false, nullptr);
        expectSameColumns(camera.groundToImageUnclipped(columns), unclipped);
        coverage.crossings += static_cast<std::size_t>(unclipped.cols() - columns.cols());
        coverage.dropped += static_cast<std::size_t>(unclipped.cols() - expected.cols());
    }
    EXPECT_GT(coverage.crossings, 100u);
    EXPECT_GT(coverage.dropped, 1000u);
}

// Every pixel path of the kernel, on every build of the first pass, gives
// the reference pixels of Earth-centred vertices: single polylines with and
// without sources, short polylines in runs, and points.
TEST(ProjectionKernel, EarthCentredPixelPathsGiveTheReferencePixelsOnEveryBuild) {
    for (const FirstPassPath path : supportedPaths()) {
        SCOPED_TRACE(pathName(path));
        const OnPath onPath(path);
        // The scenes are seeded anew for each build, so every build projects the same poses and
        // vertices.
        Scenes scenes(43);
        GeoCamera camera = sensorCamera();
        camera.setEarthModel(qvar::spatial::EarthModel::kEllipsoid);
        qvar::spatial::ProjectionKernel kernel;
        Coverage coverage;
        for (int round = 0; round < 80; ++round) {
            SCOPED_TRACE(round);
            const GeoInfo geo = scenes.pose();
            camera.update(geo);
            // Both sides start from this calibration. The kernel takes its inverse through
            // inverseCalibration(), the reference through Eigen's inverse(), and the two must
            // agree to the bit wherever a pixel depends on it.
            const Eigen::Matrix3d calibration =
                qvar::spatial::imageCalibration(camera.referencePoints(), kFrameWidth, kFrameHeight);
            const qvar::spatial::PixelMapping mapping(qvar::spatial::inverseCalibration(calibration));
            const qvar::spatial::GroundProjection frame = camera.groundProjection();
            // Without this check a frame that fell back to the flat model would be fed
            // Earth-centred vertices, and the failures would show up only as wrong pixels.
            ASSERT_TRUE(frame.earthCentred);
            std::vector<std::vector<Vertex3>> lines;
            std::vector<std::vector<Vertex3>> earthCentred;
            for (int k = 0; k < 6; ++k) {
                lines.push_back(scenes.polyline(geo, k == 3 ? 400 : 20));
                // The kernel receives vertices already converted to Earth-centred coordinates,
                // while the reference starts from the geodetic line and converts every vertex
                // itself.
                earthCentred.push_back(qvar::spatial::earthCentredVertices(lines.back(), {}));
            }
            std::vector<std::vector<cv::Point>> batch(lines.size());
            std::vector<std::vector<VertexSource>> batchSources(lines.size());
            kernel.projectPolylines(frame, mapping, earthCentred.data(), earthCentred.size(), batch.data(),
                                    batchSources.data());
            for (std::size_t k = 0; k < lines.size(); ++k) {
                std::vector<VertexSource> expectedSources;
                const std::vector<cv::Point> expected = referencePolyline(camera, calibration, lines[k], &expectedSources);
                count(coverage, expected);
                ASSERT_EQ(batch[k], expected) << "line " << k;
                expectSameSources(batchSources[k], expectedSources);
                std::vector<cv::Point> single;
                kernel.projectPolyline(frame, mapping, earthCentred[k].data(), earthCentred[k].size(), single,
                                       nullptr);
                ASSERT_EQ(single, expected) << "line " << k;
            }
            std::vector<Vertex3> points;
            const double oddValues[] = {kNaN, std::numeric_limits<double>::infinity(), 1e308};
            for (int k = 0; k < 300; ++k) {
                Vertex3 v = scenes.vertex(geo);
                // Nine of the 300 points get an odd value. As 37 leaves a remainder of 1 when
                // divided by 3, the choice moves on each time: point 0 changes x, point 37 y,
                // point 74 z, point 111 x again.
                if (k % 37 == 0) {
                    double* coordinate = k % 3 == 0 ? &v.x : k % 3 == 1 ? &v.y : &v.z;
                    *coordinate = oddValues[scenes.below(3)];
                }
                points.push_back(v);
            }
            const std::vector<Vertex3> earthCentredPoints = qvar::spatial::earthCentredVertices(points, {});
            // Sized beforehand, as points are never dropped: pixel k belongs to point k, which the
            // comparison below depends on.
            std::vector<cv::Point> pixels(points.size());
            kernel.projectPoints(frame, mapping, earthCentredPoints.data(), earthCentredPoints.size(), pixels.data());
            for (std::size_t k = 0; k < points.size(); ++k) {
                ASSERT_EQ(pixels[k], referencePoint(camera, calibration, points[k])) << "point " << k;
            }
            count(coverage, pixels);
        }
        // The counts start from zero for each build, so each must reach the limits by itself.
        EXPECT_GT(coverage.visiblePixels, 1000u);
        EXPECT_GT(coverage.invalidPixels, 10u);
    }
}

// The kernel's pixel paths (one polyline, with and without recorded sources,
// and short polylines projected in runs) against its own image-plane
// projection, which the test above ties to the reference; also for a near
// plane's reference value of 0 (nothing kept), not a number (the axis above
// the horizon) and of the other sign.
TEST(ProjectionKernel, EveryPixelPathClipsAlike) {
    for (const FirstPassPath path : supportedPaths()) {
        SCOPED_TRACE(pathName(path));
        const OnPath onPath(path);
        Scenes scenes(23);
        GeoCamera camera = sensorCamera();
        qvar::spatial::ProjectionKernel kernel;
        for (int round = 0; round < 120; ++round) {
            SCOPED_TRACE(round);
            const GeoInfo geo = scenes.pose();
            camera.update(geo);
            const Eigen::Matrix3d inverse =
                qvar::spatial::inverseCalibration(
                    qvar::spatial::imageCalibration(camera.referencePoints(), kFrameWidth, kFrameHeight));
            const qvar::spatial::PixelMapping mapping(inverse);
            // A copy, so that its reference value can be overwritten without touching the camera.
            qvar::spatial::GroundProjection frame = camera.groundProjection();
            // The rounds take these in turn, 30 rounds each: the frame's own value, zero,
            // not-a-number, and the value with its sign reversed, which keeps the vertices on the
            // other side of the near plane.
            const double references[] = {frame.reference, 0.0, kNaN, -frame.reference};
            frame.reference = references[round % 4];
            std::vector<std::vector<Vertex3>> lines;
            for (int k = 0; k < 6; ++k) {
                lines.push_back(scenes.polyline(geo, k == 3 ? 400 : 20));
            }

            std::vector<std::vector<cv::Point>> batch(lines.size());
            std::vector<std::vector<VertexSource>> batchSources(lines.size());
            kernel.projectPolylines(frame, mapping, lines.data(), lines.size(), batch.data(), batchSources.data());
            std::vector<std::vector<cv::Point>> batchUnrecorded(lines.size());
            // The same batch without sources must give the same pixels; recording may only add
            // information.
            kernel.projectPolylines(frame, mapping, lines.data(), lines.size(), batchUnrecorded.data(), nullptr);
            for (std::size_t k = 0; k < lines.size(); ++k) {
                std::vector<VertexSource> expectedSources;
                const Points3 imagePlane =
                    kernel.projectToImagePlane(frame, lines[k].data(), lines[k].size(), true, &expectedSources);
                std::vector<cv::Point> expected;
                for (Eigen::Index c = 0; c < imagePlane.cols(); ++c) {
                    // The expected pixels come from the library's own functions for one coordinate
                    // pair, not from the reference in this file, because the reference has no way
                    // to take an altered reference value.
                    const Eigen::Vector2d p =
                        qvar::spatial::imagePlaneToPixelCoordinates(inverse, imagePlane(0, c), imagePlane(1, c));
                    expected.emplace_back(qvar::spatial::roundPixelCoordinate(p(0)),
                                          qvar::spatial::roundPixelCoordinate(p(1)));
                }

                std::vector<cv::Point> single;
                kernel.projectPolyline(frame, mapping, lines[k].data(), lines[k].size(), single, nullptr);
                ASSERT_EQ(single, expected) << "line " << k;
                std::vector<VertexSource> sources;
                // `single` still holds the pixels of the previous call, so the comparison also
                // shows that a call replaces the contents and does not append to them.
                kernel.projectPolyline(frame, mapping, lines[k].data(), lines[k].size(), single, &sources);
                ASSERT_EQ(single, expected) << "line " << k;
                expectSameSources(sources, expectedSources);
                ASSERT_EQ(batch[k], expected) << "line " << k;
                ASSERT_EQ(batchUnrecorded[k], expected) << "line " << k;
                expectSameSources(batchSources[k], expectedSources);
            }
        }
    }
}

TEST(ProjectionKernel, RoundingManyPixelsFollowsTheRoundingRule) {
    const double kInf = std::numeric_limits<double>::infinity();
    // Chosen where rounding is delicate. Near the upper limit 2147483647.4999998 still gives
    // 2147483647, while 2147483647.5 becomes 2147483648 and is invalid. For 0.49999999999999994
    // the sum with 0.5 rounds to 1.0 in double arithmetic, so the result is 1 and not 0.
    std::vector<double> values = {0.5, -0.5, -1.5, 639.5, 2.5, -0.7, -1.6, -0.0, 4.9e-324, -4.9e-324,
                                  2147483646.5, 2147483647.0, 2147483647.4999998, 2147483647.5,
                                  -2147483648.5, -2147483648.4999998, -2147483649.0, -2147483648.0,
                                  1e300, -1e300, kInf, -kInf, kNaN, -kNaN,
                                  // c + 0.5 within an ulp of an integer
                                  0.49999999999999994, -0.49999999999999994, 1.4999999999999998,
                                  -1.5000000000000002, 4503599627370495.5, -4503599627370495.5};
    std::mt19937_64 random(3);
    for (int k = 0; k < 2000; ++k) {
        // Alternates between the two ends of the 32-bit range and stays within 2 of them, so valid
        // and invalid results fall side by side.
        const double bound = (k % 2 == 0 ? 1.0 : -1.0) * 2147483648.0;
        values.push_back(bound + std::uniform_real_distribution<double>(-2.0, 2.0)(random));
        values.push_back(std::uniform_real_distribution<double>(-5000.0, 5000.0)(random));
    }
    values.push_back(0.25);  // an odd count leaves one pixel for the tail
    // Every value as u and, shifted by one place, as v.
    std::vector<double> v(values.begin() + 1, values.end());
    // The first value wraps round to the end, which keeps both arrays the same length as
    // roundPixels() takes a single count.
    v.push_back(values.front());
    std::vector<cv::Point> pixels(values.size());
    qvar::spatial::roundPixels(values.data(), v.data(), values.size(), pixels.data());
    for (std::size_t k = 0; k < values.size(); ++k) {
        ASSERT_EQ(pixels[k], cv::Point(referenceRounding(values[k]), referenceRounding(v[k])))
            << std::hexfloat << values[k] << " " << v[k];
    }
}

// A GeoJSON dataset in memory of random lines, polygons with a hole, and points.
class OverlayScene : public ::testing::Test {
protected:
    void TearDown() override {
        // Files under /vsimem live in GDAL's process-wide memory until they are unlinked, so they
        // would otherwise still be there for the next test. The marker test writes no dataset;
        // unlinking a missing file only returns an error, which is ignored.
        VSIUnlink(kDatasetPath);
        VSIUnlink(kSettingsPath);
    }

    static constexpr const char* kDatasetPath = "/vsimem/projection_kernel_test.geojson";
    static constexpr const char* kSettingsPath = "/vsimem/projection_kernel_test.xml";

    static void writeFile(const char* path, const std::string& text) {
        VSILFILE* file = VSIFOpenL(path, "wb");
        ASSERT_NE(file, nullptr);
        // With an item size of 1 the return value is the number of bytes written.
        ASSERT_EQ(VSIFWriteL(text.data(), 1, text.size(), file), text.size());
        VSIFCloseL(file);
    }

    static std::string settingsText() {
        char text[512];
        // The frame size is written in millimetres, so 0.0063 m becomes 6.3. The values come from
        // the same constants as sensorCamera().
        std::snprintf(text, sizeof text,
                      "<Configuration si=\"0\"><Options><Camera aov=\"%g\">"
                      "<pixelSize Width=\"%d\" Height=\"%d\"/><frameSize Width=\"%g\" Height=\"%g\"/>"
                      "</Camera></Options></Configuration>",
                      kAngleOfView, kFrameWidth, kFrameHeight, kSensorWidth * 1000.0, kSensorHeight * 1000.0);
        return text;
    }

    static std::string position(const Vertex3& v) {
        char text[96];
        // Seventeen significant digits are enough to read back the same double. Three such numbers
        // of at most 24 characters, with brackets, commas and the terminator, need 77 bytes.
        std::snprintf(text, sizeof text, "[%.17g,%.17g,%.17g]", v.x, v.y, v.z);
        return text;
    }

    static std::string coordinates(const std::vector<Vertex3>& vertices) {
        std::string text;
        for (const Vertex3& v : vertices) {
            text += (text.empty() ? "" : ",") + position(v);
        }
        return "[" + text + "]";
    }

    static std::string feature(const std::string& type, const std::string& coordinateText) {
        return "{\"type\":\"Feature\",\"properties\":{},\"geometry\":{\"type\":\"" + type +
               "\",\"coordinates\":" + coordinateText + "}}";
    }

    // Features around the camera position of `geo`; rings are closed.
    void writeScene(Scenes& scenes, const GeoInfo& geo) {
        std::string features;
        auto add = [&features](const std::string& f) { features += (features.empty() ? "" : ",") + f; };
        // Short lines are projected in runs, long ones on their own.
        for (int k = 0; k < 25; ++k) {
            // A polyline may have no vertices or just one, and is written all the same. The
            // overlay test takes its expected geometry from the loaded context and not from these
            // lists, so it does not depend on how the reader treats such features.
            add(feature("LineString", coordinates(scenes.polyline(geo, 60))));
        }
        for (int k = 0; k < 5; ++k) {
            add(feature("LineString", coordinates(scenes.polyline(geo, 700))));
        }
        for (int k = 0; k < 4; ++k) {
            std::vector<Vertex3> outer = scenes.polyline(geo, 12);
            std::vector<Vertex3> hole = scenes.polyline(geo, 8);
            // A GeoJSON ring needs at least four positions with the last equal to the first, so
            // three vertices before closing are the minimum. Polygons with a shorter ring are left
            // out.
            if (outer.size() < 3 || hole.size() < 3) {
                continue;
            }
            outer.push_back(outer.front());
            hole.push_back(hole.front());
            add(feature("Polygon", "[" + coordinates(outer) + "," + coordinates(hole) + "]"));
        }
        for (int k = 0; k < 40; ++k) {
            add(feature("Point", position(scenes.vertex(geo))));
        }
        const std::string text = "{\"type\":\"FeatureCollection\",\"features\":[" + features + "]}";
        writeFile(kDatasetPath, text);
        writeFile(kSettingsPath, settingsText());
    }
};

// Where the dataset lies: around a random place, or across the antimeridian
// from the camera.
struct Home {
    unsigned seed;
    double longitude;  // not a number: the random pose's own
};

// gtest finds this function through the namespace of Home and uses it to print the parameter of a
// test; without it the struct would be shown as raw bytes.
void PrintTo(const Home& home, std::ostream* os) {
    *os << "seed " << home.seed << ", longitude " << home.longitude;
}

class OverlayHome : public OverlayScene, public ::testing::WithParamInterface<Home> {};

TEST_P(OverlayHome, OverlayPixelsAreTheReferencePixels) {
    for (const FirstPassPath path : supportedPaths()) {
        SCOPED_TRACE(pathName(path));
        const OnPath onPath(path);
        // Seeding inside the loop gives every build the same dataset and the same frames.
        Scenes scenes(GetParam().seed);
        // The dataset lies around an ordinary camera; the frames then look at it
        // from random poses nearby.
        GeoInfo home = scenes.pose();
        // The longitude is replaced after the whole pose was drawn, so the override does not shift
        // the sequence of random numbers.
        if (!std::isnan(GetParam().longitude)) {
            home[qvar::kLongitude] = GetParam().longitude;
        }
        home[qvar::kGimbalPitch] = -1.3;
        // Replaces whatever special altitude the pose may have drawn. writeScene() derives the
        // vertex heights from this altitude and the ground height, so the dataset lies 0 to 120 m
        // above the ground.
        home[qvar::kAltitude] = home[qvar::kGroundHeight] + 400.0;
        writeScene(scenes, home);
        std::map<std::string, std::string> parameters{{"settings_file", kSettingsPath}, {"vector_url", kDatasetPath}};
        qvar::ArCalculator calculator(parameters);
        calculator.setZoneWidths(40, 90);
        const qvar::ArContext& context = calculator.context();
        // Both zones must have rings, or the zone comparison at the end of each frame would loop
        // over nothing and pass.
        ASSERT_GT(context.zoneLinesA().size(), 0u);
        ASSERT_GT(context.zoneLinesB().size(), 0u);

        Coverage coverage;
        for (int frame = 0; frame < 40; ++frame) {
            SCOPED_TRACE(frame);
            // Attitude, altitude and ground height stay random while the position is moved to the
            // dataset; otherwise the camera could be anywhere on Earth.
            GeoInfo geo = scenes.pose();
            geo[qvar::kLatitude] = home[qvar::kLatitude];
            geo[qvar::kLongitude] = home[qvar::kLongitude];
            // Snapping switched on (without targets) records the vertex sources
            // and must not change a pixel.
            calculator.setTargetSnapping(frame % 2 == 1);
            calculator.updateProjectionCamera(geo);
            // The width differs from frame to frame, from 1280 up to 1319, so a calibration left
            // over from the frame before would show. Frames 3, 13, 23 and 33 pass a width of 0,
            // and the pixels must still match the reference.
            const int width = frame % 10 == 3 ? 0 : kFrameWidth + frame;
            calculator.computeOverlay(width, kFrameHeight);
            // Read after the camera update and the overlay computation, so that the reference uses
            // the very camera and calibration the calculator projected with.
            const Eigen::Matrix3d& calibration = calculator.calibration();
            const GeoCamera& camera = calculator.projectionCamera();

            ASSERT_EQ(calculator.pointPixels().size(), context.points().size());
            for (std::size_t k = 0; k < context.points().size(); ++k) {
                ASSERT_EQ(calculator.pointPixels()[k], referencePoint(camera, calibration, context.points()[k]))
                    << "point " << k;
            }
            count(coverage, calculator.pointPixels());
            ASSERT_EQ(calculator.linePixels().size(), context.lines().size());
            for (std::size_t k = 0; k < context.lines().size(); ++k) {
                ASSERT_EQ(calculator.linePixels()[k], referencePolyline(camera, calibration, context.lines()[k]))
                    << "line " << k;
                count(coverage, calculator.linePixels()[k]);
            }
            // Pairs each zone's pixels with the rings they come from, so one loop checks both
            // zones. The pairs hold pointers, which avoids copying the geometry.
            const std::array<std::pair<const qvar::PixelPolylines*, const std::vector<std::vector<Vertex3>>*>, 2> zones = {
                {{&calculator.zonePixelsA(), &context.zoneLinesA()}, {&calculator.zonePixelsB(), &context.zoneLinesB()}}};
            for (const auto& [pixels, rings] : zones) {
                ASSERT_EQ(pixels->size(), rings->size());
                for (std::size_t k = 0; k < rings->size(); ++k) {
                    ASSERT_EQ((*pixels)[k], referencePolyline(camera, calibration, (*rings)[k])) << "zone ring " << k;
                }
            }
        }
        EXPECT_GT(coverage.invalidPixels, 20u);
        EXPECT_GT(coverage.visiblePixels, 200u);
    }
}

// The second place is 0.01 degrees from the antimeridian, at most about 1.1 km. The walks start up
// to 2.5 km from the camera, so the dataset reaches across.
INSTANTIATE_TEST_SUITE_P(Places, OverlayHome, ::testing::Values(Home{11, kNaN}, Home{17, 179.99}));

TEST_F(OverlayScene, MarkerPixelsAreTheReferencePixels) {
    for (const FirstPassPath path : supportedPaths()) {
        SCOPED_TRACE(pathName(path));
        const OnPath onPath(path);
        Scenes scenes(13);
        // Written before the calculator is constructed, as its constructor is given the path.
        writeFile(kSettingsPath, settingsText());
        qvmarker::MarkerCalculator calculator(kSettingsPath);
        // This test does not ask the calculator for its camera. It keeps its own and updates it
        // with the same pose, so the calculator's camera setup is checked along with its
        // projection.
        GeoCamera camera = sensorCamera();
        Coverage coverage;
        for (int call = 0; call < 30; ++call) {
            SCOPED_TRACE(call);
            const GeoInfo geo = scenes.pose();
            camera.update(geo);
            const Eigen::Matrix3d calibration =
                qvar::spatial::imageCalibration(camera.referencePoints(), kFrameWidth, kFrameHeight);
            qvmarker::MarkerPoints points;
            qvmarker::MarkerPolylines linesA;
            qvmarker::MarkerPolylines linesB;
            for (int k = 0; k < 60; ++k) {
                points.push_back(scenes.vertex(geo));
            }
            for (int k = 0; k < 12; ++k) {
                const std::size_t longest = k % 4 == 0 ? 600 : 30;
                linesA.push_back(scenes.polyline(geo, longest));
                linesB.push_back(scenes.polyline(geo, longest));
            }

            // Checked against the reference first. The accepted results then serve as the expected
            // values for the partial computation below.
            ASSERT_TRUE(calculator.computeAll(geo, kFrameWidth, kFrameHeight, points, linesA, linesB));
            ASSERT_EQ(calculator.pointPixels().size(), points.size());
            for (std::size_t k = 0; k < points.size(); ++k) {
                ASSERT_EQ(calculator.pointPixels()[k], referencePoint(camera, calibration, points[k])) << "point " << k;
            }
            count(coverage, calculator.pointPixels());
            for (std::size_t k = 0; k < linesA.size(); ++k) {
                ASSERT_EQ(calculator.linePixelsA()[k], referencePolyline(camera, calibration, linesA[k])) << "A " << k;
                ASSERT_EQ(calculator.linePixelsB()[k], referencePolyline(camera, calibration, linesB[k])) << "B " << k;
                count(coverage, calculator.linePixelsA()[k]);
            }

            // One part of a split computation writes exactly its ranges.
            const cv::Point untouched(-7, -7);
            qvar::PixelPoints outPoints(points.size(), untouched);
            // Each line starts with one marker pixel. A line that was skipped can then be told
            // from one that was computed and came out empty.
            qvar::PixelPolylines outA(linesA.size(), {untouched});
            qvar::PixelPolylines outB(linesB.size(), {untouched});
            const qvmarker::MarkerRanges ranges = {10, 50, 2, 9, 5, 6};
            // The last argument runs through 0 to 3 over the calls, and the pixels must not depend
            // on it. The outputs are the caller's vectors, so the calculator's own pixels from
            // computeAll() must still be there for the comparison.
            ASSERT_TRUE(calculator.computeRange(geo, kFrameWidth, kFrameHeight, points, linesA, linesB, outPoints,
                                                outA, outB, ranges, static_cast<std::size_t>(call % 4)));
            for (std::size_t k = 0; k < points.size(); ++k) {
                const bool inRange = k >= 10 && k < 50;
                ASSERT_EQ(outPoints[k], inRange ? calculator.pointPixels()[k] : untouched) << "point " << k;
            }
            for (std::size_t k = 0; k < linesA.size(); ++k) {
                const bool inA = k >= 2 && k < 9;
                const bool inB = k == 5;
                ASSERT_EQ(outA[k], inA ? calculator.linePixelsA()[k] : std::vector<cv::Point>{untouched}) << "A " << k;
                ASSERT_EQ(outB[k], inB ? calculator.linePixelsB()[k] : std::vector<cv::Point>{untouched}) << "B " << k;
            }
        }
        EXPECT_GT(coverage.invalidPixels, 10u);
        EXPECT_GT(coverage.visiblePixels, 100u);
    }
}

// The builds of the first pass give the same pixels, plane values and
// sources on every kind of vertex, not-a-number and infinite coordinates
// included, for every length of run (the wider build's remainder loops).
TEST(ProjectionFirstPass, EveryBuildGivesTheBaselinePixels) {
    Scenes scenes(31);
    GeoCamera camera = sensorCamera();
    qvar::spatial::ProjectionKernel kernel;
    const double oddValues[] = {kNaN, std::numeric_limits<double>::infinity(),
                                -std::numeric_limits<double>::infinity(), 1e308, 0.0};
    std::size_t compared = 0;
    for (int round = 0; round < 60; ++round) {
        SCOPED_TRACE(round);
        const GeoInfo geo = scenes.pose();
        camera.update(geo);
        const qvar::spatial::PixelMapping mapping(
            qvar::spatial::inverseCalibration(qvar::spatial::imageCalibration(camera.referencePoints(), kFrameWidth, kFrameHeight)));
        const qvar::spatial::GroundProjection frame = camera.groundProjection();
        std::vector<std::vector<Vertex3>> lines;
        for (std::size_t k = 0; k < 12; ++k) {
            lines.push_back(scenes.polyline(geo, k % 3 == 0 ? 700 : 13));
        }
        std::vector<Vertex3> points;
        const std::size_t pointCount = 1 + scenes.below(600);
        for (std::size_t k = 0; k < pointCount; ++k) {
            Vertex3 v = scenes.vertex(geo);
            if (scenes.below(20) == 0) {
                // The second draw happens only if the first did not choose x, which gives each of
                // the three coordinates the same chance of one in three.
                double* coordinate = scenes.below(3) == 0 ? &v.x : scenes.below(2) == 0 ? &v.y : &v.z;
                *coordinate = oddValues[scenes.below(5)];
            }
            points.push_back(v);
        }

        // Indexed by build, then by line, then by pixel; the builds are in the order of
        // supportedPaths().
        std::vector<std::vector<std::vector<cv::Point>>> linePixels;
        std::vector<std::vector<std::vector<VertexSource>>> lineSources;
        std::vector<std::vector<cv::Point>> pointPixels;
        for (const FirstPassPath path : supportedPaths()) {
            const OnPath onPath(path);
            linePixels.emplace_back(lines.size());
            lineSources.emplace_back(lines.size());
            kernel.projectPolylines(frame, mapping, lines.data(), lines.size(), linePixels.back().data(),
                                    lineSources.back().data());
            pointPixels.emplace_back(points.size());
            kernel.projectPoints(frame, mapping, points.data(), points.size(), pointPixels.back().data());
        }
        // Index 0 is the baseline itself. On a machine that runs no other build the loop has
        // nothing to do and `compared` stays 0, which is why the final check depends on AVX2.
        for (std::size_t path = 1; path < pointPixels.size(); ++path) {
            ASSERT_EQ(pointPixels[path], pointPixels[0]);
            for (std::size_t k = 0; k < lines.size(); ++k) {
                ASSERT_EQ(linePixels[path][k], linePixels[0][k]) << "line " << k;
                expectSameSources(lineSources[path][k], lineSources[0][k]);
            }
            compared += points.size();
            for (const std::vector<Vertex3>& line : lines) {
                compared += line.size();
            }
        }
    }
    if (qvar::spatial::firstPassSupported(FirstPassPath::Avx2)) {
        EXPECT_GT(compared, 20000u);
    }
}

// The path is chosen once: AVX2 where the processor has it, unless the
// environment asks for the baseline (this test also runs with
// QVAR_PROJECTION_BASELINE=1). A path the machine cannot run is refused.
TEST(ProjectionFirstPass, StartsOnThePathTheEnvironmentAsks) {
    const char* forced = std::getenv("QVAR_PROJECTION_BASELINE");
    // Unset, empty and "0" all mean that the baseline is not forced. The null test has to come
    // first, because the others read the string.
    const bool baselineForced = forced != nullptr && forced[0] != '\0' && std::string(forced) != "0";
#if defined(__x86_64__)
    __builtin_cpu_init();
    const bool hasAvx2 = __builtin_cpu_supports("avx2") != 0;
#else
    const bool hasAvx2 = false;
#endif
    EXPECT_EQ(qvar::spatial::firstPassSupported(FirstPassPath::Avx2), hasAvx2);
    // Has to precede the selections below, which change the path. It also relies on OnPath having
    // restored the path after any earlier test.
    EXPECT_EQ(qvar::spatial::firstPassPath(),
              hasAvx2 && !baselineForced ? FirstPassPath::Avx2 : FirstPassPath::Baseline);
    EXPECT_TRUE(qvar::spatial::firstPassSupported(FirstPassPath::Baseline));
    // The return value says whether the path was accepted, so on a machine without AVX2 it must be
    // false.
    EXPECT_EQ(qvar::spatial::selectFirstPassPath(FirstPassPath::Avx2), hasAvx2);
    EXPECT_TRUE(qvar::spatial::selectFirstPassPath(FirstPassPath::Baseline));
    EXPECT_EQ(qvar::spatial::firstPassPath(), FirstPassPath::Baseline);
}

}  // namespace
