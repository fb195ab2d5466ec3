#pragma once

// Truth for the curved Earth, computed independently of the library:
// Earth-centred coordinates from PROJ (through GDAL's coordinate
// transformation, EPSG:4979 geographic 3D to EPSG:4978 geocentric), the
// north/east/down axes written out from their definition, and a straight ray
// followed in Earth-centred coordinates to the first point of a geodetic
// height by marching and bisection on PROJ's heights.

#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <ogr_spatialref.h>

namespace earthtruth {

constexpr double kDegToRad = 0.017453292519943295;

class Transforms {
public:
    static const Transforms& instance() {
        static const Transforms transforms;
        return transforms;
    }

    // (latitude (degrees), longitude (degrees), height above WGS 84
    // (metres)) to Earth-centred (metres).
    Eigen::Vector3d toEcef(const Eigen::Vector3d& geodetic) const {
        double x = geodetic(1);
        double y = geodetic(0);
        double z = geodetic(2);
        if (!forward_->Transform(1, &x, &y, &z)) {
            throw std::runtime_error("PROJ refused a geodetic point");
        }
        return Eigen::Vector3d(x, y, z);
    }

    Eigen::Vector3d toGeodetic(const Eigen::Vector3d& ecef) const {
        double x = ecef(0);
        double y = ecef(1);
        double z = ecef(2);
        if (!reverse_->Transform(1, &x, &y, &z)) {
            throw std::runtime_error("PROJ refused an Earth-centred point");
        }
        return Eigen::Vector3d(y, x, z);
    }

private:
    Transforms() {
        geographic_.importFromEPSG(4979);
        geographic_.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
        geocentric_.importFromEPSG(4978);
        geocentric_.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
        forward_.reset(OGRCreateCoordinateTransformation(&geographic_, &geocentric_));
        reverse_.reset(OGRCreateCoordinateTransformation(&geocentric_, &geographic_));
        if (!forward_ || !reverse_) {
            throw std::runtime_error("PROJ cannot relate EPSG:4979 and EPSG:4978");
        }
    }
    struct Destroy {
        void operator()(OGRCoordinateTransformation* t) const { OGRCoordinateTransformation::DestroyCT(t); }
    };
    OGRSpatialReference geographic_;
    OGRSpatialReference geocentric_;
    std::unique_ptr<OGRCoordinateTransformation, Destroy> forward_;
    std::unique_ptr<OGRCoordinateTransformation, Destroy> reverse_;
};

inline Eigen::Vector3d toEcef(double latitude, double longitude, double height) {
    return Transforms::instance().toEcef(Eigen::Vector3d(latitude, longitude, height));
}
inline Eigen::Vector3d toGeodetic(const Eigen::Vector3d& ecef) { return Transforms::instance().toGeodetic(ecef); }

// The north, east and down unit vectors at a place, as rows: north is the
// derivative of the position along the latitude, east along the longitude,
// down the inward normal.
inline Eigen::Matrix3d nedAxes(double latitude, double longitude) {
    const double phi = latitude * kDegToRad;
    const double lambda = longitude * kDegToRad;
    const Eigen::Vector3d up(std::cos(phi) * std::cos(lambda), std::cos(phi) * std::sin(lambda), std::sin(phi));
    const Eigen::Vector3d east(-std::sin(lambda), std::cos(lambda), 0.0);
    const Eigen::Vector3d north = up.cross(east);
    Eigen::Matrix3d axes;
    axes.row(0) = north;
    axes.row(1) = east;
    axes.row(2) = -up;
    return axes;
}

// The first distance along a ray (metres) at which `above(t)`, the ray's
// height above a surface t metres along it, comes down to zero: marched from
// `from`, where the ray is above, in steps of `step` metres up to `to`, then
// bisected to `tolerance` metres. Not-a-number when it stays above.
template <typename Above>
double marchedCrossing(const Above& above, double from, double to, double step, double tolerance) {
    double previous = from;
    for (double t = from + step; t <= to; t += step) {
        if (above(t) <= 0.0) {
            double low = previous;
            double high = t;
            while (high - low > tolerance) {
                const double middle = 0.5 * (low + high);
                (above(middle) > 0.0 ? low : high) = middle;
            }
            return 0.5 * (low + high);
        }
        previous = t;
    }
    return std::numeric_limits<double>::quiet_NaN();
}

// The first point (Earth-centred) where the ray from `origin` along
// `direction` (Earth-centred) comes down to `height` above the ellipsoid:
// marched in steps of `step` metres up to `reach` metres, then bisected to
// a micrometre. False when it stays above.
inline bool firstPointAtHeight(const Eigen::Vector3d& origin, const Eigen::Vector3d& direction, double height,
                               Eigen::Vector3d& point, double step = 25.0, double reach = 3.0e6) {
    const Eigen::Vector3d d = direction.normalized();
    auto above = [&](double t) { return toGeodetic(origin + t * d)(2) - height; };
    if (above(0.0) < 0.0) {
        return false;
    }
    const double t = marchedCrossing(above, 0.0, reach, step, 1e-6);
    if (std::isnan(t)) {
        return false;
    }
    point = origin + t * d;
    return true;
}

}  // namespace earthtruth
