/*
 * Reads the features of a vector dataset through GDAL and sorts their vertices into points, line
 * strings and rings. The public overloads differ only in the terrain they hand to VertexHeights:
 * none, or a model loaded from settings. They all end in read, which opens the dataset, walks its
 * layers and features, and passes the vertices through the same VertexHeights.
 */
#include <memory>
#include <stdexcept>

#include <gdal.h>
#include <gdal_priv.h>

#include "input/ArContext.h"
#include "input/CameraSettings.h"
#include "input/DatasetLayers.h"
#include "input/GdalErrorCapture.h"
#include "qv_ar_engine/VectorDataset.h"

namespace qvar {
namespace {

constexpr unsigned int kOpenFlags = GDAL_OF_VECTOR | GDAL_OF_VERBOSE_ERROR;

std::vector<Vertex3> verticesOf(const OGRSimpleCurve& curve, const VertexHeights& heights) {
    std::vector<Vertex3> vertices;
    vertices.reserve(static_cast<std::size_t>(curve.getNumPoints()));
    for (int i = 0; i < curve.getNumPoints(); ++i) {
        vertices.push_back(heights.vertex(curve, curve.getX(i), curve.getY(i), curve.getZ(i)));
    }
    return vertices;
}

DatasetVertices read(const std::string& path, const VertexHeights& heights) {
    DatasetPtr dataset;
    {
        // The handler covers only driver registration and opening. A recorded warning also makes
        // throwIfAny throw, even if GDAL returned a dataset.
        GdalErrorCapture capture;
        registerGdalDrivers();
        dataset.reset(GDALDataset::FromHandle(
            GDALOpenEx(path.c_str(), kOpenFlags, nullptr, nullptr, nullptr)));
        capture.release();
        capture.throwIfAny();
    }
    // Reached with null only when the open failed without GDAL reporting anything.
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
        // Counts from 1 and restarts in each layer, so 0 in firstFeatureWithoutGeometry can mean
        // that none was found.
        long long featureInLayer = 0;
        while (FeaturePtr feature{layer->GetNextFeature()}) {
            ++featureInLayer;
            ++vertices.features;
            normaliseFeatureGeometry(*feature, toWgs84.get(), layerName);
            OGRGeometry* geometry = feature->GetGeometryRef();
            if (geometry == nullptr) {
                // Only the first such feature is kept. If layer one has 3 complete features and
                // the second feature of layer two has no geometry, this stores 2 and layer two's
                // name, while vertices.features stands at 5.
                if (vertices.firstFeatureWithoutGeometry == 0) {
                    vertices.firstFeatureWithoutGeometry = featureInLayer;
                    vertices.layerOfFeatureWithoutGeometry = layerName;
                }
                continue;
            }
            // Must precede the collection below, which takes the vertices as densify leaves them.
            heights.densify(*geometry);
            forEachVertexList(
                *geometry,
                [&](const OGRPoint& point) {
                    vertices.points.push_back(heights.vertex(point, point.getX(), point.getY(), point.getZ()));
                },
                [&](OGRSimpleCurve& curve, bool isRing) {
                    (isRing ? vertices.rings : vertices.lineStrings)
                        .push_back(verticesOf(curve, heights));
                });
        }
    }
    return vertices;
}

}  // namespace

DatasetVertices readDatasetVertices(const std::string& path, double heightOffset) {
    return read(path, VertexHeights(heightOffset, nullptr));
}

DatasetVertices readDatasetVertices(const std::string& path, double heightOffset,
                                    const std::string& settingsPath) {
    // This local owner keeps the model alive while read uses the raw pointer.
    const std::shared_ptr<const qvar::TerrainModel> terrain = loadElevationModel(settingsPath);
    return read(path, VertexHeights(heightOffset, terrain.get()));
}

DatasetVertices readDatasetVertices(const std::string& path, double heightOffset, const CameraSettings& settings) {
    const std::shared_ptr<const qvar::TerrainModel> terrain = loadElevationModel(settings);
    return read(path, VertexHeights(heightOffset, terrain.get()));
}

}  // namespace qvar
