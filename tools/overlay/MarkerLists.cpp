#include "overlay/MarkerLists.h"

#include <memory>

#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include "overlay/GdalErrorCapture.h"
#include "overlay/InputError.h"

namespace overlay {
namespace {

struct DatasetCloser {
    void operator()(GDALDataset* dataset) const { GDALClose(dataset); }
};
struct FeatureDeleter {
    void operator()(OGRFeature* feature) const { OGRFeature::DestroyFeature(feature); }
};

std::vector<qvar::Vertex3> verticesOf(const OGRSimpleCurve& curve, double heightOffset) {
    std::vector<qvar::Vertex3> vertices;
    vertices.reserve(static_cast<std::size_t>(curve.getNumPoints()));
    for (int i = 0; i < curve.getNumPoints(); ++i) {
        vertices.push_back({curve.getX(i), curve.getY(i), curve.getZ(i) + heightOffset});
    }
    return vertices;
}

void addGeometry(const OGRGeometry& geometry, double heightOffset, MarkerLists& lists) {
    switch (wkbFlatten(geometry.getGeometryType())) {
        case wkbPoint: {
            const auto& point = *geometry.toPoint();
            lists.points.push_back({point.getX(), point.getY(), point.getZ() + heightOffset});
            break;
        }
        case wkbLineString:
            lists.linesA.push_back(verticesOf(*geometry.toLineString(), heightOffset));
            break;
        case wkbPolygon: {
            const auto& polygon = *geometry.toPolygon();
            if (polygon.getExteriorRing() != nullptr) {
                lists.linesB.push_back(verticesOf(*polygon.getExteriorRing(), heightOffset));
            }
            for (int i = 0; i < polygon.getNumInteriorRings(); ++i) {
                lists.linesB.push_back(verticesOf(*polygon.getInteriorRing(i), heightOffset));
            }
            break;
        }
        case wkbMultiPoint:
        case wkbMultiLineString:
        case wkbMultiPolygon:
        case wkbGeometryCollection: {
            const auto& collection = *geometry.toGeometryCollection();
            for (int i = 0; i < collection.getNumGeometries(); ++i) {
                addGeometry(*collection.getGeometryRef(i), heightOffset, lists);
            }
            break;
        }
        default:
            break;
    }
}

}  // namespace

MarkerLists readMarkerLists(const std::string& path, double heightOffset) {
    GDALAllRegister();
    std::unique_ptr<GDALDataset, DatasetCloser> dataset;
    {
        GdalErrorCapture errors;
        dataset.reset(GDALDataset::Open(path.c_str(), GDAL_OF_VECTOR));
        if (errors.any() || !dataset) {
            throw InputError(path, "cannot open the vector dataset" +
                                       (errors.any() ? ": " + errors.firstMessage() : std::string()));
        }
    }
    MarkerLists lists;
    for (int layerIndex = 0; layerIndex < dataset->GetLayerCount(); ++layerIndex) {
        OGRLayer* layer = dataset->GetLayer(layerIndex);
        layer->ResetReading();
        while (std::unique_ptr<OGRFeature, FeatureDeleter> feature{layer->GetNextFeature()}) {
            if (const OGRGeometry* geometry = feature->GetGeometryRef()) addGeometry(*geometry, heightOffset, lists);
        }
    }
    return lists;
}

}  // namespace overlay
