#include "input/DatasetLayers.h"

#include <cmath>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <vector>

#include <gdal.h>
#include <ogr_api.h>

#include "input/GdalErrorCapture.h"

namespace qvar {
namespace {

// The bounds of longitude/latitude degrees, for a layer without a system.
constexpr double kLongitudeLimit = 180.0;
constexpr double kLatitudeLimit = 90.0;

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

// Whether a geographic system's data axes, as the layer maps them, are
// longitude then latitude: the mapping equals the one of the traditional GIS
// order.
bool holdsLongitudeFirst(const OGRSpatialReference& reference) {
    OGRSpatialReference traditional(reference);
    traditional.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    const std::vector<int>& layerMapping = reference.GetDataAxisToSRSAxisMapping();
    const std::vector<int>& longitudeFirst = traditional.GetDataAxisToSRSAxisMapping();
    return layerMapping.size() >= 2 && longitudeFirst.size() >= 2 && layerMapping[0] == longitudeFirst[0] &&
           layerMapping[1] == longitudeFirst[1];
}

std::string coordinateText(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", value);
    return text;
}

// A layer without a coordinate system is read as longitude/latitude degrees;
// one whose extent cannot be degrees (projected metres whose system file is
// missing) is refused rather than placed somewhere on the globe.
void requireDegrees(OGRLayer& layer) {
    OGREnvelope extent;
    OGRErr result;
    {
        GdalErrorCapture quiet;
        result = layer.GetExtent(&extent, TRUE);
    }
    if (result != OGRERR_NONE) {
        return;  // no features, or no geometry to measure
    }
    const bool outside = extent.MinX < -kLongitudeLimit || extent.MaxX > kLongitudeLimit ||
                         extent.MinY < -kLatitudeLimit || extent.MaxY > kLatitudeLimit;
    if (outside) {
        throw std::invalid_argument(loadError(
            std::string("layer \"") + layer.GetName() + "\" has no coordinate system, and its coordinates (x " +
            coordinateText(extent.MinX) + " to " + coordinateText(extent.MaxX) + ", y " +
            coordinateText(extent.MinY) + " to " + coordinateText(extent.MaxY) +
            ") are not longitude/latitude degrees: the layer needs its coordinate system"));
    }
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
    if (layerReference == nullptr) {
        requireDegrees(layer);
        return nullptr;
    }
    if (isWgs84Geographic(*layerReference) && holdsLongitudeFirst(*layerReference)) {
        return nullptr;
    }
    // The layer's own mapping says which of its coordinates is which axis of
    // its system: a reader that returns latitude first (GML read with
    // GML_INVERT_AXIS_ORDER_IF_LAT_LONG=NO) says so there.
    OGRSpatialReference source(*layerReference);
    source.SetDataAxisToSRSAxisMapping(layerReference->GetDataAxisToSRSAxisMapping());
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
