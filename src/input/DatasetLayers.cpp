#include "input/DatasetLayers.h"

#include <cmath>
#include <mutex>
#include <stdexcept>

#include <gdal.h>
#include <ogr_api.h>

#include "input/GdalErrorCapture.h"

namespace qvar {
namespace {

// How a layer's coordinate system is named in an error message.
std::string describe(const OGRSpatialReference& reference) {
    const char* name = reference.GetName();
    const char* authority = reference.GetAuthorityName(nullptr);
    const char* code = reference.GetAuthorityCode(nullptr);
    std::string text = name != nullptr ? name : "unnamed coordinate system";
    if (authority != nullptr && code != nullptr) {
        text += std::string(" (") + authority + ":" + code + ")";
    }
    return text;
}

// A load failure in the form of the loader's GDAL errors ("ERROR <number>:
// <message>\n"), with GDAL's number for an application's own error.
std::string loadError(const std::string& message) {
    return gdalErrorText(GdalError{CE_Failure, CPLE_AppDefined, message});
}

}  // namespace

void CoordinateTransformationDestroyer::operator()(OGRCoordinateTransformation* transformation) const {
    OGRCoordinateTransformation::DestroyCT(transformation);
}

void registerGdalDrivers() {
    // Registration checks for a driver and then adds it; two readers started at
    // once on different threads must not both add the same one.
    static std::mutex registerMutex;  // guards GDALAllRegister
    std::lock_guard<std::mutex> lock(registerMutex);
    GDALAllRegister();
}

bool isWgs84Geographic(const OGRSpatialReference& reference) {
    if (!reference.IsGeographic()) {
        return false;
    }
    OGRSpatialReference wgs84;
    wgs84.SetWellKnownGeogCS("WGS84");
    const char* const options[] = {"CRITERION=EQUIVALENT_EXCEPT_AXIS_ORDER_GEOGCRS", nullptr};
    if (reference.IsSame(&wgs84, options)) {
        return true;
    }
    // The three-dimensional WGS 84 (EPSG:4979) has the same horizontal axes.
    OGRSpatialReference wgs84ThreeD;
    return wgs84ThreeD.importFromEPSG(4979) == OGRERR_NONE && reference.IsSame(&wgs84ThreeD, options);
}

CoordinateTransformationPtr layerToWgs84(OGRLayer& layer) {
    const OGRSpatialReference* layerReference = layer.GetSpatialRef();
    if (layerReference == nullptr || isWgs84Geographic(*layerReference)) {
        return nullptr;
    }
    OGRSpatialReference source(*layerReference);
    source.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    OGRSpatialReference target;
    target.SetWellKnownGeogCS("WGS84");
    target.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    CoordinateTransformationPtr transformation;
    {
        // GDAL reports a failed creation as an error; the exception below
        // says it with the layer's name instead.
        GdalErrorCapture quiet;
        transformation.reset(OGRCreateCoordinateTransformation(&source, &target));
    }
    if (!transformation) {
        throw std::invalid_argument(loadError(std::string("layer \"") + layer.GetName() +
                                              "\": no transformation from its coordinate system " +
                                              describe(*layerReference) + " to WGS 84 longitude/latitude"));
    }
    return transformation;
}

void normaliseFeatureGeometry(OGRFeature& feature, OGRCoordinateTransformation* toWgs84,
                              const std::string& layerName) {
    OGRGeometry* geometry = feature.GetGeometryRef();
    if (geometry == nullptr) {
        return;
    }
    if (geometry->hasCurveGeometry(FALSE)) {
        // Also curve types without a single arc (a multi-curve of line
        // strings) become their linear type. GDAL's default approximation: a
        // segment every 4 degrees of arc.
        OGRGeometry* linear = geometry->getLinearGeometry();
        if (linear != nullptr) {
            feature.SetGeometryDirectly(linear);
            geometry = linear;
        }
    }
    if (geometry->IsMeasured()) {
        geometry->setMeasured(FALSE);
    }
    if (toWgs84 != nullptr) {
        OGRErr result;
        {
            GdalErrorCapture quiet;
            result = geometry->transform(toWgs84);
        }
        if (result != OGRERR_NONE) {
            throw std::invalid_argument(loadError("layer \"" + layerName + "\": feature " +
                                                  std::to_string(feature.GetFID()) +
                                                  " cannot be transformed to WGS 84 longitude/latitude"));
        }
    }
}

namespace {

// Metres per degree of latitude, rounded down, so that a segment of the
// resulting length in degrees is never longer than intended.
constexpr double kMetresPerDegreeOfLatitude = 110574.0;

}  // namespace

Vertex3 VertexHeights::vertex(const OGRGeometry& geometry, double x, double y, double z) const {
    if (!terrain_) {
        return Vertex3{x, y, z + offset_};
    }
    if (geometry.Is3D()) {
        return Vertex3{x, y, z};
    }
    const double ground = terrain_->heightAt(y, x);
    return Vertex3{x, y, std::isnan(ground) ? z + offset_ : ground};
}

void VertexHeights::densify(OGRGeometry& geometry) const {
    if (!terrain_) {
        return;
    }
    const OGRwkbGeometryType type = wkbFlatten(geometry.getGeometryType());
    if (type == wkbPoint || type == wkbMultiPoint) {
        return;
    }
    geometry.segmentize(terrain_->cellSize() / kMetresPerDegreeOfLatitude);
}

}  // namespace qvar
