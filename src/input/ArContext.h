#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gdal_priv.h>
#include <ogr_feature.h>
#include <ogr_geometry.h>

#include "qv_ar_engine/Records.h"
#include "spatial/BoxIndex.h"
#include "spatial/GroundModel.h"
#include "input/TerrainModel.h"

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
/// Coordinates are WGS 84: x is longitude (degrees), y latitude (degrees), z
/// height (metres); every stored height has heightOffset()
/// (spatial::kDatasetHeightOffset) added. A layer in another coordinate system
/// is transformed to WGS 84 longitude/latitude as it is read, and curved and
/// measured geometries are read as their linear, unmeasured form (see
/// input/DatasetLayers.h); a layer without a coordinate system is taken as
/// longitude/latitude as it stands. On an elevation model the heights follow
/// VertexHeights instead (see the constructor). The projection and the
/// pixel-to-ground code read the stores through the accessors.
///
/// Complete after construction: the dataset is open, every feature read and
/// every geometry extracted. Only buildZones changes a context afterwards.
///
/// Ownership: the context owns the dataset, every feature and every zone
/// polygon. lineGeometries() points into the features' geometries and lives
/// as long as they do. Members are declared so that destruction runs zone
/// polygons, then features, then the dataset, then the vertex stores.
///
/// Not thread-safe: built and rebuilt between frames by one thread at a time.
class ArContext {
public:
    /// Which set of buffer zones a buffer's outlines are stored in.
    enum class Zone { A, B };

    /// Zone widths count in units of this many of the dataset's coordinate
    /// unit (for degrees, roughly one metre).
    static constexpr double kZoneWidthUnit = 1e-5;
    /// Segments per quarter circle of a buffer's rounded ends.
    static constexpr int kBufferQuadrantSegments = 2;

    /// Opens the vector dataset at `path` (any name GDAL opens, /vsimem/
    /// included), reads every feature of every layer, layer by layer, and
    /// stores the geometry of every feature, in order. Prints the "version:"
    /// line of the GDAL release once, even when the open fails. Throws
    /// std::invalid_argument ("ERROR <number>: <message>\n") when GDAL
    /// reports any error or warning while opening, and ("ERROR: OGRGeometry
    /// is nullptr! Please checkout document format.\n") at the first feature
    /// without geometry, and ("ERROR 1: layer ...") naming the layer and its
    /// coordinate system when a layer cannot be transformed to WGS 84
    /// longitude/latitude. A path GDAL opens to nothing gives an empty
    /// context. With `terrain`, the dataset lies on that elevation model:
    /// vertices without z take the model's height under them, no height
    /// offset applies, and every line is densified to the model's cell size
    /// first (VertexHeights in input/DatasetLayers.h).
    explicit ArContext(const std::string& path, std::shared_ptr<const qvar::TerrainModel> terrain = nullptr);

    /// A context of the given features without a dataset, their geometries
    /// stored as for a dataset's features (measured forms as their plain
    /// type; curves, which only loading makes linear, are passed over);
    /// throws as the other constructor does for a feature without geometry.
    explicit ArContext(std::vector<FeaturePtr> features);

    ~ArContext() = default;

    ArContext(const ArContext&) = delete;
    ArContext& operator=(const ArContext&) = delete;

    /// Rebuilds both zone sets as buffers of every line geometry, widths in
    /// units of kZoneWidthUnit. A width of 0 leaves its zone empty. When the
    /// two widths add up to 0 or less nothing changes. A line with a
    /// not-a-number or infinite x or y coordinate, or whose extent (the
    /// difference of two coordinates) is not finite, gets no buffer.
    void buildZones(int widthA, int widthB);

