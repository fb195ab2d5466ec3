/*
 * Loads an elevation raster into memory and answers two questions about it: the ground height at a
 * place, and where a camera ray first meets the ground. Both go the same way: latitude and
 * longitude become pixel coordinates, the four surrounding cells are blended, and the result is
 * converted to mean sea level. Loading also derives the height range, outline and cell size that
 * bound the ray march and set its step. Afterwards the model does not change, so threads can share
 * it; only the coordinate transformation needs a lock.
 */
#include "input/TerrainModel.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include <gdal_priv.h>
#include <ogr_spatialref.h>

#include "input/DatasetLayers.h"
#include "input/GdalErrorCapture.h"

namespace qvar {

using namespace spatial;
namespace {

// Marks a missing height or position. It fails every ordered comparison, and several tests below
// are written so that it lands on the refusing side.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The march advances at most this fraction of a cell along the ground per step.
constexpr double kStepInCells = 0.5;
// Bisection stops when the bracket is this short along the ray (metres).
constexpr double kBisectionTolerance = 1e-3;
// Along a ray, the model's pixel coordinates are computed exactly every this
// many steps and interpolated linearly between: over a few cells any map
// projection is linear far below a millimetre.
constexpr int kStepsPerExactPixel = 32;
// Points per edge at which the model's outline is sampled.
constexpr int kOutlinePointsPerEdge = 8;
// Widening of the height range of an ellipsoidal model beyond the geoid's
// range over it (metres), for the geoid's variation between the samples.
constexpr double kGeoidRangeMargin = 1.0;

struct DatasetCloser {
    void operator()(GDALDataset* dataset) const { GDALClose(GDALDataset::ToHandle(dataset)); }
};

// The axis order is set explicitly because the standard order of WGS 84 is latitude first, while
// the code below passes x as longitude.
OGRSpatialReference wgs84LongitudeLatitude() {
    OGRSpatialReference wgs84;
    wgs84.SetWellKnownGeogCS("WGS84");
    wgs84.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    return wgs84;
}

// Map coordinates of pixel coordinates.
Eigen::Vector2d mapOf(const double* transform, double column, double row) {
    return Eigen::Vector2d(transform[0] + transform[1] * column + transform[2] * row,
                           transform[3] + transform[4] * column + transform[5] * row);
}

}  // namespace

TerrainModel::~TerrainModel() {
    // The model owns this raw pointer; null means that model coordinates already are longitude and
    // latitude.
    if (toModel_ != nullptr) {
        OGRCoordinateTransformation::DestroyCT(toModel_);
    }
}

std::shared_ptr<const TerrainModel> TerrainModel::load(const std::string& path, VerticalDatum datum) {
    registerGdalDrivers();
    std::unique_ptr<GDALDataset, DatasetCloser> dataset;
    {
        GdalErrorCapture capture;
        dataset.reset(GDALDataset::FromHandle(
            GDALOpenEx(path.c_str(), GDAL_OF_RASTER | GDAL_OF_VERBOSE_ERROR, nullptr, nullptr, nullptr)));
        capture.release();
        capture.throwIfAny();
    }
    if (!dataset || dataset->GetRasterCount() < 1) {
        throw std::invalid_argument("ERROR: elevation model " + path + " has no raster band\n");
    }
    double transform[6];
    double inverse[6];
    if (dataset->GetGeoTransform(transform) != CE_None || !GDALInvGeoTransform(transform, inverse)) {
        throw std::invalid_argument("ERROR: elevation model " + path + " has no georeferencing\n");
    }

    std::shared_ptr<TerrainModel> model(new TerrainModel());
    model->columns_ = dataset->GetRasterXSize();
    model->rows_ = dataset->GetRasterYSize();
    std::copy(inverse, inverse + 6, model->inverseTransform_.begin());
    model->datum_ = datum;

    // The transformations between WGS 84 longitude/latitude and the model.
    CoordinateTransformationPtr toWgs84;
    const OGRSpatialReference* reference = dataset->GetSpatialRef();
    // A raster without a coordinate system is taken as WGS 84 longitude and latitude, and both
    // transformations then stay null.
    if (reference != nullptr && !isWgs84Geographic(*reference)) {
        OGRSpatialReference horizontal(*reference);
        if (horizontal.IsCompound()) {
            // The vertical datum is the one the settings state.
            horizontal.StripVertical();
        }
        horizontal.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
        const OGRSpatialReference wgs84 = wgs84LongitudeLatitude();
        GdalErrorCapture quiet;
        // Stored in the model at once, so its destructor frees it even when the other direction
        // fails and this throws.
        model->toModel_ = OGRCreateCoordinateTransformation(&wgs84, &horizontal);
        toWgs84.reset(OGRCreateCoordinateTransformation(&horizontal, &wgs84));
        if (model->toModel_ == nullptr || !toWgs84) {
            const char* name = reference->GetName();
            throw std::invalid_argument("ERROR: elevation model " + path +
                                        ": no transformation between its coordinate system " +
                                        (name != nullptr ? name : "(unnamed)") +
                                        " and WGS 84 longitude/latitude\n");
        }
    }
    // WGS 84 (latitude, longitude) of pixel coordinates.
    auto geographicOf = [&](double column, double row) {
        Eigen::Vector2d map = mapOf(transform, column, row);
        if (toWgs84) {
            double x = map.x();
            double y = map.y();
            if (!toWgs84->Transform(1, &x, &y)) {
                return Eigen::Vector2d(kNaN, kNaN);
            }
            map = Eigen::Vector2d(x, y);
        }
        return Eigen::Vector2d(map.y(), map.x());
    };

    // Heights.
    model->heights_.resize(static_cast<std::size_t>(model->columns_) * model->rows_);
    GDALRasterBand* band = dataset->GetRasterBand(1);
    {
        GdalErrorCapture capture;
        const CPLErr read = band->RasterIO(GF_Read, 0, 0, model->columns_, model->rows_,
                                           model->heights_.data(), model->columns_, model->rows_,
                                           GDT_Float32, 0, 0, nullptr);
        capture.release();
        capture.throwIfAny();
        if (read != CE_None) {
            throw std::invalid_argument("ERROR: cannot read the elevation model " + path + "\n");
        }
    }
    int hasNoData = 0;
    const double noData = band->GetNoDataValue(&hasNoData);
    // Cells are stored as float, so the marker must be rounded the same way: -9999.9 as a double
    // would never equal its float form.
    const float noDataCell = static_cast<float>(noData);
    double lowest = std::numeric_limits<double>::infinity();
    double highest = -std::numeric_limits<double>::infinity();
    for (float& cell : model->heights_) {
        if (!std::isfinite(cell) || (hasNoData && cell == noDataCell)) {
            cell = std::numeric_limits<float>::quiet_NaN();
            continue;
        }
        lowest = std::min(lowest, static_cast<double>(cell));
        highest = std::max(highest, static_cast<double>(cell));
    }
    // Without one usable cell the range keeps its infinite starting values, lowest above highest,
    // and the comparison fails.
    if (!(lowest <= highest)) {
        throw std::invalid_argument("ERROR: elevation model " + path + " has no cell with a height\n");
    }

    // The outline, the cell size at the centre and the geoid's range.
    const double columns = model->columns_;
    const double rows = model->rows_;
    // Each turn adds one point to each of the four edges, starting from a different corner, so no
    // corner comes twice: 8 turns give up to 32 points. Points that cannot be transformed are
    // dropped.
    for (int i = 0; i < kOutlinePointsPerEdge; ++i) {
        const double f = static_cast<double>(i) / kOutlinePointsPerEdge;
        for (const Eigen::Vector2d& pixel : {Eigen::Vector2d(f * columns, 0.0), Eigen::Vector2d(columns, f * rows),
                                             Eigen::Vector2d((1.0 - f) * columns, rows),
                                             Eigen::Vector2d(0.0, (1.0 - f) * rows)}) {
            const Eigen::Vector2d point = geographicOf(pixel.x(), pixel.y());
            if (point.allFinite()) {
                model->outline_.push_back(point);
            }
        }
    }
    const Eigen::Vector2d centre = geographicOf(columns * 0.5, rows * 0.5);
    const Eigen::Vector2d nextColumn = geographicOf(columns * 0.5 + 1.0, rows * 0.5);
    const Eigen::Vector2d nextRow = geographicOf(columns * 0.5, rows * 0.5 + 1.0);
    const NedOrigin frame = nedOrigin(Eigen::Vector3d(centre.x(), centre.y(), 0.0), Ellipsoid{});
    auto metresTo = [&](const Eigen::Vector2d& point) {
        return std::hypot(northOf(frame, point.x()), eastOf(frame, point.y()));
    };
    // The shorter side of the centre cell is kept, so that half of it is a short enough step in
    // either direction.
    model->cellSize_ = std::min(metresTo(nextColumn), metresTo(nextRow));
    if (!(model->cellSize_ > 0.0) || !std::isfinite(model->cellSize_) || model->outline_.empty()) {
        throw std::invalid_argument("ERROR: elevation model " + path +
                                    " cannot be placed in WGS 84 longitude/latitude\n");
    }
    if (datum == VerticalDatum::kEllipsoid) {
        model->geoid_ = Geoid::egm96();
        double lowestGeoid = model->geoid_->undulation(centre.x(), centre.y());
        double highestGeoid = lowestGeoid;
        for (const Eigen::Vector2d& point : model->outline_) {
            const double undulation = model->geoid_->undulation(point.x(), point.y());
            lowestGeoid = std::min(lowestGeoid, undulation);
            highestGeoid = std::max(highestGeoid, undulation);
        }
        // Sea-level height is model height minus undulation, so the largest undulation gives the
        // lowest bound. Heights of 500 to 900 m with undulations of 45 to 47 m give 452 to 856 m,
        // margin included. The cells themselves stay ellipsoidal and are converted when sampled.
        lowest -= highestGeoid + kGeoidRangeMargin;
        highest -= lowestGeoid - kGeoidRangeMargin;
    }
    model->lowest_ = lowest;
    model->highest_ = highest;
    return model;
}

Eigen::Vector2d TerrainModel::pixelOf(double latitude, double longitude) const {
    double x = longitude;
    double y = latitude;
    if (toModel_ != nullptr) {
        // The transformation object must not be used by two threads at once, and queries on a
        // shared model may come from several.
        std::lock_guard<std::mutex> lock(transformMutex_);
        if (!toModel_->Transform(1, &x, &y)) {
            return Eigen::Vector2d(kNaN, kNaN);
        }
    }
    const auto& inverse = inverseTransform_;
    return Eigen::Vector2d(inverse[0] + inverse[1] * x + inverse[2] * y,
                           inverse[3] + inverse[4] * x + inverse[5] * y);
}

// Blends the four cell centres around a pixel position. The outcome tells a position off the
// raster from one with an empty cell nearby.
double TerrainModel::sampleAt(const Eigen::Vector2d& pixel, RayOutcome& outcome) const {
    const double column = pixel.x();
    const double row = pixel.y();
    // Not-a-number fails every comparison and counts as outside.
    if (!(column >= 0.0 && column <= columns_ && row >= 0.0 && row <= rows_)) {
        outcome = RayOutcome::kLeavesModel;
        return kNaN;
    }
    // Cell centres lie at half-integer pixel coordinates.
    const double x = std::min(std::max(column - 0.5, 0.0), static_cast<double>(columns_ - 1));
    const double y = std::min(std::max(row - 0.5, 0.0), static_cast<double>(rows_ - 1));
    // Column 10.75 gives x 10.25: cell 10 weighs 0.75 and cell 11 weighs 0.25. Within half a cell
    // of the raster's edge x is clamped, and the edge cell's height holds.
    const int x0 = static_cast<int>(x);
    const int y0 = static_cast<int>(y);
    const int x1 = std::min(x0 + 1, columns_ - 1);
    const int y1 = std::min(y0 + 1, rows_ - 1);
    const double fx = x - x0;
    const double fy = y - y0;
    auto at = [this](int r, int c) {
        return static_cast<double>(heights_[static_cast<std::size_t>(r) * columns_ + c]);
    };
    const double top = at(y0, x0) * (1.0 - fx) + at(y0, x1) * fx;
    const double bottom = at(y1, x0) * (1.0 - fx) + at(y1, x1) * fx;
    const double height = top * (1.0 - fy) + bottom * fy;
    // An empty cell is not-a-number and spoils the blend even at weight 0, so ground is reported
    // only where all the cells used have heights.
    outcome = std::isnan(height) ? RayOutcome::kNoData : RayOutcome::kGround;
    return height;
}

double TerrainModel::toMeanSeaLevel(double modelHeight, double latitude, double longitude) const {
    if (datum_ == VerticalDatum::kEllipsoid) {
        return modelHeight - geoid_->undulation(latitude, longitude);
    }
    return modelHeight;
}

double TerrainModel::heightAt(double latitude, double longitude) const {
    RayOutcome outcome;
    const double height = sampleAt(pixelOf(latitude, longitude), outcome);
    return outcome == RayOutcome::kGround ? toMeanSeaLevel(height, latitude, longitude) : kNaN;
}

// Marches along the ray in steps of at most half a cell of ground until a sample lies at or below
// the terrain, then narrows that last step by bisection. Distances t are metres along the unit
// direction, whose third component points down.
TerrainIntersection TerrainModel::intersect(const Eigen::Vector3d& camera,
                                            const Eigen::Vector3d& directionNed) const {
    const TerrainIntersection never{Eigen::Vector3d::Constant(kNaN), RayOutcome::kNeverDescends};
    const double length = directionNed.norm();
    if (!camera.allFinite() || !directionNed.allFinite() || !(length > 0.0)) {
        return never;
    }
    const Eigen::Vector3d direction = directionNed / length;
    const double horizontal = std::hypot(direction.x(), direction.y());
    const double descent = direction.z();
    const double altitude = camera.z();
    // A level or rising ray can still hit a hillside while it is below the highest ground, so it
    // is given up only from above that height or when it has no horizontal part.
    if (descent <= 0.0 && (altitude > highest_ || !(horizontal > 0.0))) {
        return never;
    }
    const NedOrigin origin = nedOrigin(camera, Ellipsoid{});

    // The march ends where the ray reaches the model's lowest height, or
    // beyond the model's farthest outline point.
    double farthest = 0.0;
    for (const Eigen::Vector2d& point : outline_) {
        const Eigen::Vector3d offset = geodeticToNed(origin, point.x(), point.y(), altitude);
        farthest = std::max(farthest, std::hypot(offset.x(), offset.y()));
    }
    // Dividing by the horizontal share turns ground distance into ray length: 1000 m of ground at
    // a share of 0.8 is 1250 m of ray. A vertical ray has no such limit and relies on the height
    // bound below.
    double end = horizontal > 0.0 ? (farthest + 2.0 * cellSize_) / horizontal
                                  : std::numeric_limits<double>::infinity();
    // Both ends lie a bisection tolerance beyond the model's heights, so that
    // rounding cannot put the crossing of a flat model outside the march.
    if (descent > 0.0) {
        end = std::min(end, std::max(0.0, (altitude - lowest_ + kBisectionTolerance) / descent));
    }
    // From 1000 m over ground between 200 and 600 m, a descent of 0.5 needs the march only from
    // about 800 m to 1600 m along the ray.
    const double start =
        descent > 0.0 ? std::max(0.0, (altitude - highest_ - kBisectionTolerance) / descent) : 0.0;
    if (start > end) {
        return {Eigen::Vector3d::Constant(kNaN), RayOutcome::kLeavesModel};
    }
    // With 30 m cells and a horizontal share of 0.6 a step is 25 m. A vertical ray stays over one
    // place, so its two ends suffice to bracket the ground.
    const double step = horizontal > 0.0 ? std::min(kStepInCells * cellSize_ / horizontal, end - start)
                                         : end - start;

    // Pixel coordinates along the ray: exact at the knots of the current
    // span, linear between them.
    double spanStart = kNaN;
    double spanEnd = kNaN;
    Eigen::Vector2d pixelAtStart;
    Eigen::Vector2d pixelAtEnd;
    auto geodeticAt = [&](double t) {
        return nedToGeodetic(origin, t * direction.x(), t * direction.y(), t * direction.z());
    };
    auto exactPixel = [&](double t) {
        const Eigen::Vector3d point = geodeticAt(t);
        return pixelOf(point.x(), point.y());
    };
    auto setSpan = [&](double from, double to) {
        spanStart = from;
        spanEnd = to;
        pixelAtStart = exactPixel(from);
        pixelAtEnd = to > from ? exactPixel(to) : pixelAtStart;
    };
    auto pixelAt = [&](double t) -> Eigen::Vector2d {
        if (toModel_ == nullptr) {
            return exactPixel(t);  // affine in latitude and longitude, so exact
        }
        // The span starts as not-a-number, so the first call fills it. Later it is renewed from t
        // onwards once the march runs past it: with 25 m steps a span covers 800 m and costs two
        // transformations instead of one per step.
        if (!(t >= spanStart && t <= spanEnd)) {
            setSpan(t, std::min(t + kStepsPerExactPixel * step, end));
        }
        if (spanEnd <= spanStart) {
            return pixelAtStart;
        }
        const double f = (t - spanStart) / (spanEnd - spanStart);
        return pixelAtStart + f * (pixelAtEnd - pixelAtStart);
    };
    // Height of the ray above the ground at t (metres); `outcome` says
    // whether there is ground there.
    auto clearance = [&](double t, RayOutcome& outcome) {
        const double model = sampleAt(pixelAt(t), outcome);
        if (outcome != RayOutcome::kGround) {
            return kNaN;
        }
        const Eigen::Vector3d point = geodeticAt(t);
        // The ray's height falls linearly with t here and in resultAt; the two must stay alike, or
        // the returned point would not lie on the ground found.
        return (altitude - t * descent) - toMeanSeaLevel(model, point.x(), point.y());
    };
    auto resultAt = [&](double t) {
        const Eigen::Vector3d point = geodeticAt(t);
        return TerrainIntersection{Eigen::Vector3d(point.x(), point.y(), altitude - t * descent),
                                   RayOutcome::kGround, t * direction};
    };

    bool entered = false;
    double previous = start;
    double previousClearance = kNaN;
    // Capping at the end makes the last sample fall exactly there, which the exit test relies on.
    for (double t = start;; t = std::min(t + step, end)) {
        RayOutcome outcome;
        const double above = clearance(t, outcome);
        // The crossing might lie in the unknown ground, so the march does not look past it.
        if (outcome == RayOutcome::kNoData) {
            return {Eigen::Vector3d::Constant(kNaN), RayOutcome::kNoData};
        }
        if (outcome == RayOutcome::kLeavesModel) {
            // A ray from a camera outside the model gets this outcome until it is over the raster,
            // so it is final only after an entry or at the end of the march.
            if (entered || t >= end) {
                return {Eigen::Vector3d::Constant(kNaN), RayOutcome::kLeavesModel};
            }
        } else if (above <= 0.0) {
            if (!entered) {
                // Below the ground at the first sample inside the model: at
                // the start (the camera under the ground, or the ground at
                // the model's highest height there), or where the ray enters
                // the model's side.
                return resultAt(t);
            }
            // Bisection of [previous, t], the first bracket of the crossing.
            double low = previous;
            double high = t;
            double lowClearance = previousClearance;
            double highClearance = above;
            // The bracket becomes a span of its own, so its ends are exact and the halvings below
            // need no more transformations.
            if (toModel_ != nullptr) {
                setSpan(low, high);
            }
            // The low end stays above the ground and the high end at or below it. Halving a 25 m
            // step down to a millimetre takes 15 rounds.
            while (high - low > kBisectionTolerance) {
                const double middle = 0.5 * (low + high);
                RayOutcome middleOutcome;
                const double middleClearance = clearance(middle, middleOutcome);
                if (middleOutcome != RayOutcome::kGround) {
                    return {Eigen::Vector3d::Constant(kNaN), middleOutcome};
                }
                if (middleClearance > 0.0) {
                    low = middle;
                    lowClearance = middleClearance;
                } else {
                    high = middle;
                    highClearance = middleClearance;
                }
            }
            // Within the last millimetre the ground is a plane: interpolate.
            const double span = lowClearance - highClearance;
            // Clearances of 0.4 mm and -0.1 mm place the hit at 0.8 of the bracket.
            const double hit = span > 0.0 ? low + (high - low) * (lowClearance / span) : high;
            return resultAt(hit);
        } else {
            // The last sample above the ground becomes the low end of the bisection.
            entered = true;
            previous = t;
            previousClearance = above;
        }
        if (t >= end) {
            break;
        }
    }
    // The ray reached the model's lowest height above the ground: only
    // possible where it left the model's heights, so it left the model.
    return {Eigen::Vector3d::Constant(kNaN), RayOutcome::kLeavesModel};
}

// Gives no intersection and leaves the last argument untouched; the elevation model is asked in
// intersectFrom, which receives the position.
bool TerrainGround::intersect(const Eigen::Vector3d&, double, double, Eigen::Vector3d&) const { return false; }

// Asks the model for the first ground along the ray. Position and direction change places in the
// inner call, and as both have the same type the compiler would not notice a mix-up. Any outcome
// but ground becomes false, and the offset then stays as it was.
bool TerrainGround::intersectFrom(const Eigen::Vector3d& direction, const Eigen::Vector3d& position, double,
                                  Eigen::Vector3d& offset) const {
    const TerrainIntersection hit = terrain_->intersect(position, direction);
    if (hit.outcome != RayOutcome::kGround) {
        return false;
    }
    offset = hit.offset;
    return true;
}

}  // namespace qvar
