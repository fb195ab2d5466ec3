/*
 * Checks the conversions between geodetic coordinates and local north/east/down offsets, and the
 * Earth-centred functions that meet a straight ray with a surface of given height. Points travel
 * as 3-row matrices with one point per column, so a test reads its answers by row and column. The
 * tangent-plane half compares the library with hand-computed arcs, with its own inverse and with a
 * second copy of the formulas. The curved-Earth half takes its expected values from the earthtruth
 * helpers or from closed forms on a sphere or ellipsoid. The tests share no mutable state and can
 * run in any order.
 */
#include <cmath>
#include <limits>
#include <ostream>

#include <gtest/gtest.h>

#include "spatial/Geodesy.h"
#include "support/EarthCentredTruth.h"

namespace {

using qvar::spatial::Ellipsoid;
using qvar::spatial::geodeticToNed;
using qvar::spatial::kDegToRad;
using qvar::spatial::nedToGeodetic;
using qvar::spatial::Points3;

// One point as a 3 x 1 matrix. Row order carries the meaning: latitude, longitude in degrees and
// height in metres for geodetic input, or north, east, down in metres for local input.
Points3 column(double a, double b, double c) {
    Points3 p(3, 1);
    p << a, b, c;
    return p;
}

// The plain tangent-plane expressions, written out independently of the
// library so that ordinary cases can be compared bit for bit.
struct PlainRadii {
    // Angles are in radians, heights in metres. meridian and parallel are the metres north and
    // east per radian of latitude and longitude at the origin, with the origin's height already
    // included.
    double phi0, lambda0, h0, meridian, parallel;
};

// The constants are literals, not the library's, so that a changed library constant shows up as a
// mismatch. The order of operations matters too: an algebraically equal rewrite can round
// differently and break the exact comparisons.
PlainRadii plainRadii(const Eigen::Vector3d& origin) {
    const double i = 298.257223563;
    // With flattening 1/i, this is the root of 2/i - 1/i². Squaring it again on the next line may
    // differ in the last bit from using the sum directly, so the detour belongs to the expression
    // being compared.
    const double e = std::sqrt(2.0 / i - 1.0 / (i * i));
    const double e2 = e * e;
    const double a = 6378137.0;
    PlainRadii r;
    r.phi0 = origin(0) * 0.017453292519943295;
    r.lambda0 = origin(1) * 0.017453292519943295;
    r.h0 = origin(2);
    const double w = 1.0 - e2 * std::pow(std::sin(r.phi0), 2.0);
    // At the equator w is 1 and this is (1 - e2) * a, about 6335439 m plus the height; one degree
    // of it gives the 110574.28 m expected further down.
    r.meridian = (1.0 - e2) * a / std::pow(w, 1.5) + r.h0;
    // The radius of the circle of latitude at the origin's height. It shrinks with the cosine
    // towards the poles, where a metre east becomes an ever larger change of longitude.
    r.parallel = std::cos(r.phi0) * (a / std::sqrt(w) + r.h0);
    return r;
}

TEST(GeodeticConversion, PointAtOriginMapsToZeroAndBack) {
    const Eigen::Vector3d origin(47.3769, 8.5417, 432.5);
    const Points3 local = geodeticToNed(origin, Ellipsoid{}, column(origin(0), origin(1), origin(2)));
    // Exact zeros are required: point and origin go through the same degree-to-radian product, so
    // their difference has no rounding left.
    EXPECT_EQ(local(0, 0), 0.0);
    EXPECT_EQ(local(1, 0), 0.0);
    EXPECT_EQ(local(2, 0), 0.0);

    // Degrees to radians and back may cost an ulp.
    const Points3 back = nedToGeodetic(origin, Ellipsoid{}, column(0.0, 0.0, 0.0));
    EXPECT_DOUBLE_EQ(back(0, 0), origin(0));
    EXPECT_DOUBLE_EQ(back(1, 0), origin(1));
    EXPECT_EQ(back(2, 0), origin(2));
}

TEST(GeodeticConversion, OneDegreeAtTheEquator) {
    const Eigen::Vector3d origin(0.0, 0.0, 0.0);
    Points3 points(3, 2);
    // The comma initializer fills row by row, so the points are read downwards: column 0 is
    // latitude 0, longitude 1, and column 1 is latitude 1, longitude 0.
    points << 0.0, 1.0,
              1.0, 0.0,
              0.0, 0.0;
    const Points3 local = geodeticToNed(origin, Ellipsoid{}, points);
    // One degree of longitude spans the equatorial radius' arc.
    EXPECT_NEAR(local(1, 0), 6378137.0 * kDegToRad, 1e-6);
    EXPECT_NEAR(local(1, 0), 111319.49, 0.01);
    EXPECT_EQ(local(0, 0), 0.0);
    // One degree of latitude spans the meridian radius of curvature's arc.
    EXPECT_NEAR(local(0, 1), 110574.28, 0.01);
    EXPECT_EQ(local(1, 1), 0.0);
}

TEST(GeodeticConversion, DownIsOriginHeightMinusPointHeight) {
    const Eigen::Vector3d origin(10.0, 20.0, 100.0);
    const Points3 local = geodeticToNed(origin, Ellipsoid{}, column(10.0, 20.0, 30.0));
    // Down is positive below the origin: 100 - 30 = 70 m.
    EXPECT_EQ(local(2, 0), 70.0);
}

TEST(GeodeticConversion, EmptyInputGivesEmptyResult) {
    const Eigen::Vector3d origin(10.0, 20.0, 100.0);
    // Three rows and no columns is a valid input, and the result must also have no columns.
    EXPECT_EQ(geodeticToNed(origin, Ellipsoid{}, Points3(3, 0)).cols(), 0);
    EXPECT_EQ(nedToGeodetic(origin, Ellipsoid{}, Points3(3, 0)).cols(), 0);
}

TEST(GeodeticConversion, EccentricityOfWgs84SphereAndDegenerateEllipsoids) {
    EXPECT_NEAR(qvar::spatial::eccentricitySquared(Ellipsoid{}), 0.00669437999014, 1e-14);
    EXPECT_EQ(qvar::spatial::eccentricitySquared(Ellipsoid{6378137.0, 0.0}), 0.0);
    // Read as an inverse flattening, 0.25 would make 2/i - 1/i² equal 8 - 16 = -8, which is no
    // squared eccentricity. The result is pinned to 1 here, and to 0 for the sphere written as 0.0
    // above.
    EXPECT_EQ(qvar::spatial::eccentricitySquared(Ellipsoid{6378137.0, 0.25}), 1.0);
}

TEST(GeodeticConversion, SphereHasEqualRadiiAtTheEquator) {
    const Ellipsoid sphere{6371000.0, 0.0};
    const Eigen::Vector3d origin(0.0, 0.0, 25.0);
    Points3 points(3, 2);
    // Column 0 lies one degree north and column 1 one degree east, both at the origin's height of
    // 25 m. With no flattening and a cosine of 1, both arcs use the radius 6371025 m, about
    // 111195.4 m.
    points << 1.0, 0.0,
              0.0, 1.0,
              25.0, 25.0;
    const Points3 local = geodeticToNed(origin, sphere, points);
    EXPECT_NEAR(local(0, 0), (6371000.0 + 25.0) * kDegToRad, 1e-6);
    EXPECT_NEAR(local(1, 1), (6371000.0 + 25.0) * kDegToRad, 1e-6);
}

struct RoundTripCase {
    Eigen::Vector3d origin;
    Eigen::Vector3d point;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// struct. The transposes put each vector on one line of the failure message.
void PrintTo(const RoundTripCase& c, std::ostream* os) {
    *os << "origin " << c.origin.transpose() << " point " << c.point.transpose();
}

class GeodeticRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

// Both directions must use the same origin, because the scales depend on it. The tolerance of
// 1e-11 degrees is about a micrometre on the ground. The last two cases cross the antimeridian, so
// they also need the longitude wrapped on the way out and on the way back.
TEST_P(GeodeticRoundTrip, ForwardThenReverseReproducesThePoint) {
    const RoundTripCase& c = GetParam();
    const Points3 input = column(c.point(0), c.point(1), c.point(2));
    const Points3 back =
        nedToGeodetic(c.origin, Ellipsoid{}, geodeticToNed(c.origin, Ellipsoid{}, input));
    EXPECT_NEAR(back(0, 0), c.point(0), 1e-11);
    EXPECT_NEAR(back(1, 0), c.point(1), 1e-11);
    EXPECT_NEAR(back(2, 0), c.point(2), 1e-9);
}

INSTANTIATE_TEST_SUITE_P(
    Points, GeodeticRoundTrip,
    ::testing::Values(RoundTripCase{{47.3769, 8.5417, 432.5}, {47.38, 8.55, 410.0}},
                      RoundTripCase{{-33.86, 151.21, 1200.0}, {-34.2, 150.9, 0.0}},
                      RoundTripCase{{0.0, 0.0, 0.0}, {1.0, -1.0, -50.0}},
                      RoundTripCase{{78.2, -15.6, 300.0}, {78.25, -15.0, 20.0}},
                      RoundTripCase{{12.0, 179.99, 500.0}, {12.01, -179.99, 10.0}},
                      RoundTripCase{{-5.0, -179.95, 500.0}, {-5.02, 179.97, 10.0}}));

TEST(GeodeticConversion, GroundAcrossTheAntimeridianIsNearby) {
    const Eigen::Vector3d origin(0.0, 179.99, 0.0);
    // The raw difference is -179.99 - 179.99 = -359.98 degrees; a full turn added gives 0.02
    // degrees, about 2226 m east.
    const Points3 local = geodeticToNed(origin, Ellipsoid{}, column(0.0, -179.99, 0.0));
    // 0.02 degrees to the east, not 359.98 degrees to the west.
    EXPECT_NEAR(local(1, 0), 0.02 * 6378137.0 * kDegToRad, 1e-3);

    // The mirrored case, where the raw difference of +359.98 degrees must lose a turn and become
    // -0.02.
    const Eigen::Vector3d westOrigin(0.0, -179.99, 0.0);
    const Points3 west = geodeticToNed(westOrigin, Ellipsoid{}, column(0.0, 179.99, 0.0));
    EXPECT_NEAR(west(1, 0), -0.02 * 6378137.0 * kDegToRad, 1e-3);
}

TEST(GeodeticConversion, ReverseConversionReturnsLongitudesWithinHalfATurn) {
    const Eigen::Vector3d origin(0.0, 179.99, 0.0);
    Points3 offsets(3, 3);
    // Three offsets in columns, changing in the east row alone: about 2226 m and 5000 m east,
    // which both pass the antimeridian, and 5000 m west, which does not.
    offsets << 0.0, 0.0, 0.0,
               0.02 * 6378137.0 * kDegToRad, 5000.0, -5000.0,
               0.0, 0.0, 0.0;
    const Points3 geodetic = nedToGeodetic(origin, Ellipsoid{}, offsets);
    EXPECT_NEAR(geodetic(1, 0), -179.99, 1e-9);
    for (Eigen::Index k = 0; k < geodetic.cols(); ++k) {
        EXPECT_GE(geodetic(1, k), -180.0);
        EXPECT_LE(geodetic(1, k), 180.0);
    }
    // 5000 m is about 0.0449 degrees here, so the sum 180.0349 must come back as -179.9651, while
    // the western point stays at 179.9451 without a turn subtracted.
    EXPECT_NEAR(geodetic(1, 1), 179.99 + 5000.0 / (6378137.0 * kDegToRad) - 360.0, 1e-9);
    EXPECT_NEAR(geodetic(1, 2), 179.99 - 5000.0 / (6378137.0 * kDegToRad), 1e-9);
}

struct OrdinaryCase {
    Eigen::Vector3d origin;
    Eigen::Vector3d point;
};

void PrintTo(const OrdinaryCase& c, std::ostream* os) {
    *os << "origin " << c.origin.transpose() << " point " << c.point.transpose();
}

class OrdinaryConversion : public ::testing::TestWithParam<OrdinaryCase> {};

// Uses EXPECT_EQ instead of a tolerance, so that handling for the antimeridian cannot disturb
// ordinary points even in the last bit. Reordering the library's arithmetic can fail this test
// although the result is still accurate.
TEST_P(OrdinaryConversion, MatchesThePlainExpressionsBitForBit) {
    const OrdinaryCase& c = GetParam();
    const PlainRadii r = plainRadii(c.origin);
    const Points3 local =
        geodeticToNed(c.origin, Ellipsoid{}, column(c.point(0), c.point(1), c.point(2)));
    EXPECT_EQ(local(0, 0), (c.point(0) * 0.017453292519943295 - r.phi0) * r.meridian);
    EXPECT_EQ(local(1, 0), (c.point(1) * 0.017453292519943295 - r.lambda0) * r.parallel);
    EXPECT_EQ(local(2, 0), r.h0 - c.point(2));

    // The reverse step is fed the library's own forward result, and the expected values below
    // start from the same numbers, so rounding in the forward step does not count against it.
    const Points3 back = nedToGeodetic(c.origin, Ellipsoid{}, local);
    EXPECT_EQ(back(0, 0), (local(0, 0) / r.meridian + r.phi0) * 57.29577951308232);
    EXPECT_EQ(back(1, 0), (local(1, 0) / r.parallel + r.lambda0) * 57.29577951308232);
    EXPECT_EQ(back(2, 0), r.h0 - local(2, 0));
}

// Longitudes up to (and exactly) 180 degrees apart are not wrapped.
INSTANTIATE_TEST_SUITE_P(
    LongitudesAtMostHalfATurnApart, OrdinaryConversion,
    ::testing::Values(OrdinaryCase{{47.3769, 8.5417, 432.5}, {47.38, 8.55, 410.0}},
                      OrdinaryCase{{-33.86, 151.21, 1200.0}, {-34.2, 150.9, 0.0}},
                      OrdinaryCase{{0.0, 179.9, 10.0}, {0.1, 179.99, 0.0}},
                      OrdinaryCase{{0.0, -179.9, 10.0}, {0.1, -179.99, 0.0}},
                      OrdinaryCase{{20.0, -170.0, 10.0}, {20.0, 9.5, 0.0}},
                      OrdinaryCase{{20.0, 0.0, 10.0}, {20.0, 180.0, 0.0}},
                      OrdinaryCase{{20.0, 90.0, 10.0}, {20.0, -90.0, 0.0}}));

TEST(GeodeticConversion, NonFiniteInputsPropagateInTheirOwnColumn) {
    const Eigen::Vector3d origin(10.0, 20.0, 100.0);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    Points3 points(3, 2);
    // Column 0 is entirely NaN; column 1 is the origin's latitude and longitude at height 0, so it
    // must still give north 0 and down 100.
    points << nan, 10.0,
              nan, 20.0,
              nan, 0.0;
    const Points3 local = geodeticToNed(origin, Ellipsoid{}, points);
    EXPECT_TRUE(std::isnan(local(0, 0)) && std::isnan(local(1, 0)) && std::isnan(local(2, 0)));
    EXPECT_EQ(local(0, 1), 0.0);
    EXPECT_EQ(local(2, 1), 100.0);
    const Points3 back = nedToGeodetic(origin, Ellipsoid{}, local);
    // Longitude is the row that gets wrapped into half a turn, so this also shows that the
    // wrapping ends and keeps a NaN as NaN.
    EXPECT_TRUE(std::isnan(back(1, 0)));
    EXPECT_DOUBLE_EQ(back(1, 1), 20.0);
}

// ---------------------------------------------------------------------------
// The curved Earth: Earth-centred coordinates and straight rays.

struct Place {
    // Degrees for the angles, metres above the ellipsoid for the height.
    double latitude;
    double longitude;
    double height;
};

std::ostream& operator<<(std::ostream& out, const Place& p) {
    return out << "(" << p.latitude << ", " << p.longitude << ", " << p.height << ")";
}

class EarthCentredPlace : public ::testing::TestWithParam<Place> {};

TEST_P(EarthCentredPlace, ConversionsAgreeWithProj) {
    const Place p = GetParam();
    const Eigen::Vector3d truth = earthtruth::toEcef(p.latitude, p.longitude, p.height);
    const Eigen::Vector3d ecef = qvar::spatial::geodeticToEcef(p.latitude, p.longitude, p.height, Ellipsoid{});
    EXPECT_LT((ecef - truth).norm(), 1e-6);
    // Starts from the reference position, not from the library's own result above, so that
    // matching errors in the two directions cannot cancel.
    const Eigen::Vector3d back = qvar::spatial::ecefToGeodetic(truth, Ellipsoid{});
    EXPECT_NEAR(back(0), p.latitude, 1e-10);
    // At a pole every longitude names the same point, so none can be expected back.
    if (std::fabs(p.latitude) < 90.0) {
        // The remainder compares longitudes modulo a full turn: 180 and -180 count as equal.
        EXPECT_NEAR(std::remainder(back(1) - p.longitude, 360.0), 0.0, 1e-10);
    }
    EXPECT_NEAR(back(2), p.height, 1e-6);
}

// The local axes turn an Earth-centred difference into the offset that the
// tangent-plane conversion gives next to the origin, where it is exact.
TEST_P(EarthCentredPlace, LocalAxesAgreeWithTheTangentPlaneNearTheOrigin) {
    const Place p = GetParam();
    const Eigen::Matrix3d rotation = qvar::spatial::ecefToNedRotation(p.latitude, p.longitude);
    EXPECT_LT((rotation - earthtruth::nedAxes(p.latitude, p.longitude)).cwiseAbs().maxCoeff(), 1e-15);
    // A rotation times its transpose is the identity. This is what allows the transpose to serve
    // as the inverse when going from local axes to Earth-centred ones.
    EXPECT_LT((rotation * rotation.transpose() - Eigen::Matrix3d::Identity()).cwiseAbs().maxCoeff(), 1e-15);
    if (std::fabs(p.latitude) > 89.0) {
        return;  // the tangent plane's east scale breaks down next to the pole
    }
    const Eigen::Vector3d origin(p.latitude, p.longitude, p.height);
    // About 22 m north, up to 33 m west depending on latitude, and 12 m lower, which must appear
    // as +12 in the down row.
    const Eigen::Vector3d near(p.latitude + 2e-4, p.longitude - 3e-4, p.height - 12.0);
    const Eigen::Vector3d local =
        rotation * (earthtruth::toEcef(near(0), near(1), near(2)) - earthtruth::toEcef(p.latitude, p.longitude, p.height));
    const Points3 tangent = geodeticToNed(origin, Ellipsoid{}, column(near(0), near(1), near(2)));
    // 20-30 m away the two differ by the curvature's few millimetres.
    EXPECT_LT((local - tangent.col(0)).norm(), 0.01);
}

INSTANTIATE_TEST_SUITE_P(Places, EarthCentredPlace,
                         ::testing::Values(Place{0.0, 0.0, 0.0}, Place{47.2685, 11.3935, 1500.0},
                                           Place{-33.87, 151.21, -30.0}, Place{64.1, -21.9, 9000.0},
                                           Place{12.5, 179.999, 300.0}, Place{-89.9999, 45.0, 10.0},
                                           Place{89.5, -120.0, 35000.0}));

// A camera looking along a straight ray: position, direction of the ray in
// north/east/down at the camera (depression below the local horizontal and
// azimuth from north, degrees) and the height it should meet.
struct RayCase {
    Place camera;
    double depressionDeg;
    double azimuthDeg;
    double height;
};

std::ostream& operator<<(std::ostream& out, const RayCase& c) {
    return out << c.camera << " depression " << c.depressionDeg << " azimuth " << c.azimuthDeg << " height "
               << c.height;
}

// Gives a unit vector, so a distance along it is in metres. The rows of nedAxes are the north,
// east and down axes, hence the transpose to get back to Earth-centred axes. A depression of 90
// degrees gives straight down whatever the azimuth.
Eigen::Vector3d earthCentredDirection(const RayCase& c) {
    const double depression = c.depressionDeg * kDegToRad;
    const double azimuth = c.azimuthDeg * kDegToRad;
    const Eigen::Vector3d ned(std::cos(depression) * std::cos(azimuth), std::cos(depression) * std::sin(azimuth),
                              std::sin(depression));
    return earthtruth::nedAxes(c.camera.latitude, c.camera.longitude).transpose() * ned;
}

class StraightRay : public ::testing::TestWithParam<RayCase> {};

// At height 0 the surface is the ellipsoid itself, whose crossing has a
// closed form; at any height the point has that height by PROJ, lies on the
// ray, and no point of the ray before it is as low.
TEST_P(StraightRay, MeetsTheFirstPointOfTheHeight) {
    const RayCase c = GetParam();
    const Eigen::Vector3d origin = earthtruth::toEcef(c.camera.latitude, c.camera.longitude, c.camera.height);
    const Eigen::Vector3d d = earthCentredDirection(c);
    Eigen::Vector3d point;
    double distance = 0.0;
    // The direction is passed at three times unit length on purpose: the returned distance must
    // still be metres, not multiples of the given vector. The next check proves it by walking that
    // distance along the unit vector d.
    ASSERT_TRUE(qvar::spatial::intersectEllipsoidAtHeight(origin, 3.0 * d, c.height, Ellipsoid{}, point, distance));
    EXPECT_LT((origin + distance * d - point).norm(), 1e-6);
    EXPECT_NEAR(earthtruth::toGeodetic(point)(2), c.height, 1e-5);
    Eigen::Vector3d marched;
    ASSERT_TRUE(earthtruth::firstPointAtHeight(origin, d, c.height, marched));
    EXPECT_LT((point - marched).norm(), 1e-3) << "distance " << distance;
    if (c.height == 0.0) {
        const double a = 6378137.0;
        const double b = a * (1.0 - 1.0 / 298.257223563);
        // With these weights a point p is on the ellipsoid when the weighted sum of its squares is
        // 1. Inserting origin + t * d gives qa t² + 2 qb t + qc = 0; because qb is half the linear
        // coefficient, the root below has no factors 2 and 4.
        const Eigen::Vector3d scale(1.0 / (a * a), 1.0 / (a * a), 1.0 / (b * b));
        const double qa = d.cwiseProduct(scale).dot(d);
        const double qb = origin.cwiseProduct(scale).dot(d);
        const double qc = origin.cwiseProduct(scale).dot(origin) - 1.0;
        // The smaller root is the near crossing; the larger one is where the line leaves the Earth
        // on the far side.
        const double t = (-qb - std::sqrt(qb * qb - qa * qc)) / qa;
        EXPECT_LT((point - (origin + t * d)).norm(), 1e-4);
    }
}

// A ray added here must dip below the horizon, or the test stops at its first assertion. From 1500
// m above the surface the horizon lies about 1.24 degrees down, so the 1.5 degree case is close to
// grazing.
INSTANTIATE_TEST_SUITE_P(
    Cases, StraightRay,
    ::testing::Values(RayCase{{47.2685, 11.3935, 1550.0}, 90.0, 0.0, 50.0},
                      RayCase{{47.2685, 11.3935, 1550.0}, 3.0, 37.0, 50.0},
                      RayCase{{47.2685, 11.3935, 1550.0}, 1.5, 200.0, 50.0},
                      RayCase{{0.0, 0.0, 3000.0}, 10.0, 90.0, 0.0}, RayCase{{60.0, 30.0, 1500.0}, 2.0, 10.0, 0.0},
                      RayCase{{-45.0, -70.0, 6500.0}, 5.0, 300.0, 2400.0},
                      RayCase{{12.5, 179.99, 800.0}, 4.0, 90.0, 100.0},
                      RayCase{{84.0, 0.0, 12000.0}, 6.0, 180.0, 0.0}));

// On a sphere the surface of a height is a sphere and the horizon has a
// closed form: the ray that touches it is depressed by acos(R / (R + H)).
// Rays a little above it meet nothing, rays a little below it meet the
// surface near the point of contact.
TEST(EllipsoidRay, TrueHorizonSeparatesHitsFromMisses) {
    const Ellipsoid sphere{6371000.0, 0.0};
    const double groundHeight = 120.0;
    for (const double cameraHeight : {300.0, 1500.0, 11000.0}) {
        SCOPED_TRACE(cameraHeight);
        const double radius = sphere.equatorialRadius + groundHeight;
        const double dip = std::acos(radius / (sphere.equatorialRadius + cameraHeight));
        // Pythagoras in the right angle at the point of contact. For the 300 m camera, 180 m above
        // the ground, the dip is about 0.0075 rad and this distance about 47.9 km.
        const double tangentDistance = std::sqrt(std::pow(sphere.equatorialRadius + cameraHeight, 2) - radius * radius);
        const Eigen::Vector3d origin(sphere.equatorialRadius + cameraHeight, 0.0, 0.0);  // 0 N, 0 E: down is -x
        for (const double margin : {-1e-4, -1e-6, 1e-6, 1e-4}) {
            const double depression = dip + margin;
            const Eigen::Vector3d d(-std::sin(depression), 0.0, std::cos(depression));  // towards the north
            Eigen::Vector3d point;
            double distance = 0.0;
            const bool hit =
                qvar::spatial::intersectEllipsoidAtHeight(origin, d, groundHeight, sphere, point, distance);
            EXPECT_EQ(hit, margin > 0.0) << "margin " << margin;
            if (hit) {
                EXPECT_NEAR(point.norm(), radius, 1e-6);
                EXPECT_LT(distance, tangentDistance);
                // The near crossing moves towards the camera quickly as the ray steepens: for the
                // 300 m camera, 1e-4 rad below the horizon already shortens 47.9 km to about 40.7
                // km. Half the tangent distance leaves room for that.
                EXPECT_GT(distance, 0.5 * tangentDistance);
            }
        }
    }
}

TEST(EllipsoidRay, MissesFromBelowAndWhenPointingAway) {
    const Eigen::Vector3d origin = earthtruth::toEcef(47.0, 11.0, 400.0);
    // The two sign changes cancel, leaving the down axis, row 2 of the local axes.
    const Eigen::Vector3d down = -earthtruth::nedAxes(47.0, 11.0).row(2).transpose() * -1.0;
    Eigen::Vector3d point;
    double distance = 0.0;
    EXPECT_TRUE(qvar::spatial::intersectEllipsoidAtHeight(origin, down, 350.0, Ellipsoid{}, point, distance));
    EXPECT_NEAR(distance, 50.0, 1e-6);
    // The camera is below the 450 m surface, so the ray could cross it just once, on the way out
    // at the far side of the Earth. That does not count as a hit.
    EXPECT_FALSE(qvar::spatial::intersectEllipsoidAtHeight(origin, down, 450.0, Ellipsoid{}, point, distance));
    // Looking up from above the surface, both crossings of the line lie behind the camera.
    EXPECT_FALSE(qvar::spatial::intersectEllipsoidAtHeight(origin, -down, 350.0, Ellipsoid{}, point, distance));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(qvar::spatial::intersectEllipsoidAtHeight(origin, Eigen::Vector3d(nan, 0.0, 0.0), 350.0,
                                                           Ellipsoid{}, point, distance));
    // A zero vector has no direction to normalise; like the NaN above, it must be reported as a
    // miss and not as a hit with unusable coordinates.
    EXPECT_FALSE(qvar::spatial::intersectEllipsoidAtHeight(origin, Eigen::Vector3d::Zero(), 350.0, Ellipsoid{},
                                                           point, distance));
}

}  // namespace
