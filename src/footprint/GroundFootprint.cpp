#include "qv_ar_engine/GroundFootprint.h"

#include <cmath>
#include <limits>

#include <Eigen/Geometry>

#include "input/CameraSettings.h"
#include "motion/GeoCamera.h"
#include "records/MathConstants.h"
#include "spatial/Geodesy.h"
#include "spatial/GroundModel.h"
#include "footprint/GroundRay.h"
#include "spatial/ImageCalibration.h"
#include "input/TerrainModel.h"

namespace qvar {

struct FootprintCalculator::State {
    motion::GeoCamera camera;
    std::shared_ptr<const qvar::TerrainModel> terrain;
    TelemetryFilters filters = makeTelemetryFilters();
    double maximumRange;
};

namespace {

constexpr int kRangeSides = FootprintCalculator::kRangeSides;
// Bisection steps for the point where the border leaves the range: the
// border segment is then known to 2^-32 of its length.
constexpr int kCrossingSteps = 32;

Vertex3 vertexOf(const Eigen::Vector3d& geodetic) { return Vertex3{geodetic.y(), geodetic.x(), geodetic.z()}; }

// The image border in the calibration's pixel positions (the corner pixels'
// centres), clockwise from the top-left corner, `perEdge` positions per edge.
std::vector<Eigen::Vector2d> borderPixels(int width, int height, int perEdge) {
    const double left = 0.5;
    const double top = 0.5;
    const double right = width - 0.5;
    const double bottom = height - 0.5;
    const Eigen::Vector2d corners[4] = {{left, top}, {right, top}, {right, bottom}, {left, bottom}};
    std::vector<Eigen::Vector2d> pixels;
    pixels.reserve(static_cast<std::size_t>(4 * perEdge));
    for (int edge = 0; edge < 4; ++edge) {
        const Eigen::Vector2d& from = corners[edge];
        const Eigen::Vector2d& to = corners[(edge + 1) % 4];
        for (int k = 0; k < perEdge; ++k) {
            pixels.push_back(from + (to - from) * (static_cast<double>(k) / perEdge));
        }
    }
    return pixels;
}

// The pixel position of the optical axis: the pixel whose calibrated
// image-plane point is the sensor centre (the calibration's fit pairs the
// sensor centre with pixel (width/2 - 0.5, height/2 - 0.5), but the corners
// with the corner pixels' centres, so the axis falls a little beside it).
Eigen::Vector2d opticalAxisPixel(const Eigen::Matrix3d& calibration) {
    return spatial::imagePlaneToPixelCoordinates(spatial::inverseCalibration(calibration), 0.0, 0.0);
}

// Whether the direction (camera frame) lies inside the cone of the border's
// rays, `inside` being a direction known to lie within it.
bool looksAt(const std::vector<Eigen::Vector3d>& border, const Eigen::Vector3d& direction,
             const Eigen::Vector3d& inside) {
    for (std::size_t k = 0; k < border.size(); ++k) {
        const Eigen::Vector3d normal = border[k].cross(border[(k + 1) % border.size()]);
        if (normal.dot(direction) * normal.dot(inside) <= 0.0) {
            return false;
        }
    }
    return true;
}

}  // namespace

FootprintCalculator::FootprintCalculator(const std::string& settingsPath, double maximumRange)
    : state_(std::make_unique<State>()) {
    motion::GeoCamera unused;
    loadCameraSettings(state_->camera, unused, settingsPath);
    state_->terrain = loadElevationModel(settingsPath);
    state_->camera.setEarthModel(earthModelFor(settingsPath, state_->terrain != nullptr));
    state_->maximumRange = maximumRange;
}

FootprintCalculator::FootprintCalculator(const CameraSettings& settings, double maximumRange)
    : state_(std::make_unique<State>()) {
    motion::GeoCamera unused;
    applyCameraSettings(state_->camera, unused, settings);
    state_->terrain = loadElevationModel(settings);
    state_->camera.setEarthModel(earthModelFor(settings, state_->terrain != nullptr));
    state_->maximumRange = maximumRange;
}

FootprintCalculator::~FootprintCalculator() = default;

bool FootprintCalculator::hasElevationModel() const { return state_->terrain != nullptr; }

FrameFootprint FootprintCalculator::footprint(int width, int height, const TelemetryRecord& telemetry) {
    motion::GeoCamera& camera = state_->camera;
    camera.update(toGeoInfo(telemetry, state_->filters));
    FrameFootprint result;
    result.centre = GroundPoint{{kNaN, kNaN, kNaN}, RayOutcome::kNeverDescends, false};
    if (!camera.position().allFinite() || !camera.cameraToNed().allFinite() ||
        !std::isfinite(camera.focalLength()) || !std::isfinite(camera.groundHeight())) {
        return result;
    }
    const qvar::GroundRays rays(camera, state_->terrain.get());
    if (rays.cameraBelowGround()) {
        result.centre.outcome = RayOutcome::kCameraBelowGround;
        return result;
    }
    const Eigen::Matrix3d calibration = spatial::imageCalibration(camera.referencePoints(), width, height);
    auto rayOf = [&](const Eigen::Vector2d& pixel) {
        return spatial::pixelToCameraRay(calibration, camera.focalLength(), pixel.x(), pixel.y());
    };
    const Eigen::Vector2d centrePixel = opticalAxisPixel(calibration);
    result.centrePixel = PixelPosition{centrePixel.x(), centrePixel.y()};
    const qvar::GroundHit centre = rays.locate(rayOf(centrePixel));
    result.centre = GroundPoint{vertexOf(centre.position), centre.outcome, false};

    const Eigen::Vector3d position = camera.position();
    const spatial::NedOrigin origin = spatial::nedOrigin(position, spatial::Ellipsoid{});
    const double range = state_->maximumRange;

    // A point of the outline, as north/east offsets (metres) from below the
    // camera and as the ground point reported.
    struct Corner {
        Eigen::Vector2d offset;
        GroundPoint point;
    };
    // The outline's point of one ray, and whether the ray shows ground within
    // the range. A ray that misses the elevation model is placed at the range
    // in its direction; one above the horizon, or whose ground point lies
    // beyond the range, shows no ground within it.
    struct Sample {
        bool inRange;
        Corner corner;
    };
    auto atRange = [&](const Eigen::Vector2d& direction, double radius, RayOutcome outcome) {
        Eigen::Vector2d along = direction.norm() > 0.0 ? direction : Eigen::Vector2d(1.0, 0.0);
        along *= radius / along.norm();
        Eigen::Vector3d point = spatial::nedToGeodetic(origin, along.x(), along.y(), 0.0);
        point.z() = rays.groundHeightAt(point.x(), point.y());
        return Corner{along, GroundPoint{vertexOf(point), outcome, true}};
    };
    auto sample = [&](const Eigen::Vector3d& ray) {
        const qvar::GroundHit hit = rays.locate(ray);
        if (hit.outcome == RayOutcome::kNeverDescends) {
            return Sample{false, {}};
        }
        if (hit.outcome != RayOutcome::kGround) {
            // Inside the range's polygon, whose edges lie inside the circle.
            return Sample{true, atRange(Eigen::Vector2d(hit.directionNed.x(), hit.directionNed.y()),
                                        range * std::cos(kPi / kRangeSides), hit.outcome)};
        }
        const Eigen::Vector3d offset =
            spatial::geodeticToNed(origin, hit.position.x(), hit.position.y(), hit.position.z());
        const Eigen::Vector2d horizontal(offset.x(), offset.y());
        return Sample{horizontal.norm() <= range,
                      Corner{horizontal, GroundPoint{vertexOf(hit.position), hit.outcome, false}}};
    };
    // Where the border between the rays `inside` (in range) and `outside`
    // (not) leaves the range: the last in-range point of a bisection along
    // the border, which is affine in the pixel and so in the camera ray.
    auto rangeCrossing = [&](const Eigen::Vector3d& inside, const Eigen::Vector3d& outside, Corner last) {
        double in = 0.0;
        double out = 1.0;
        for (int step = 0; step < kCrossingSteps; ++step) {
            const double middle = 0.5 * (in + out);
            const Sample probe = sample(inside + (outside - inside) * middle);
            if (probe.inRange) {
                in = middle;
                last = probe.corner;
            } else {
                out = middle;
            }
        }
        last.point.clipped = true;
        return last;
    };
    auto onCircle = [&](double angle) {
        const Eigen::Vector2d offset(range * std::cos(angle), range * std::sin(angle));
        Eigen::Vector3d point = spatial::nedToGeodetic(origin, offset.x(), offset.y(), 0.0);
        point.z() = rays.groundHeightAt(point.x(), point.y());
        return Corner{offset, GroundPoint{vertexOf(point), RayOutcome::kGround, true}};
    };
    // The vertices of the range's polygon strictly between two points of the
    // circle, anticlockwise in (north, east) from `from` to `to`: the way
    // the outline runs, since the image border runs clockwise seen from the
    // camera and so from above.
    auto arc = [&](const Eigen::Vector2d& from, const Eigen::Vector2d& to, std::vector<Corner>& outline) {
        constexpr double kTurn = 2.0 * kPi;
        const double side = kTurn / kRangeSides;
        const double start = std::atan2(from.y(), from.x());
        double span = std::atan2(to.y(), to.x()) - start;
        span -= kTurn * std::floor(span / kTurn);
        const double first = std::floor(start / side) + 1.0;
        for (int k = 0; k < kRangeSides; ++k) {
            const double angle = (first + k) * side;
            if (angle - start >= span) {
                break;
            }
            outline.push_back(onCircle(angle));
        }
    };

    // 1. The border's rays, in image order.
    std::vector<Eigen::Vector3d> border;
    for (const Eigen::Vector2d& pixel : borderPixels(width, height, kRaysPerEdge)) {
        border.push_back(rayOf(pixel));
    }
    const std::size_t count = border.size();
    std::vector<Sample> samples;
    samples.reserve(count);
    for (const Eigen::Vector3d& ray : border) {
        samples.push_back(sample(ray));
    }

    // 2. The outline: the border's ground points where they lie within the
    // range; where the border leaves it (beyond the range or over the
    // horizon) the arc of the range's circle, from where it leaves to where
    // it comes back.
    std::vector<Corner> outline;
    std::size_t firstInRange = count;
    for (std::size_t k = 0; k < count; ++k) {
        if (samples[k].inRange) {
            firstInRange = k;
            break;
        }
    }
    if (firstInRange == count) {
        // No border ray shows ground within the range: the frame shows either
        // the whole disc of the range or none of it, as the point below the
        // camera lies inside the border or not.
        if (!looksAt(border, camera.cameraToNed().transpose() * Eigen::Vector3d(0.0, 0.0, 1.0),
                     rayOf(centrePixel))) {
            return result;
        }
        for (int side = 0; side < kRangeSides; ++side) {
            outline.push_back(onCircle(2.0 * kPi * side / kRangeSides));
        }
    } else {
        for (std::size_t step = 0; step < count;) {
            const std::size_t k = (firstInRange + step) % count;
            outline.push_back(samples[k].corner);
            const std::size_t next = (k + 1) % count;
            if (samples[next].inRange) {
                ++step;
                continue;
            }
            const Corner leaving = rangeCrossing(border[k], border[next], samples[k].corner);
            std::size_t back = step + 1;
            while (!samples[(firstInRange + back) % count].inRange) {
                ++back;
            }
            const std::size_t returning = (firstInRange + back) % count;
            const std::size_t before = (returning + count - 1) % count;
            const Corner coming = rangeCrossing(border[returning], border[before], samples[returning].corner);
            outline.push_back(leaving);
            arc(leaving.offset, coming.offset, outline);
            outline.push_back(coming);
            step = back;
        }
    }
    if (outline.size() < 3) {
        return result;
    }
    for (const Corner& corner : outline) {
        result.outline.push_back(corner.point);
    }
    result.outline.push_back(result.outline.front());
    return result;
}

}  // namespace qvar
