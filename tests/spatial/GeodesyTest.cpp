/*
 * Checks the conversion between geodetic points (latitude and longitude in degrees, height) and
 * north-east-down offsets in metres about an origin. The conversion is a tangent-plane one: angle
 * differences are multiplied by radii of curvature taken at the origin. Some cases use values that
 * can be worked out by hand, others go forward and back, and others compare bit for bit with
 * plainRadii and formulas written out in the test. Separate cases cover longitudes across the
 * antimeridian, empty input and columns holding NaN.
 */
#include <cmath>
#include <limits>
#include <ostream>

#include <gtest/gtest.h>

#include "spatial/Geodesy.h"

namespace {

using qvar::spatial::Ellipsoid;
using qvar::spatial::geodeticToNed;
using qvar::spatial::kDegToRad;
using qvar::spatial::nedToGeodetic;
using qvar::spatial::Points3;

// Points are stored one per column, with rows latitude, longitude, height or north, east, down.
Points3 column(double a, double b, double c) {
    Points3 p(3, 1);
    p << a, b, c;
    return p;
}

// The plain tangent-plane expressions, written out independently of the
// library so that ordinary cases can be compared bit for bit.
struct PlainRadii {
    double phi0, lambda0, h0, meridian, parallel;
};

// Both radii include the origin's height, so an angle in radians times a radius is directly a
// length at that height. At the equator and height 0 the meridian radius is about 6335439 m, which
// makes one degree of latitude about 110574 m.
PlainRadii plainRadii(const Eigen::Vector3d& origin) {
    const double i = 298.257223563;
    // Taking the root and squaring it again can change the last bit. Simplifying the two steps
    // away could therefore break the exact comparisons in OrdinaryConversion.
    const double e = std::sqrt(2.0 / i - 1.0 / (i * i));
    const double e2 = e * e;
    const double a = 6378137.0;
    PlainRadii r;
    r.phi0 = origin(0) * 0.017453292519943295;
    r.lambda0 = origin(1) * 0.017453292519943295;
    r.h0 = origin(2);
    const double w = 1.0 - e2 * std::pow(std::sin(r.phi0), 2.0);
    r.meridian = (1.0 - e2) * a / std::pow(w, 1.5) + r.h0;
    // The cosine shrinks this radius towards zero near the poles, and the reverse conversion
    // divides by it, so longitudes lose their meaning there.
    r.parallel = std::cos(r.phi0) * (a / std::sqrt(w) + r.h0);
    return r;
}

TEST(GeodeticConversion, PointAtOriginMapsToZeroAndBack) {
    const Eigen::Vector3d origin(47.3769, 8.5417, 432.5);
    // Exact zeros can be expected because the point and the origin go through the same degree
    // conversion and then cancel.
    const Points3 local = geodeticToNed(origin, Ellipsoid{}, column(origin(0), origin(1), origin(2)));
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
    // The initialiser is filled by rows, so a point is read downwards: column 0 is latitude 0,
    // longitude 1 and column 1 is latitude 1, longitude 0.
    Points3 points(3, 2);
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
    EXPECT_EQ(local(2, 0), 70.0);
}

TEST(GeodeticConversion, EmptyInputGivesEmptyResult) {
    const Eigen::Vector3d origin(10.0, 20.0, 100.0);
    EXPECT_EQ(geodeticToNed(origin, Ellipsoid{}, Points3(3, 0)).cols(), 0);
    EXPECT_EQ(nedToGeodetic(origin, Ellipsoid{}, Points3(3, 0)).cols(), 0);
}

TEST(GeodeticConversion, EccentricityOfWgs84SphereAndDegenerateEllipsoids) {
    EXPECT_NEAR(qvar::spatial::eccentricitySquared(Ellipsoid{}), 0.00669437999014, 1e-14);
    // An inverse flattening of 0 stands for a sphere and needs its own branch, since 2/i - 1/(i *
    // i) would give infinity minus infinity, which is NaN.
    EXPECT_EQ(qvar::spatial::eccentricitySquared(Ellipsoid{6378137.0, 0.0}), 0.0);
    // Here the formula gives 2/0.25 - 1/0.0625 = 8 - 16 = -8, which has no real square root; the
    // expected result for such an ellipsoid is 1.
    EXPECT_EQ(qvar::spatial::eccentricitySquared(Ellipsoid{6378137.0, 0.25}), 1.0);
}

TEST(GeodeticConversion, SphereHasEqualRadiiAtTheEquator) {
    // Without flattening both radii at the equator are the sphere radius plus the origin height,
    // 6371025 m, so one degree is about 111195.36 m in either direction.
    const Ellipsoid sphere{6371000.0, 0.0};
    const Eigen::Vector3d origin(0.0, 0.0, 25.0);
    Points3 points(3, 2);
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

void PrintTo(const RoundTripCase& c, std::ostream* os) {
    *os << "origin " << c.origin.transpose() << " point " << c.point.transpose();
}

class GeodeticRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

// Both directions use the radii at the origin, so the error of the tangent plane cancels and only
// rounding remains, even for a point a degree away. The test thus shows that the two are inverses,
// not how accurate either one is. A tolerance of 1e-11 degrees is about a micrometre on the
// ground.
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
    const Points3 local = geodeticToNed(origin, Ellipsoid{}, column(0.0, -179.99, 0.0));
    // 0.02 degrees to the east, not 359.98 degrees to the west.
    EXPECT_NEAR(local(1, 0), 0.02 * 6378137.0 * kDegToRad, 1e-3);

    // The mirrored case: the raw difference is 359.98 degrees, and taking off a full turn leaves
    // -0.02, so the east offset must be negative.
    const Eigen::Vector3d westOrigin(0.0, -179.99, 0.0);
    const Points3 west = geodeticToNed(westOrigin, Ellipsoid{}, column(0.0, 179.99, 0.0));
    EXPECT_NEAR(west(1, 0), -0.02 * 6378137.0 * kDegToRad, 1e-3);
}

TEST(GeodeticConversion, ReverseConversionReturnsLongitudesWithinHalfATurn) {
    const Eigen::Vector3d origin(0.0, 179.99, 0.0);
    // The first offset is 0.02 degrees east, giving 180.01, which becomes -179.99. The second,
    // 5000 m or about 0.0449 degrees, gives 180.0349 and becomes -179.9651. The third goes west to
    // 179.9451 and needs no wrapping.
    Points3 offsets(3, 3);
    offsets << 0.0, 0.0, 0.0,
               0.02 * 6378137.0 * kDegToRad, 5000.0, -5000.0,
               0.0, 0.0, 0.0;
    const Points3 geodetic = nedToGeodetic(origin, Ellipsoid{}, offsets);
    EXPECT_NEAR(geodetic(1, 0), -179.99, 1e-9);
    for (Eigen::Index k = 0; k < geodetic.cols(); ++k) {
        EXPECT_GE(geodetic(1, k), -180.0);
        EXPECT_LE(geodetic(1, k), 180.0);
    }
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

// Exact equality holds only while the library rounds in the same sequence as these expressions.
// Subtracting in degrees before converting to radians, for example, is the same mathematically but
// may differ in the last bit.
TEST_P(OrdinaryConversion, MatchesThePlainExpressionsBitForBit) {
    const OrdinaryCase& c = GetParam();
    const PlainRadii r = plainRadii(c.origin);
    const Points3 local =
        geodeticToNed(c.origin, Ellipsoid{}, column(c.point(0), c.point(1), c.point(2)));
    EXPECT_EQ(local(0, 0), (c.point(0) * 0.017453292519943295 - r.phi0) * r.meridian);
    EXPECT_EQ(local(1, 0), (c.point(1) * 0.017453292519943295 - r.lambda0) * r.parallel);
    EXPECT_EQ(local(2, 0), r.h0 - c.point(2));

    // The library's own offsets are fed back in, so both sides of the reverse comparison start
    // from identical bits.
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
    points << nan, 10.0,
              nan, 20.0,
              nan, 0.0;
    const Points3 local = geodeticToNed(origin, Ellipsoid{}, points);
    EXPECT_TRUE(std::isnan(local(0, 0)) && std::isnan(local(1, 0)) && std::isnan(local(2, 0)));
    EXPECT_EQ(local(0, 1), 0.0);
    EXPECT_EQ(local(2, 1), 100.0);
    // Bringing longitudes into range must let NaN through and must not disturb the neighbouring
    // column.
    const Points3 back = nedToGeodetic(origin, Ellipsoid{}, local);
    EXPECT_TRUE(std::isnan(back(1, 0)));
    EXPECT_DOUBLE_EQ(back(1, 1), 20.0);
}

}  // namespace
