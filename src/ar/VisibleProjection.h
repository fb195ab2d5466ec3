#pragma once

#include <cstddef>
#include <unordered_map>
#include <vector>

#include "ar/VisibleRegion.h"
#include "input/ArContext.h"
#include "qv_ar_engine/ArEngineCompanion.h"
#include "spatial/ProjectionKernel.h"

namespace qvar {

/// Projects the features of one dataset that lie in a frame's view: finds
/// them through the dataset's box indexes (groundQuery) and projects them
/// with the same kernel as the whole-dataset projection, so that each gets
/// the same pixels.
///
/// Zones are built here, line by line, as their lines come into view, and
/// kept while they stay in view: a dataset too large for all its zones in
/// memory at once holds only those near the view.
///
/// Not thread-safe: one thread at a time, and the context unchanged while a
/// projection runs.
class VisibleProjection {
public:
    /// Vertices of built zones kept beyond those in view; past it, zones out
    /// of view are released after the frame.
    static constexpr std::size_t kZoneCacheVertices = 4'000'000;

    /// Prepares the search over `context`'s points and lines (an index of
    /// the points, the height bands). The context must outlive it. Zones out
    /// of view are kept up to `zoneCacheVertices` vertices in all.
    explicit VisibleProjection(const ArContext& context, std::size_t zoneCacheVertices = kZoneCacheVertices);

    /// The stores of `context` in Earth-centred form (same order, see
    /// spatial::earthCentredVertices), for frames on the curved Earth; zone
    /// rings are converted on `ellipsoid` as they are built. All three must
    /// outlive the projection. On the curved Earth every feature is
    /// projected (the search bounds the ground of the flat local frame
    /// only), each with the pixels of the whole-dataset projection.
    void setEarthCentred(const std::vector<Vertex3>& points, const std::vector<std::vector<Vertex3>>& lines,
                         const spatial::Ellipsoid& ellipsoid);

    VisibleProjection(const VisibleProjection&) = delete;
    VisibleProjection& operator=(const VisibleProjection&) = delete;

    /// Replaces `overlay` with the features that can show in a width x
    /// height frame of the given projection, with zones of the given widths
    /// (zone width units; 0 for none).
    void project(const spatial::GroundProjection& frame, const spatial::PixelMapping& mapping, int width,
                 int height, int zoneWidthA, int zoneWidthB, VisibleOverlay& overlay);

    /// Vertices of the zones built and kept (both zones).
    std::size_t zoneVertices() const { return zoneVertices_; }

    /// Threads that build the zones of lines coming into view; 0 (the
    /// default) means one per processor the process may run on. The zones
    /// are the same either way.
    void setZoneThreads(unsigned threads) { zoneThreads_ = threads; }

    /// Fewer lines than this coming into view are buffered on the calling
    /// thread alone.
    static constexpr std::size_t kParallelZoneLines = 16;

private:
    struct ZoneRings {
        std::vector<std::vector<Vertex3>> a;
        std::vector<std::vector<Vertex3>> b;
    };

    // The lines whose entries of `index` meet the query, increasing.
    void candidates(const spatial::BoxIndex& index, const GroundQuery& query,
                    std::vector<std::size_t>& found);
    // Projects lines()[indices[k]] into pixels[k].
    void projectLines(const spatial::GroundProjection& frame, const spatial::PixelMapping& mapping,
                      const std::vector<std::size_t>& indices, PixelPolylines& pixels);
    // The zones of the lines `lines` into the overlay's zone lists.
    void projectZones(const spatial::GroundProjection& frame, const spatial::PixelMapping& mapping,
                      const std::vector<std::size_t>& lines, int widthA, int widthB,
                      VisibleOverlay& overlay);
    const ZoneRings& zonesOf(std::size_t line, int widthA, int widthB);
    // Builds the zones of those of `lines` that have none yet, on several
    // threads when there are many.
    void buildMissingZones(const std::vector<std::size_t>& lines, int widthA, int widthB);
    const ZoneRings& keepZones(std::size_t line, ZoneRings rings);
    void releaseZonesOutOf(const std::vector<std::size_t>& kept);

    const ArContext& context_;
    std::size_t zoneCacheVertices_;
    spatial::BoxIndex pointIndex_;
    HeightBand pointBand_;
    HeightBand lineBand_;
    // Heights the zone rings can have: the lines', the dataset's lift and
    // the elevation model's range.
    HeightBand zoneBand_;
    spatial::ProjectionKernel kernel_;

    // Built zones by line, for the widths zoneWidthA_, zoneWidthB_.
    std::unordered_map<std::size_t, ZoneRings> zones_;
    int zoneWidthA_ = 0;
    int zoneWidthB_ = 0;
    std::size_t zoneVertices_ = 0;
    unsigned zoneThreads_ = 0;
    // The curved Earth's stores and ellipsoid, or null.
    const std::vector<Vertex3>* earthPoints_ = nullptr;
    const std::vector<std::vector<Vertex3>>* earthLines_ = nullptr;
    const spatial::Ellipsoid* ellipsoid_ = nullptr;
    // The rings of a buffer in the form the kernel takes.
    std::vector<std::vector<Vertex3>> ringsOf(std::size_t line, int width) const;
    // Buffers waiting, per thread of a zone build, to be kept in order.
    static constexpr std::size_t kZoneJobsPerThread = 8;
    std::vector<std::size_t> missing_;

    // Scratch space reused from frame to frame.
    std::vector<std::size_t> found_;
    std::vector<std::size_t> merged_;
    std::vector<std::size_t> zoneLines_;
    std::vector<Vertex3> gathered_;
    std::vector<std::vector<Vertex3>> gatheredLines_;
};

}  // namespace qvar
