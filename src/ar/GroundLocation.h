#pragma once

// From target boxes in the image back to the ground: where a box lies and
// whether its ground footprint touches one of the buffer zones around the
// dataset's lines.

#include <cstddef>
#include <unordered_map>
#include <vector>

#include <opencv2/core/types.hpp>

#include "input/ArContext.h"
#include "motion/GeoCamera.h"
#include "spatial/BoxIndex.h"
#include "qv_ar_engine/ArEngine.h"
#include "qv_ar_engine/Records.h"

namespace qvar {

/// A footprint touches a zone polygon when their distance is at most this, in
/// the dataset's coordinate units (degrees for a geographic dataset).
constexpr double kZoneTouchTolerance = 2e-5;

/// The buffer polygons of a dataset's lines built one line at a time, for
/// the lines near the footprints asked about, instead of all of them at once:
/// what a footprint touches is what it touches among the polygons that
/// ArContext::buildZones would store for the same width, without the memory
/// and the time of building every one.
///
/// Not thread-safe: one thread at a time, the context unchanged meanwhile.
class NearbyZones {
public:
    /// Polygons kept between calls (per zone); past it they are built anew.
    static constexpr std::size_t kCachedPolygons = 65536;

    /// The search over `context`'s line geometries; the context must outlive it.
    explicit NearbyZones(const ArContext& context);

    NearbyZones(const NearbyZones&) = delete;
    NearbyZones& operator=(const NearbyZones&) = delete;

    /// Whether `hull` lies within kZoneTouchTolerance of the buffer of
    /// `width` zone width units around one of the lines; `zone` names the set
    /// of kept polygons the buffers are kept in.
    bool touches(const OGRGeometry& hull, ArContext::Zone zone, int width);

    /// Polygons kept for `zone`.
    std::size_t cached(ArContext::Zone zone) const;

private:
    struct Cache {
        int width = 0;
        // Null where GDAL builds no buffer for the line.
        std::unordered_map<std::size_t, GeometryPtr> polygons;
    };

    const ArContext& context_;
    // Entry i: the extent of lineGeometries()[i] in x and y; empty where
    // a coordinate is not finite (such a line gets no buffer).
    spatial::BoxIndex envelopes_;
    Cache caches_[2];
    std::vector<std::size_t> found_;
};

/// The buffer zones a footprint is tested against. A zone whose width is 0 is
/// not tested, whatever its list holds.
struct ZoneSet {
    int widthA;
    int widthB;
    const std::vector<GeometryPtr>& geometriesA;
    const std::vector<GeometryPtr>& geometriesB;
    /// Envelope indexes of the two lists (entry i for polygon i), or null:
    /// then every polygon is tested. An index built over another number of
    /// polygons than its list holds is not used.
    const spatial::BoxIndex* indexA = nullptr;
    const spatial::BoxIndex* indexB = nullptr;
    /// When set, the two lists are not read: each zone's polygons are those
    /// this builds, near the footprint, for widthA and widthB.
    NearbyZones* nearby = nullptr;
};

/// Locates box (pixels of a width x height frame) with `camera`, which holds
/// the frame's pose: `position` is the ground point (longitude (degrees),
/// latitude (degrees), height (metres)) of the box's top-left corner, `zone`
/// 1 when the convex hull of the four corners' ground points lies within
/// kZoneTouchTolerance of a zone-A polygon, else 2 when it does of a zone-B
/// polygon, else 0. A corner whose ray misses the ground gives zone 0.
TargetLocation locateBox(const cv::Rect& box, int width, int height, const motion::GeoCamera& camera,
                         const ZoneSet& zones);

}  // namespace qvar
