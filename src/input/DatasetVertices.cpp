#include <memory>
#include <stdexcept>

#include <gdal.h>
#include <gdal_priv.h>

#include "input/ArContext.h"
#include "input/DatasetLayers.h"
#include "input/GdalErrorCapture.h"
#include "qv_ar_engine/VectorDataset.h"

namespace qvar {
namespace {

constexpr unsigned int kOpenFlags = GDAL_OF_VECTOR | GDAL_OF_VERBOSE_ERROR;

std::vector<Vertex3> verticesOf(const OGRSimpleCurve& curve, double heightOffset) {
    std::vector<Vertex3> vertices;
    vertices.reserve(static_cast<std::size_t>(curve.getNumPoints()));
    for (int i = 0; i < curve.getNumPoints(); ++i) {
        vertices.push_back(Vertex3{curve.getX(i), curve.getY(i), curve.getZ(i) + heightOffset});
    }
    return vertices;
}

}  // namespace

DatasetVertices readDatasetVertices(const std::string& path, double heightOffset) {
    DatasetPtr dataset;
    {
        GdalErrorCapture capture;
        registerGdalDrivers();
        dataset.reset(GDALDataset::FromHandle(
            GDALOpenEx(path.c_str(), kOpenFlags, nullptr, nullptr, nullptr)));
        capture.release();
        capture.throwIfAny();
    }
    if (!dataset) {
        throw std::invalid_argument("ERROR: " + path + " is not a vector dataset\n");
    }
    DatasetVertices vertices;
    for (int index = 0; index < dataset->GetLayerCount(); ++index) {
        OGRLayer* layer = dataset->GetLayer(index);
        if (layer == nullptr) {
            continue;
        }
        const CoordinateTransformationPtr toWgs84 = layerToWgs84(*layer);
        const std::string layerName = layer->GetName();
        layer->ResetReading();
        while (FeaturePtr feature{layer->GetNextFeature()}) {
            normaliseFeatureGeometry(*feature, toWgs84.get(), layerName);
            OGRGeometry* geometry = feature->GetGeometryRef();
            if (geometry == nullptr) {
                continue;
            }
            forEachVertexList(
                *geometry,
                [&](const OGRPoint& point) {
                    vertices.points.push_back(
                        Vertex3{point.getX(), point.getY(), point.getZ() + heightOffset});
                },
                [&](OGRSimpleCurve& curve, bool isRing) {
                    (isRing ? vertices.rings : vertices.lineStrings)
                        .push_back(verticesOf(curve, heightOffset));
                });
        }
    }
    return vertices;
}

}  // namespace qvar
