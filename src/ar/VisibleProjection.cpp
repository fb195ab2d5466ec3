#include "ar/VisibleProjection.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "input/OrderedWork.h"

namespace qvar {
namespace {

// Metres by which the zone heights on an elevation model may stray from the
// model's own range (the geoid between its datum and the stored heights).
constexpr double kTerrainHeightSlack = 200.0;
// Degrees added to a zone's buffer distance against the buffer's rounding.
constexpr double kZoneMarginSlack = 1e-9;
// Lines ahead of the one being copied whose vertices are fetched early.
constexpr std::size_t kPrefetchAhead = 8;

bool finiteVertex(const Vertex3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

void include(HeightBand& band, double height) {
    band.low = std::min(band.low, height);
    band.high = std::max(band.high, height);
}

constexpr HeightBand kNoHeight{std::numeric_limits<double>::infinity(),
                               -std::numeric_limits<double>::infinity()};

// The extent of the dataset's boxes, as far as the index holds them.
spatial::Box extentOf(const spatial::BoxIndex& a, const spatial::BoxIndex& b) {
    spatial::Box extent = a.extent();
    const spatial::Box other = b.extent();
    if (extent.isEmpty()) {
        return other;
    }
    if (!other.isEmpty()) {
        extent.add(other.minX, other.minY);
        extent.add(other.maxX, other.maxY);
    }
    return extent;
}

}  // namespace

VisibleProjection::VisibleProjection(const ArContext& context, std::size_t zoneCacheVertices)
    : context_(context), zoneCacheVertices_(zoneCacheVertices), pointBand_(kNoHeight), lineBand_(kNoHeight), zoneBand_(kNoHeight) {
    // A vertex with a coordinate that is not finite has no pixel in any
    // frame: it needs no place in the search.
    std::vector<spatial::Box> points;
    points.reserve(context.points().size());
    for (const Vertex3& v : context.points()) {
        spatial::Box box = spatial::Box::empty();
        if (finiteVertex(v)) {
            box.add(v.x, std::clamp(v.y, -90.0, 90.0));
            include(pointBand_, v.z);
        }
        points.push_back(box);
    }
    pointIndex_ = spatial::BoxIndex(points);
    for (const std::vector<Vertex3>& line : context.lines()) {
        for (const Vertex3& v : line) {
            if (finiteVertex(v)) {
                include(lineBand_, v.z);
            }
        }
    }
    zoneBand_ = lineBand_;
    include(zoneBand_, context.applyHeightOffset() ? context.heightOffset() : 0.0);
    if (const auto& terrain = context.terrain()) {
        include(zoneBand_, terrain->lowestHeight() - kTerrainHeightSlack);
        include(zoneBand_, terrain->highestHeight() + kTerrainHeightSlack);
    }
}

void VisibleProjection::setEarthCentred(const std::vector<Vertex3>& points,
                                        const std::vector<std::vector<Vertex3>>& lines,
                                        const spatial::Ellipsoid& ellipsoid) {
    earthPoints_ = &points;
    earthLines_ = &lines;
    ellipsoid_ = &ellipsoid;
    zones_.clear();
    zoneVertices_ = 0;
}

std::vector<std::vector<Vertex3>> VisibleProjection::ringsOf(std::size_t line, int width) const {
    std::vector<std::vector<Vertex3>> rings = context_.zoneRingsOf(line, width);
    if (ellipsoid_ != nullptr) {
        for (std::vector<Vertex3>& ring : rings) {
            ring = spatial::earthCentredVertices(ring, *ellipsoid_);
        }
    }
    return rings;
}

void VisibleProjection::candidates(const spatial::BoxIndex& index, const GroundQuery& query,
                                   std::vector<std::size_t>& found) {
    found.clear();
    if (query.everything) {
        found.resize(index.size());
        for (std::size_t i = 0; i < found.size(); ++i) {
            found[i] = i;
        }
        return;
    }
    const spatial::Box extent = index.extent();
    bool first = true;
    for (const spatial::Box& box : query.boxes) {
        // Most boxes (the other turns of longitude, the far meridians) miss
        // the dataset altogether.
        if (!box.meets(extent)) {
            continue;
        }
        if (first) {
            index.query(box, found);
            first = false;
            continue;
        }
        index.query(box, found_);
        merged_.clear();
        std::set_union(found.begin(), found.end(), found_.begin(), found_.end(), std::back_inserter(merged_));
        found.swap(merged_);
    }
}

void VisibleProjection::projectLines(const spatial::GroundProjection& frame,
                                     const spatial::PixelMapping& mapping,
                                     const std::vector<std::size_t>& indices, PixelPolylines& pixels) {
    pixels.resize(indices.size());
    const bool curved = frame.earthCentred && earthLines_ != nullptr;
    const std::vector<std::vector<Vertex3>>& lines = curved ? *earthLines_ : context_.lines();
    // The lines in view are copied next to each other (into storage kept
    // from frame to frame) and go through the kernel in one call: lines
    // scattered over a large dataset would otherwise each pay for a call of
    // their own and for memory that is far apart.
    if (gatheredLines_.size() < indices.size()) {
        gatheredLines_.resize(indices.size());
    }
    for (std::size_t k = 0; k < indices.size(); ++k) {
        // The lines lie far apart in memory: their vertices are fetched a
        // few lines ahead of the copy.
        if (k + kPrefetchAhead < indices.size()) {
            __builtin_prefetch(lines[indices[k + kPrefetchAhead]].data());
        }
        gatheredLines_[k].assign(lines[indices[k]].begin(), lines[indices[k]].end());
    }
    kernel_.projectPolylines(frame, mapping, gatheredLines_.data(), indices.size(), pixels.data(), nullptr);
}

const VisibleProjection::ZoneRings& VisibleProjection::zonesOf(std::size_t line, int widthA, int widthB) {
    auto found = zones_.find(line);
    if (found != zones_.end()) {
        return found->second;
    }
    ZoneRings rings;
    if (widthA != 0) {
        rings.a = ringsOf(line, widthA);
    }
    if (widthB != 0) {
        rings.b = ringsOf(line, widthB);
    }
    return keepZones(line, std::move(rings));
}

void VisibleProjection::buildMissingZones(const std::vector<std::size_t>& lines, int widthA, int widthB) {
    missing_.clear();
    for (const std::size_t line : lines) {
        if (zones_.find(line) == zones_.end()) {
            missing_.push_back(line);
        }
    }
    if (missing_.size() < kParallelZoneLines) {
        return;
    }
    // Each buffer is built by the geometry library on its own, from its line
    // alone: the lines that came into view are buffered on several threads
    // and kept as one thread would keep them.
    const unsigned threads = zoneThreads_ != 0 ? zoneThreads_ : availableProcessors();
    computeInOrder<ZoneRings>(
        missing_.size(), threads, threads * kZoneJobsPerThread,
        [this, widthA, widthB](std::size_t job, ZoneRings& rings) {
            if (widthA != 0) {
                rings.a = ringsOf(missing_[job], widthA);
            }
            if (widthB != 0) {
                rings.b = ringsOf(missing_[job], widthB);
            }
        },
        [this](std::size_t job, ZoneRings& rings) { keepZones(missing_[job], std::move(rings)); });
}

const VisibleProjection::ZoneRings& VisibleProjection::keepZones(std::size_t line, ZoneRings rings) {
    for (const auto* zone : {&rings.a, &rings.b}) {
        for (const std::vector<Vertex3>& ring : *zone) {
            zoneVertices_ += ring.size();
        }
    }
    return zones_.emplace(line, std::move(rings)).first->second;
}

void VisibleProjection::releaseZonesOutOf(const std::vector<std::size_t>& kept) {
    for (auto entry = zones_.begin(); entry != zones_.end();) {
        if (std::binary_search(kept.begin(), kept.end(), entry->first)) {
            ++entry;
            continue;
        }
        for (const auto* zone : {&entry->second.a, &entry->second.b}) {
            for (const std::vector<Vertex3>& ring : *zone) {
                zoneVertices_ -= ring.size();
            }
        }
        entry = zones_.erase(entry);
    }
}

void VisibleProjection::projectZones(const spatial::GroundProjection& frame,
                                     const spatial::PixelMapping& mapping,
                                     const std::vector<std::size_t>& lines, int widthA, int widthB,
                                     VisibleOverlay& overlay) {
    overlay.zoneLinesA.clear();
    overlay.zoneLinesB.clear();
    std::size_t ringsA = 0;
    std::size_t ringsB = 0;
    buildMissingZones(lines, widthA, widthB);
    for (const std::size_t line : lines) {
        const ZoneRings& rings = zonesOf(line, widthA, widthB);
        overlay.zoneLinesA.insert(overlay.zoneLinesA.end(), rings.a.size(), line);
        overlay.zoneLinesB.insert(overlay.zoneLinesB.end(), rings.b.size(), line);
        ringsA += rings.a.size();
        ringsB += rings.b.size();
    }
    overlay.zonesA.resize(ringsA);
    overlay.zonesB.resize(ringsB);
    std::size_t nextA = 0;
    std::size_t nextB = 0;
    for (const std::size_t line : lines) {
        const ZoneRings& rings = zones_.find(line)->second;
        kernel_.projectPolylines(frame, mapping, rings.a.data(), rings.a.size(), &overlay.zonesA[nextA], nullptr);
        kernel_.projectPolylines(frame, mapping, rings.b.data(), rings.b.size(), &overlay.zonesB[nextB], nullptr);
        nextA += rings.a.size();
        nextB += rings.b.size();
    }
    if (zoneVertices_ > zoneCacheVertices_) {
        releaseZonesOutOf(lines);
    }
}

void VisibleProjection::project(const spatial::GroundProjection& frame, const spatial::PixelMapping& mapping,
                                int width, int height, int zoneWidthA, int zoneWidthB,
                                VisibleOverlay& overlay) {
    const spatial::Box extent = extentOf(context_.lineIndex(), pointIndex_);

    // The ground query bounds the flat local frame's view; on the curved
    // Earth every feature is projected.
    const bool curved = frame.earthCentred && earthPoints_ != nullptr;
    GroundQuery all;
    all.everything = true;
    const auto query = [&](const HeightBand& band, const spatial::Box& within) {
        return curved ? all : groundQuery(frame, mapping, width, height, band, within);
    };
    const std::vector<Vertex3>& points = curved ? *earthPoints_ : context_.points();

    const GroundQuery pointQuery = query(pointBand_, extent);
    candidates(pointIndex_, pointQuery, overlay.pointIndices);
    gathered_.resize(overlay.pointIndices.size());
    for (std::size_t k = 0; k < overlay.pointIndices.size(); ++k) {
        gathered_[k] = points[overlay.pointIndices[k]];
    }
    overlay.points.resize(gathered_.size());
    kernel_.projectPoints(frame, mapping, gathered_.data(), gathered_.size(), overlay.points.data());

    const GroundQuery lineQuery = query(lineBand_, extent);
    candidates(context_.lineIndex(), lineQuery, overlay.lineIndices);
    projectLines(frame, mapping, overlay.lineIndices, overlay.lines);

    // Zones of other widths than those built: built anew.
    if (zoneWidthA != zoneWidthA_ || zoneWidthB != zoneWidthB_) {
        zones_.clear();
        zoneVertices_ = 0;
        zoneWidthA_ = zoneWidthA;
        zoneWidthB_ = zoneWidthB;
    }
    zoneLines_.clear();
    if (zoneWidthA != 0 || zoneWidthB != 0) {
        // A buffer reaches its distance beyond its line's extent.
        const double reach =
            std::max(std::fabs(static_cast<double>(zoneWidthA)), std::fabs(static_cast<double>(zoneWidthB))) *
                ArContext::kZoneWidthUnit * (1.0 + 1e-6) +
            kZoneMarginSlack;
        // Rings reach beyond the lines' extent too, into other turns of
        // longitude.
        const spatial::Box zoneExtent{extent.minX - reach, extent.minY - reach, extent.maxX + reach,
                                      extent.maxY + reach};
        const GroundQuery zoneQuery = widened(query(zoneBand_, zoneExtent), reach);
        candidates(context_.lineIndex(), zoneQuery, zoneLines_);
    }
    projectZones(frame, mapping, zoneLines_, zoneWidthA, zoneWidthB, overlay);
}

}  // namespace qvar
