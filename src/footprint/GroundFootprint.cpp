#include "qv_ar_engine/GroundFootprint.h"

#include <cmath>
#include <limits>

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

// The circle of the maximum range is cut as a polygon of this many sides,
// inscribed, so that no vertex lies beyond the range.
constexpr int kRangeSides = 128;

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

}  // namespace

FootprintCalculator::FootprintCalculator(const std::string& settingsPath, double maximumRange)
    : state_(std::make_unique<State>()) {
    motion::GeoCamera unused;
    loadCameraSettings(state_->camera, unused, settingsPath);
    state_->terrain = loadElevationModel(settingsPath);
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
    const qvar::GroundHit centre = rays.locate(rayOf(Eigen::Vector2d(width * 0.5 - 0.5, height * 0.5 - 0.5)));
    result.centre = GroundPoint{vertexOf(centre.position), centre.outcome, false};

    const Eigen::Vector3d position = camera.position();
    const spatial::NedOrigin origin = spatial::nedOrigin(position, spatial::Ellipsoid{});
    const double range = state_->maximumRange;
    const Eigen::Matrix3d& cameraToNed = camera.cameraToNed();

    // 1. The border's rays, cut where they come close to the horizon. A
    // pixel's ray is affine in the pixel and so is its down component, so
    // the border stays a polygon of rays on one plane and the cut is a line
    // across it. The cut lies where the plane's ground points are at least
    // twice the range away, so that the range, not the cut, bounds the
    // footprint; its only purpose is to keep every ray in front of the
    // horizon, where the projection onto the ground keeps the border simple.
    std::vector<Eigen::Vector3d> border;
    double longestRay = 0.0;
    for (const Eigen::Vector2d& pixel : borderPixels(width, height, kRaysPerEdge)) {
        border.push_back(rayOf(pixel));
        longestRay = std::max(longestRay, border.back().norm());
    }
    const double heightAbovePlane = std::max(spatial::GroundPlane::depthBelowCamera(position.z(), camera.groundHeight()), 0.0);
    const double heightAboveGround =
        state_->terrain ? std::max(position.z() - state_->terrain->lowestHeight(), heightAbovePlane)
                        : heightAbovePlane;
    const double lowestDown = std::max(heightAboveGround * longestRay / (2.0 * range), 1e-9 * longestRay);
    struct BorderRay {
        Eigen::Vector3d ray;
        bool clipped;
    };
    std::vector<BorderRay> inFront;
    auto downOf = [&](const Eigen::Vector3d& ray) { return cameraToNed.row(2).dot(ray) - lowestDown; };
    for (std::size_t k = 0; k < border.size(); ++k) {
        const Eigen::Vector3d& from = border[k];
        const Eigen::Vector3d& to = border[(k + 1) % border.size()];
        const double a = downOf(from);
        const double b = downOf(to);
        if (a >= 0.0) {
            inFront.push_back({from, false});
        }
        if ((a >= 0.0) != (b >= 0.0)) {
            inFront.push_back({from + (to - from) * (a / (a - b)), true});
        }
    }
    if (inFront.size() < 3) {
        return result;
    }

    // 2. Onto the ground, as north/east offsets from below the camera.
    struct Corner {
        Eigen::Vector2d offset;
        GroundPoint point;
    };
    auto atRange = [&](const Eigen::Vector2d& direction, RayOutcome outcome) {
        Eigen::Vector2d along = direction.norm() > 0.0 ? direction : Eigen::Vector2d(1.0, 0.0);
        // On the inscribed circle of the range's polygon, so that the cut by
        // the range keeps the vertex.
        along *= range * std::cos(kPi / kRangeSides) / along.norm();
        Eigen::Vector3d point = spatial::nedToGeodetic(origin, along.x(), along.y(), 0.0);
        point.z() = rays.groundHeightAt(point.x(), point.y());
        return Corner{along, GroundPoint{vertexOf(point), outcome, true}};
    };
    std::vector<Corner> ground;
    for (const BorderRay& border : inFront) {
        const qvar::GroundHit hit = rays.locate(border.ray);
        if (hit.outcome != RayOutcome::kGround) {
            // Only a ray that misses the elevation model: placed at the range.
            ground.push_back(atRange(Eigen::Vector2d(hit.directionNed.x(), hit.directionNed.y()), hit.outcome));
            continue;
        }
        const Eigen::Vector3d offset =
            spatial::geodeticToNed(origin, hit.position.x(), hit.position.y(), hit.position.z());
        ground.push_back(Corner{Eigen::Vector2d(offset.x(), offset.y()),
                                GroundPoint{vertexOf(hit.position), hit.outcome, border.clipped}});
    }

    // 3. Cut by the range: the polygon inscribed in the circle of the range,
    // one edge at a time.
    for (int side = 0; side < kRangeSides; ++side) {
        const double angle0 = 2.0 * kPi * side / kRangeSides;
        const double angle1 = 2.0 * kPi * (side + 1) / kRangeSides;
        const Eigen::Vector2d p0(range * std::cos(angle0), range * std::sin(angle0));
        const Eigen::Vector2d p1(range * std::cos(angle1), range * std::sin(angle1));
        const Eigen::Vector2d inward(-(p1 - p0).y(), (p1 - p0).x());  // the circle runs anticlockwise in (north, east)
        auto inside = [&](const Eigen::Vector2d& offset) { return inward.dot(offset - p0); };
        std::vector<Corner> kept;
        for (std::size_t k = 0; k < ground.size(); ++k) {
            const Corner& from = ground[k];
            const Corner& to = ground[(k + 1) % ground.size()];
            const double a = inside(from.offset);
            const double b = inside(to.offset);
            if (a >= 0.0) {
                kept.push_back(from);
            }
            if ((a >= 0.0) != (b >= 0.0)) {
                const Eigen::Vector2d cut = from.offset + (to.offset - from.offset) * (a / (a - b));
                Eigen::Vector3d point = spatial::nedToGeodetic(origin, cut.x(), cut.y(), 0.0);
                point.z() = rays.groundHeightAt(point.x(), point.y());
                kept.push_back(Corner{cut, GroundPoint{vertexOf(point), RayOutcome::kGround, true}});
            }
        }
        ground.swap(kept);
        if (ground.empty()) {
            return result;
        }
    }
    if (ground.size() < 3) {
        return result;
    }
    for (const Corner& corner : ground) {
        result.outline.push_back(corner.point);
    }
    result.outline.push_back(result.outline.front());
    return result;
}

}  // namespace qvar