    /// One per point geometry, in reading order.
    const std::vector<Vertex3>& points() const { return points_; }
    /// One per line string or ring, in reading order.
    const std::vector<std::vector<Vertex3>>& lines() const { return lines_; }
    /// Outline rings of the zone A buffers.
    const std::vector<std::vector<Vertex3>>& zoneLinesA() const { return zoneLinesA_; }
    /// Outline rings of the zone B buffers.
    const std::vector<std::vector<Vertex3>>& zoneLinesB() const { return zoneLinesB_; }
    /// The opened dataset, or null.
    const GDALDataset* dataset() const { return dataset_.get(); }
    /// Every feature, layer order then reading order.
    const std::vector<FeaturePtr>& features() const { return features_; }
    /// One per entry of lines(); owned by the features.
    const std::vector<OGRGeometry*>& lineGeometries() const { return lineGeometries_; }
    /// Zone A buffer polygons, one per line geometry in the same order (a
    /// buffer that GDAL cannot build, or that a line does not get, is left
    /// out, never stored as null).
    const std::vector<GeometryPtr>& zoneGeometriesA() const { return zoneGeometriesA_; }
    /// The same for zone B.
    const std::vector<GeometryPtr>& zoneGeometriesB() const { return zoneGeometriesB_; }
    /// Whether heightOffset() is added to the stored heights (always).
    bool applyHeightOffset() const { return applyHeightOffset_; }
    /// Metres added to every stored height.
    double heightOffset() const { return heightOffset_; }

    /// The outline rings of the buffer of `width` zone width units around
    /// lineGeometries()[line], exactly as buildZones stores them for that
    /// line; empty when GDAL builds no buffer for it. Builds nothing into
    /// the context and may run on several threads at once.
    std::vector<std::vector<Vertex3>> zoneRingsOf(std::size_t line, int width) const;
    /// The buffer polygon of `width` zone width units around
    /// lineGeometries()[line], exactly as buildZones stores it for that line;
    /// null when buildZones stores none for it. Builds nothing into the
    /// context and may run on several threads at once.
    GeometryPtr zoneBufferOf(std::size_t line, int width) const;

    /// The elevation model the dataset lies on, or null.
    const std::shared_ptr<const qvar::TerrainModel>& terrain() const { return terrain_; }

    /// Threads that buildZones may use; 0 (the default) means one per
    /// processor the process may run on. The zones are the same either way.
    unsigned zoneBuildThreads() const { return zoneBuildThreads_; }
    void setZoneBuildThreads(unsigned threads) { zoneBuildThreads_ = threads; }
    /// Entry i: the extent of lines()[i] over its vertices that have no
    /// not-a-number coordinate and a finite x, with y clamped to [-90, 90]
    /// (all that a search around a ground position needs).
    const spatial::BoxIndex& lineIndex() const { return lineIndex_; }
    /// Entry i: the envelope of zoneGeometriesA()[i] (an empty polygon is
    /// never found); rebuilt by buildZones.
    const spatial::BoxIndex& zoneIndexA() const { return zoneIndexA_; }
    /// The same for zoneGeometriesB().
    const spatial::BoxIndex& zoneIndexB() const { return zoneIndexB_; }

private:
    void extractGeometries();
    void addGeometry(OGRGeometry* geometry);
    void addZoneGeometry(OGRGeometry* geometry, Zone zone);
    double offset() const { return applyHeightOffset_ ? heightOffset_ : 0.0; }
    std::vector<Vertex3> vertexList(const OGRSimpleCurve& curve) const;
    // Appends the outline rings of a buffer polygon (or collection) to `rings`.
    void collectZoneRings(OGRGeometry* geometry, std::vector<std::vector<Vertex3>>& rings) const;
    Vertex3 vertexOf(const OGRGeometry& geometry, double x, double y, double z) const;
    // The elevation model the dataset lies on, or null.
    std::shared_ptr<const qvar::TerrainModel> terrain_;

    std::vector<Vertex3> points_;
    std::vector<std::vector<Vertex3>> lines_;
    std::vector<std::vector<Vertex3>> zoneLinesA_;
    std::vector<std::vector<Vertex3>> zoneLinesB_;
    DatasetPtr dataset_;
    std::vector<FeaturePtr> features_;
    std::vector<OGRGeometry*> lineGeometries_;
    std::vector<GeometryPtr> zoneGeometriesA_;
    std::vector<GeometryPtr> zoneGeometriesB_;
    bool applyHeightOffset_ = true;
    double heightOffset_ = spatial::kDatasetHeightOffset;
    unsigned zoneBuildThreads_ = 0;
    spatial::BoxIndex lineIndex_;
    spatial::BoxIndex zoneIndexA_;
    spatial::BoxIndex zoneIndexB_;
};

}  // namespace qvar
