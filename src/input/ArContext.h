#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gdal_priv.h>
#include <ogr_feature.h>
#include <ogr_geometry.h>

#include "qv_ar_engine/Records.h"
#include "spatial/BoxIndex.h"

namespace qvar {

/// Closes a GDAL dataset with GDALClose.
struct GdalDatasetCloser {
    void operator()(GDALDataset* dataset) const;
};
/// Destroys a feature read from a layer with OGRFeature::DestroyFeature.
struct OgrFeatureDestroyer {
    void operator()(OGRFeature* feature) const;
};
/// Destroys a geometry that GDAL created for us (a buffer) with OGR_G_DestroyGeometry.
struct OgrGeometryDestroyer {
    void operator()(OGRGeometry* geometry) const;
};

using DatasetPtr = std::unique_ptr<GDALDataset, GdalDatasetCloser>;
using FeaturePtr = std::unique_ptr<OGRFeature, OgrFeatureDestroyer>;
using GeometryPtr = std::unique_ptr<OGRGeometry, OgrGeometryDestroyer>;

/// An opened vector dataset and its geometries flattened into vertex stores.
///
/// Coordinates are taken as stored: x is longitude (degrees), y latitude
/// (degrees), z height (metres); every stored height has `heightOffset` added.
/// The projection and the pixel-to-ground code read the public stores directly.
///
/// Ownership: the context owns the dataset, every feature and every zone
/// polygon. `lineGeometries` points into the features' geometries and lives as
/// long as they do. Members are declared so that destruction runs zone
/// polygons, then features, then the dataset, then the vertex stores.
///
/// Not thread-safe: built and rebuilt between frames by one thread at a time.
class ArContext {
public:
    /// Which set of buffer zones `addZoneGeometry` fills.
    enum class Zone { A, B };

    /// Height added to every stored vertex (metres).
    static constexpr double kHeightOffset = 80.0;
    /// Zone widths count in units of this many of the dataset's coordinate
    /// unit (for degrees, roughly one metre).
    static constexpr double kZoneWidthUnit = 1e-5;
    /// Segments per quarter circle of a buffer's rounded ends.
    static constexpr int kBufferQuadrantSegments = 2;

    /// Opens the vector dataset at `path` (any name GDAL opens, /vsimem/
    /// included) and reads every feature of every layer, layer by layer.
    /// Prints the "version:" line of the GDAL release once, even when the
    /// open fails. Throws std::invalid_argument ("ERROR <number>: <message>\n")
    /// when GDAL reports any error or warning while opening.
    explicit ArContext(const std::string& path);
    ~ArContext() = default;

    ArContext(const ArContext&) = delete;
    ArContext& operator=(const ArContext&) = delete;

    /// Appends the geometry of every feature, in order, to `points`, `lines`
    /// and `lineGeometries`. Throws std::invalid_argument at the first feature
    /// without geometry; the geometries of earlier features stay stored.
    void extractGeometries();

    /// Rebuilds both zone sets as buffers of every line geometry, widths in
    /// units of kZoneWidthUnit. A width of 0 leaves its zone empty. When the
    /// two widths add up to 0 or less nothing changes. A line with a
    /// not-a-number or infinite x or y coordinate gets no buffer.
    void buildZones(int widthA, int widthB);

    /// Stores a point, line string or ring, or the parts of a polygon or
    /// collection. Other geometry types (curves, surfaces, measured types) are
    /// ignored. `geometry` must outlive the context (it is kept in
    /// `lineGeometries`).
    void addGeometry(OGRGeometry* geometry);

    /// Stores the outline rings of a buffer polygon (or collection) in the
    /// vertex store of `zone`. Points are ignored.
    void addZoneGeometry(OGRGeometry* geometry, Zone zone);

    std::vector<Vertex3> points;                 ///< one per point geometry, in reading order
    std::vector<std::vector<Vertex3>> lines;     ///< one per line string or ring, in reading order
    std::vector<std::vector<Vertex3>> zoneLinesA;  ///< outline rings of the zone A buffers
    std::vector<std::vector<Vertex3>> zoneLinesB;  ///< outline rings of the zone B buffers
    DatasetPtr dataset;                          ///< the opened dataset, or null
    std::vector<FeaturePtr> features;            ///< every feature, layer order then reading order
    std::vector<OGRGeometry*> lineGeometries;    ///< one per entry of `lines`; owned by the features
    /// Zone A buffer polygons, one per line geometry in the same order (a
    /// buffer that GDAL cannot build is left out, never stored as null).
    std::vector<GeometryPtr> zoneGeometriesA;
    std::vector<GeometryPtr> zoneGeometriesB;    ///< the same for zone B
    bool applyHeightOffset = true;
    double heightOffset = kHeightOffset;         ///< metres
    /// Threads that buildZones may use; 0 means one per processor the process
    /// may run on.
    unsigned zoneBuildThreads = 0;
    /// Entry i: the extent of lines[i] over its vertices that have no
    /// not-a-number coordinate and a finite x, with y clamped to [-90, 90]
    /// (all that a search around a ground position needs). Built by
    /// extractGeometries.
    spatial::BoxIndex lineIndex;
    /// Entry i: the envelope of zoneGeometriesA[i] (an empty polygon is never
    /// found). Built by buildZones.
    spatial::BoxIndex zoneIndexA;
    spatial::BoxIndex zoneIndexB;                ///< the same for zoneGeometriesB

private:
    double offset() const { return applyHeightOffset ? heightOffset : 0.0; }
    std::vector<Vertex3> vertexList(const OGRSimpleCurve& curve) const;
    // Appends the outline rings of a buffer polygon (or collection) to `rings`.
    void collectZoneRings(OGRGeometry* geometry, std::vector<std::vector<Vertex3>>& rings) const;
};

}  // namespace qvar
