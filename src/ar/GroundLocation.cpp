#include "ar/GroundLocation.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include <ogr_api.h>
#include <ogr_geometry.h>

#include "spatial/Geodesy.h"
#include "spatial/ImageCalibration.h"

namespace qvar {
namespace {

constexpr int kCorners = 4;

// Whether `hull` lies within the tolerance of one of the zone's polygons. An
// empty polygon (the inward buffer of a line) has nothing to touch, although
// GDAL gives a distance of 0 to it; GDAL reports a failed distance as a
// negative value, which is no contact either.
bool touches(const OGRGeometry& hull, const GeometryPtr& polygon) {
    if (!polygon || polygon->IsEmpty()) {
        return false;
    }
    const double distance = hull.Distance(polygon.get());
    return distance >= 0.0 && distance <= kZoneTouchTolerance;
}

// The polygons within the tolerance of the hull lie within it of the hull's
// envelope along each axis; the index is asked for twice that, so that no
// rounding can leave one out.
constexpr double kCandidateMargin = 2.0 * kZoneTouchTolerance;

// touchesAny through the zone's index when it has one: only the polygons
// whose envelope comes near the hull's are measured.
bool touchesAny(const OGRGeometry& hull, const std::vector<GeometryPtr>& polygons,
                const spatial::BoxIndex* index) {
    OGREnvelope envelope;
    hull.getEnvelope(&envelope);
    const spatial::Box near{envelope.MinX - kCandidateMargin, envelope.MinY - kCandidateMargin,
                            envelope.MaxX + kCandidateMargin, envelope.MaxY + kCandidateMargin};
    if (index != nullptr && index->size() == polygons.size() && !near.isEmpty()) {
        std::vector<std::size_t> candidates;
        index->query(near, candidates);
        for (const std::size_t k : candidates) {
            if (touches(hull, polygons[k])) {
                return true;
            }
        }
        return false;
    }
    for (const GeometryPtr& polygon : polygons) {
        if (touches(hull, polygon)) {
            return true;
        }
    }
    return false;
}

// A buffer reaches at most its distance beyond its line's extent; the
// search reaches this much farther, against rounding.
constexpr double kBufferReachSlack = 1e-9;

spatial::Box nearBox(const OGRGeometry& hull, double reach) {
    OGREnvelope envelope;
    hull.getEnvelope(&envelope);
    const double margin = kCandidateMargin + reach;
    return spatial::Box{envelope.MinX - margin, envelope.MinY - margin, envelope.MaxX + margin,
                        envelope.MaxY + margin};
}

bool touchesZone(const OGRGeometry& hull, const ZoneSet& zones, ArContext::Zone zone) {
    const bool a = zone == ArContext::Zone::A;
    if (zones.nearby != nullptr) {
        return zones.nearby->touches(hull, zone, a ? zones.widthA : zones.widthB);
    }
    return touchesAny(hull, a ? zones.geometriesA : zones.geometriesB, a ? zones.indexA : zones.indexB);
}

}  // namespace

NearbyZones::NearbyZones(const ArContext& context) : context_(context) {
    std::vector<spatial::Box> boxes;
    boxes.reserve(context.lineGeometries().size());
    for (const OGRGeometry* line : context.lineGeometries()) {
        OGREnvelope envelope;
        line->getEnvelope(&envelope);
        spatial::Box box{envelope.MinX, envelope.MinY, envelope.MaxX, envelope.MaxY};
        if (!std::isfinite(box.minX) || !std::isfinite(box.minY) || !std::isfinite(box.maxX) ||
            !std::isfinite(box.maxY)) {
            box = spatial::Box::empty();
        }
        boxes.push_back(box);
    }
    envelopes_ = spatial::BoxIndex(boxes);
}

std::size_t NearbyZones::cached(ArContext::Zone zone) const {
    return caches_[zone == ArContext::Zone::A ? 0 : 1].polygons.size();
}

bool NearbyZones::touches(const OGRGeometry& hull, ArContext::Zone zone, int width) {
    Cache& cache = caches_[zone == ArContext::Zone::A ? 0 : 1];
    if (cache.width != width || cache.polygons.size() > kCachedPolygons) {
        cache.polygons.clear();
        cache.width = width;
    }
    const double reach =
        std::fabs(static_cast<double>(width)) * ArContext::kZoneWidthUnit * (1.0 + 1e-6) + kBufferReachSlack;
    const spatial::Box near = nearBox(hull, reach);
    if (near.isEmpty()) {
        // A footprint without a usable extent: every line's buffer is measured.
        found_.resize(context_.lineGeometries().size());
        for (std::size_t i = 0; i < found_.size(); ++i) {
            found_[i] = i;
        }
    } else {
        envelopes_.query(near, found_);
    }
    for (const std::size_t line : found_) {
        auto entry = cache.polygons.find(line);
        if (entry == cache.polygons.end()) {
            entry = cache.polygons.emplace(line, context_.zoneBufferOf(line, width)).first;
        }
        if (qvar::touches(hull, entry->second)) {
            return true;
        }
    }
    return false;
}

TargetLocation locateBox(const cv::Rect& box, int width, int height, const motion::GeoCamera& camera,
                         const ZoneSet& zones) {
    // The far corners lie on the pixel boundary just past the box's last
    // column and row. Summed in 64 bits, so that any box gives its true corners.
    const double left = static_cast<double>(box.x);
    const double top = static_cast<double>(box.y);
    const double right = static_cast<double>(static_cast<int64_t>(box.x) + box.width);
    const double bottom = static_cast<double>(static_cast<int64_t>(box.y) + box.height);
    const std::array<Eigen::Vector2d, kCorners> corners = {
        Eigen::Vector2d(left, top), Eigen::Vector2d(right, top), Eigen::Vector2d(right, bottom),
        Eigen::Vector2d(left, bottom)};

    // The query camera holds the same sensor size and mounting as the
    // projection camera, so its calibration is the frame's.
    const Eigen::Matrix3d calibration = spatial::imageCalibration(camera.referencePoints(), width, height);
    spatial::Points3 rays(3, kCorners);
    for (int k = 0; k < kCorners; ++k) {
        rays.col(k) = spatial::pixelToCameraRay(calibration, camera.focalLength(), corners[k][0],
                                                corners[k][1]);
    }
    const spatial::Points3 ground = camera.imageToGround(rays);

    TargetLocation location{{ground(1, 0), ground(0, 0), ground(2, 0)}, 0};
    if (ground.hasNaN() || static_cast<int64_t>(zones.widthA) + zones.widthB <= 0) {
        return location;
    }

    GeometryPtr footprint(OGRGeometry::FromHandle(OGR_G_CreateGeometry(wkbLineString25D)));
    if (!footprint) {
        return location;
    }
    for (int k = 0; k < kCorners; ++k) {
        OGR_G_AddPoint(OGRGeometry::ToHandle(footprint.get()), ground(1, k), ground(0, k), ground(2, k));
    }
    const GeometryPtr hull(footprint->ConvexHull());
    if (!hull) {
        return location;
    }
    if (zones.widthA != 0 && touchesZone(*hull, zones, ArContext::Zone::A)) {
        location.zone = 1;
    } else if (zones.widthB != 0 && touchesZone(*hull, zones, ArContext::Zone::B)) {
        location.zone = 2;
    }
    return location;
}

}  // namespace qvar
