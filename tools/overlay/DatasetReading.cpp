/*
 * Opens a vector dataset through GDAL, walks its layers and features, and turns their geometries
 * into counts and, on request, vertex lists. readDataset owns the open dataset and passes each
 * feature's geometry to a Reader, which writes straight into the DatasetContent that is returned.
 * The Reader splits polygons into rings, descends into collections, and passes over other types,
 * so such a feature is counted but adds nothing else. The counts alone are enough for
 * describeCounts and datasetWarnings, which turn them into text.
 */
#include "overlay/DatasetReading.h"

#include <memory>

#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include "overlay/GdalErrorCapture.h"
#include "overlay/InputError.h"
#include "overlay/PrintableText.h"

namespace overlay {
namespace {

struct DatasetCloser {
    void operator()(GDALDataset* dataset) const { GDALClose(dataset); }
};
struct FeatureDeleter {
    void operator()(OGRFeature* feature) const { OGRFeature::DestroyFeature(feature); }
};

// The geometry types the library loads: the plain and 2.5D forms only.
bool isPoint(OGRwkbGeometryType type) { return type == wkbPoint || type == wkbPoint25D; }
// Types with a measure (M or ZM) match none of these predicates, so add passes over them.
bool isLine(OGRwkbGeometryType type) {
    return type == wkbLineString || type == wkbLineString25D || type == wkbLinearRing;
}
bool isPolygon(OGRwkbGeometryType type) { return type == wkbPolygon || type == wkbPolygon25D; }
bool isCollection(OGRwkbGeometryType type) {
    switch (type) {
        case wkbMultiPoint:
        case wkbMultiLineString:
        case wkbMultiPolygon:
        case wkbGeometryCollection:
        case wkbMultiPoint25D:
        case wkbMultiLineString25D:
        case wkbMultiPolygon25D:
        case wkbGeometryCollection25D:
            return true;
        default:
            return false;
    }
}

class Reader {
public:
    Reader(bool withMarkerLists, double heightOffset, DatasetContent& content)
        : withLists_(withMarkerLists), heightOffset_(heightOffset), content_(content) {}

    void add(const OGRGeometry& geometry) {
        const OGRwkbGeometryType type = geometry.getGeometryType();
        if (isPoint(type)) {
            ++content_.counts.points;
            if (withLists_) {
                const OGRPoint& point = *geometry.toPoint();
                // GDAL gives 0 as the height of a 2D point, so such a point lands at the offset
                // itself.
                content_.lists.points.push_back({point.getX(), point.getY(), point.getZ() + heightOffset_});
            }
        } else if (isLine(type)) {
            addCurve(*geometry.toSimpleCurve(), content_.counts.lines, content_.lists.linesA);
        } else if (isPolygon(type)) {
            const OGRPolygon& polygon = *geometry.toPolygon();
            // An empty polygon has no exterior ring, and GDAL then returns null.
            if (const OGRLinearRing* exterior = polygon.getExteriorRing()) addRing(*exterior);
            for (int i = 0; i < polygon.getNumInteriorRings(); ++i) {
                if (const OGRLinearRing* interior = polygon.getInteriorRing(i)) addRing(*interior);
            }
        } else if (isCollection(type)) {
            const OGRGeometryCollection& collection = *geometry.toGeometryCollection();
            for (int i = 0; i < collection.getNumGeometries(); ++i) {
                // Recursion handles nested collections. A multipolygon of two polygons with one
                // hole each ends up as four rings.
                if (const OGRGeometry* member = collection.getGeometryRef(i)) add(*member);
            }
        }
    }

private:
    // A ring is loaded when its own type is one of the line types.
    void addRing(const OGRLinearRing& ring) {
        if (isLine(ring.getGeometryType())) addCurve(ring, content_.counts.rings, content_.lists.linesB);
    }

    // Shared by lines and rings; the caller picks the counter and the list. The vertex total
    // covers both but not points, and a closed square ring adds 5 to it because its first point is
    // repeated at the end.
    void addCurve(const OGRSimpleCurve& curve, std::size_t& count, MarkerPolylines& list) {
        ++count;
        content_.counts.vertices += static_cast<std::size_t>(curve.getNumPoints());
        // The counts are complete either way; only the copying of coordinates is skipped.
        if (!withLists_) return;
        std::vector<qvar::Vertex3> vertices;
        vertices.reserve(static_cast<std::size_t>(curve.getNumPoints()));
        for (int i = 0; i < curve.getNumPoints(); ++i) {
            vertices.push_back({curve.getX(i), curve.getY(i), curve.getZ(i) + heightOffset_});
        }
        list.push_back(std::move(vertices));
    }

    bool withLists_;
    double heightOffset_;
    // Held by reference, so the content must outlive the Reader.
    DatasetContent& content_;
};

}  // namespace

DatasetContent readDataset(const std::string& path, bool withMarkerLists, double heightOffset) {
    GDALAllRegister();
    std::unique_ptr<GDALDataset, DatasetCloser> dataset;
    {
        // Captures messages only while the dataset is being opened; the previous GDAL handler is
        // back before any feature is read.
        GdalErrorCapture errors;
        dataset.reset(GDALDataset::Open(path.c_str(), GDAL_OF_VECTOR | GDAL_OF_VERBOSE_ERROR));
        // A mere warning also sets any(), so a dataset that opens with one is refused too.
        if (errors.any() || !dataset) {
            throw InputError(path, "cannot load the dataset" +
                                       (errors.any() ? ": " + errors.firstMessage() : std::string()));
        }
    }
    DatasetContent content;
    Reader reader(withMarkerLists, heightOffset, content);
    for (int layerIndex = 0; layerIndex < dataset->GetLayerCount(); ++layerIndex) {
        OGRLayer* layer = dataset->GetLayer(layerIndex);
        layer->ResetReading();
        // Counts from 1 within each layer, so the error below names a feature by its place there
        // and not by its FID.
        long long featureInLayer = 0;
        // Each feature is destroyed at the end of its pass, and the geometry pointer, which the
        // feature owns, goes with it.
        while (std::unique_ptr<OGRFeature, FeatureDeleter> feature{layer->GetNextFeature()}) {
            ++featureInLayer;
            ++content.counts.features;
            const OGRGeometry* geometry = feature->GetGeometryRef();
            if (geometry == nullptr) {
                throw InputError(path, "feature " + std::to_string(featureInLayer) + " of layer '" +
                                           excerpt(layer->GetName()) +
                                           "' has no geometry; the library loads no dataset with such a feature");
            }
            reader.add(*geometry);
        }
    }
    return content;
}

std::string describeCounts(const DatasetCounts& counts) {
    const auto count = [](std::size_t n, const char* one, const char* many) {
        return std::to_string(n) + " " + (n == 1 ? one : many);
    };
    // One line of two vertices in one feature reads "1 feature loaded: 0 points, 1 line, 0 rings,
    // 2 vertices".
    return count(counts.features, "feature", "features") + " loaded: " + count(counts.points, "point", "points") +
           ", " + count(counts.lines, "line", "lines") + ", " + count(counts.rings, "ring", "rings") + ", " +
           count(counts.vertices, "vertex", "vertices");
}

std::vector<std::string> datasetWarnings(const DatasetCounts& counts) {
    // Tested first, because an empty dataset would also meet the next condition.
    if (counts.features == 0) return {"0 features loaded: the dataset holds nothing to draw"};
    if (counts.points + counts.lines + counts.rings == 0) {
        return {"none of the dataset's " + std::to_string(counts.features) +
                " features has a point, line or polygon geometry that the library loads"};
    }
    return {};
}

}  // namespace overlay
