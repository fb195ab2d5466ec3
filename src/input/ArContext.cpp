#include "input/ArContext.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <mutex>
#include <stdexcept>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <gdal.h>
#include <ogr_api.h>
#include <ogrsf_frmts.h>

#include "input/DatasetLayers.h"
#include "input/GdalErrorCapture.h"
#include "input/OrderedWork.h"
#include "toolkit/Util/DiagnosticLine.h"

namespace qvar {

namespace {

constexpr unsigned int kOpenFlags = GDAL_OF_VECTOR | GDAL_OF_VERBOSE_ERROR;
constexpr const char* kMissingGeometryText =
    "ERROR: OGRGeometry is nullptr! Please checkout document format.\n";

// Whether every vertex of the line has finite x and y coordinates, and the
// line's extent in x and in y (largest minus smallest) is finite too.
bool hasFiniteExtent(const OGRSimpleCurve& line) {
    const int count = line.getNumPoints();
    if (count == 0) {
        return true;
    }
    double minX = line.getX(0);
    double maxX = minX;
    double minY = line.getY(0);
    double maxY = minY;
    for (int i = 0; i < count; ++i) {
        const double x = line.getX(i);
        const double y = line.getY(i);
        if (!std::isfinite(x) || !std::isfinite(y)) {
            return false;
        }
        minX = std::fmin(minX, x);
        maxX = std::fmax(maxX, x);
        minY = std::fmin(minY, y);
        maxY = std::fmax(maxY, y);
    }
    return std::isfinite(maxX - minX) && std::isfinite(maxY - minY);
}

// The buffer polygon of a line string or ring, or null when GDAL cannot build one.
OGRGeometryH bufferOf(OGRGeometry* line, double distance, int quadrantSegments) {
    // A line with a not-a-number or infinite coordinate has no buffer to speak
    // of, and GEOS dereferences a null pointer building one for some of them
    // (every vertex not-a-number, for example), taking the host down. So it
    // does for finite vertices whose distance overflows (9e307 and -9e307),
    // and it leaks what it had built for the rings among them.
    if (!hasFiniteExtent(*line->toSimpleCurve())) {
        return nullptr;
    }
    // GDAL does not buffer a ring on its own (it returns null); the open line
    // string through the same vertices has the same buffer.
    if (auto* ring = dynamic_cast<OGRLinearRing*>(line)) {
        OGRLineString open(*ring);
        return OGR_G_Buffer(OGRGeometry::ToHandle(&open), distance, quadrantSegments);
    }
    return OGR_G_Buffer(OGRGeometry::ToHandle(line), distance, quadrantSegments);
}

// Appends every feature of every layer of `dataset`, layer by layer, its
// geometry in WGS 84 longitude/latitude and of a plain linear type.
void readFeatures(GDALDataset& dataset, std::vector<FeaturePtr>& features) {
    for (int index = 0; index < dataset.GetLayerCount(); ++index) {
        OGRLayer* layer = dataset.GetLayer(index);
        if (layer == nullptr) {
            continue;
        }
        // Built before the first feature is read: a layer that cannot be
        // brought to longitude/latitude fails the load before any of it is kept.
        const CoordinateTransformationPtr toWgs84 = layerToWgs84(*layer);
        const std::string layerName = layer->GetName();
        layer->ResetReading();
        while (OGRFeature* feature = layer->GetNextFeature()) {
            features.emplace_back(feature);
            normaliseFeatureGeometry(*feature, toWgs84.get(), layerName);
        }
    }
}

// Buffers waiting, per thread of the zone build, to be stored in order.
constexpr std::size_t kZoneJobsInFlightPerThread = 8;

// The extent of a line's vertices as a search around a ground position on
// the sphere sees them (see ArContext::lineIndex).
spatial::Box searchExtent(const std::vector<Vertex3>& line) {
    spatial::Box box = spatial::Box::empty();
    for (const Vertex3& v : line) {
        if (std::isnan(v.x) || std::isnan(v.y) || std::isnan(v.z) || !std::isfinite(v.x)) {
            continue;
        }
        box.add(v.x, std::clamp(v.y, -90.0, 90.0));
    }
    return box;
}

spatial::BoxIndex envelopeIndex(const std::vector<GeometryPtr>& polygons) {
    std::vector<spatial::Box> boxes;
    boxes.reserve(polygons.size());
    for (const GeometryPtr& polygon : polygons) {
        spatial::Box box = spatial::Box::empty();
        if (polygon && !polygon->IsEmpty()) {
            OGREnvelope envelope;
            polygon->getEnvelope(&envelope);
            box = spatial::Box{envelope.MinX, envelope.MinY, envelope.MaxX, envelope.MaxY};
        }
        boxes.push_back(box);
    }
    return spatial::BoxIndex(boxes);
}

}  // namespace

void GdalDatasetCloser::operator()(GDALDataset* dataset) const {
    GDALClose(GDALDataset::ToHandle(dataset));
}

void OgrFeatureDestroyer::operator()(OGRFeature* feature) const {
    OGRFeature::DestroyFeature(feature);
}

void OgrGeometryDestroyer::operator()(OGRGeometry* geometry) const {
    OGR_G_DestroyGeometry(OGRGeometry::ToHandle(geometry));
}

ArContext::ArContext(const std::string& path, std::shared_ptr<const qvar::TerrainModel> terrain)
    : terrain_(std::move(terrain)) {
    {
        GdalErrorCapture capture;
        registerGdalDrivers();
        toolkit::writeDiagnosticLine(std::string("version:") + GDALVersionInfo("RELEASE_NAME"));
        CPLSetConfigOption("GDAL_FILENAME_IS_UTF8", "NO");
        dataset_.reset(GDALDataset::FromHandle(
            GDALOpenEx(path.c_str(), kOpenFlags, nullptr, nullptr, nullptr)));
        capture.release();
        // A dataset opened with warnings is closed again by its owner as the
        // exception leaves the constructor.
        capture.throwIfAny();
    }
    if (dataset_) {
        readFeatures(*dataset_, features_);
    }
    if (terrain_) {
        // Lines follow the ground between their vertices: densified to the
        // model's cells before their heights are taken, once, here.
        const VertexHeights heights(offset(), terrain_.get());
        for (const FeaturePtr& feature : features_) {
            if (OGRGeometry* geometry = feature->GetGeometryRef()) {
                heights.densify(*geometry);
            }
        }
    }
    extractGeometries();
}

ArContext::ArContext(std::vector<FeaturePtr> features) : features_(std::move(features)) {
    extractGeometries();
}

void ArContext::extractGeometries() {
    for (const FeaturePtr& feature : features_) {
        OGRGeometry* geometry = feature->GetGeometryRef();
        if (geometry == nullptr) {
            throw std::invalid_argument(kMissingGeometryText);
        }
        addGeometry(geometry);
    }
    // The stores are read every frame for as long as the dataset is loaded:
    // give back what their growth over-allocated.
    points_.shrink_to_fit();
    lines_.shrink_to_fit();
    lineGeometries_.shrink_to_fit();
    std::vector<spatial::Box> extents;
    extents.reserve(lines_.size());
    for (const std::vector<Vertex3>& line : lines_) {
        extents.push_back(searchExtent(line));
    }
    lineIndex_ = spatial::BoxIndex(extents);
}

Vertex3 ArContext::vertexOf(const OGRGeometry& geometry, double x, double y, double z) const {
    if (!terrain_) {
        return Vertex3{x, y, z + offset()};
    }
    return VertexHeights(offset(), terrain_.get()).vertex(geometry, x, y, z);
}

std::vector<Vertex3> ArContext::vertexList(const OGRSimpleCurve& curve) const {
    const int count = curve.getNumPoints();
    std::vector<Vertex3> vertices;
    vertices.reserve(static_cast<std::size_t>(count));
    if (!terrain_) {
        const double dz = offset();
        for (int i = 0; i < count; ++i) {
            vertices.push_back(Vertex3{curve.getX(i), curve.getY(i), curve.getZ(i) + dz});
        }
        return vertices;
    }
    const VertexHeights heights(offset(), terrain_.get());
    for (int i = 0; i < count; ++i) {
        vertices.push_back(heights.vertex(curve, curve.getX(i), curve.getY(i), curve.getZ(i)));
    }
    return vertices;
}

void ArContext::addGeometry(OGRGeometry* geometry) {
    if (geometry == nullptr) {
        return;
    }
    forEachVertexList(
        *geometry,
        [this](const OGRPoint& point) { points_.push_back(vertexOf(point, point.getX(), point.getY(), point.getZ())); },
        [this](OGRSimpleCurve& curve, bool) {
            lineGeometries_.push_back(&curve);
            lines_.push_back(vertexList(curve));
        });
}

void ArContext::addZoneGeometry(OGRGeometry* geometry, Zone zone) {
    collectZoneRings(geometry, zone == Zone::A ? zoneLinesA_ : zoneLinesB_);
}

void ArContext::collectZoneRings(OGRGeometry* geometry, std::vector<std::vector<Vertex3>>& rings) const {
    if (geometry == nullptr) {
        return;
    }
    forEachVertexList(
        *geometry, [](const OGRPoint&) {},
        [this, &rings](OGRSimpleCurve& curve, bool) { rings.push_back(vertexList(curve)); });
}

std::vector<std::vector<Vertex3>> ArContext::zoneRingsOf(std::size_t line, int width) const {
    std::vector<std::vector<Vertex3>> rings;
    const GeometryPtr buffer(OGRGeometry::FromHandle(
        bufferOf(lineGeometries_[line], width * kZoneWidthUnit, kBufferQuadrantSegments)));
    if (buffer) {
        collectZoneRings(buffer.get(), rings);
    }
    return rings;
}

GeometryPtr ArContext::zoneBufferOf(std::size_t line, int width) const {
    return GeometryPtr(OGRGeometry::FromHandle(
        bufferOf(lineGeometries_[line], width * kZoneWidthUnit, kBufferQuadrantSegments)));
}

void ArContext::buildZones(int widthA, int widthB) {
    // Summed in 64 bits: two large widths must not overflow into "nothing to do".
    if (static_cast<std::int64_t>(widthA) + widthB <= 0) {
        return;
    }
    zoneGeometriesA_.clear();
    zoneGeometriesB_.clear();
    zoneLinesA_.clear();
    zoneLinesB_.clear();
    // One job per line and zone of non-zero width, in the order the zones are
    // stored: the buffers are built on several threads (each GDAL buffer
    // operation reads its line and builds a polygon of its own) and stored as
    // on one thread, line after line, zone A before zone B.
    struct ZoneJob {
        GeometryPtr buffer;
        std::vector<std::vector<Vertex3>> rings;
    };
    std::vector<std::pair<int, Zone>> zones;
    for (const auto& zone : {std::pair<int, Zone>{widthA, Zone::A}, std::pair<int, Zone>{widthB, Zone::B}}) {
        if (zone.first != 0) {
            zones.push_back(zone);
        }
    }
    const unsigned threads = zoneBuildThreads_ != 0 ? zoneBuildThreads_ : availableProcessors();
    computeInOrder<ZoneJob>(
        lineGeometries_.size() * zones.size(), threads, threads * kZoneJobsInFlightPerThread,
        [this, &zones](std::size_t job, ZoneJob& result) {
            const int width = zones[job % zones.size()].first;
            OGRGeometry* line = lineGeometries_[job / zones.size()];
            result.buffer.reset(
                OGRGeometry::FromHandle(bufferOf(line, width * kZoneWidthUnit, kBufferQuadrantSegments)));
            // Without a polygon there is nothing to outline or to test
            // footprints against; a null entry would only be tripped over.
            if (result.buffer) {
                collectZoneRings(result.buffer.get(), result.rings);
            }
        },
        [this, &zones](std::size_t job, ZoneJob& result) {
            if (!result.buffer) {
                return;
            }
            const bool zoneA = zones[job % zones.size()].second == Zone::A;
            (zoneA ? zoneGeometriesA_ : zoneGeometriesB_).push_back(std::move(result.buffer));
            auto& store = zoneA ? zoneLinesA_ : zoneLinesB_;
            for (std::vector<Vertex3>& ring : result.rings) {
                store.push_back(std::move(ring));
            }
        });
    zoneLinesA_.shrink_to_fit();
    zoneLinesB_.shrink_to_fit();
    zoneIndexA_ = envelopeIndex(zoneGeometriesA_);
    zoneIndexB_ = envelopeIndex(zoneGeometriesB_);
#if defined(__GLIBC__)
    // The geometry library's buffer operations free far more than they
    // return (hundreds of megabytes for a line of a million vertices), and
    // the C library would otherwise keep all of it for the process.
    malloc_trim(0);
#endif
}

}  // namespace qvar
