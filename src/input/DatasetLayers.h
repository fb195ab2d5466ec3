#pragma once

// Reading the features of a vector dataset the way both engines see them:
// in WGS 84 longitude/latitude (longitude first) and as plain linear,
// unmeasured geometries.
//
// A layer whose spatial reference is known is transformed on load unless it
// is WGS 84 geographic with its coordinates longitude first, as the layer's
// data-axis mapping says; a layer without one is taken as longitude/latitude
// degrees as it stands, provided that its extent can be degrees. Curves (circular strings, compound curves, curve
// polygons, multi-curves, multi-surfaces) become their linear approximation
// and measures are dropped, so that every geometry reaching the vertex stores
// is a point, line string, linear ring, polygon or a collection of these,
// possibly with z.

#include <memory>
#include <string>

#include <ogr_feature.h>
#include <ogr_geometry.h>
#include <ogr_spatialref.h>
#include <ogrsf_frmts.h>

#include "qv_ar_engine/Records.h"
#include "input/TerrainModel.h"

namespace qvar {

/// Destroys a coordinate transformation with OCTDestroyCoordinateTransformation.
struct CoordinateTransformationDestroyer {
    void operator()(OGRCoordinateTransformation* transformation) const;
};
using CoordinateTransformationPtr =
    std::unique_ptr<OGRCoordinateTransformation, CoordinateTransformationDestroyer>;

/// Registers GDAL's drivers; safe to call from several threads at once.
void registerGdalDrivers();

/// Whether `reference` is WGS 84 geographic (2D or 3D), whatever its axis order.
bool isWgs84Geographic(const OGRSpatialReference& reference);

/// The transformation of `layer`'s coordinates to WGS 84 longitude/latitude
/// (degrees, longitude first), or null when none is needed (no spatial
/// reference, or WGS 84 geographic with the layer's coordinates in longitude,
/// latitude order). The layer's data-axis mapping (GetDataAxisToSRSAxisMapping)
/// says the order of its coordinates, for every system. Throws
/// std::invalid_argument in the form of the loader's GDAL errors ("ERROR 1:
/// layer \"<name>\": ...\n") when GDAL cannot build the transformation, and
/// when a layer without a spatial reference has an extent beyond longitude
/// -180..180 or latitude -90..90 (it needs its coordinate system).
CoordinateTransformationPtr layerToWgs84(OGRLayer& layer);

/// Makes the feature's geometry plain: curves replaced by their linear form,
/// measures dropped, then coordinates transformed with `toWgs84` when it is
/// not null. A feature without geometry is left alone. Throws
/// std::invalid_argument naming the layer when a coordinate cannot be
/// transformed.
void normaliseFeatureGeometry(OGRFeature& feature, OGRCoordinateTransformation* toWgs84,
                              const std::string& layerName);

/// Where the dataset's vertices lie in height, shared by every reader so that
/// both engines place a dataset alike.
///
/// Without an elevation model every vertex lies at its z plus `offset` (a
/// vertex without z has z 0). With one, a vertex without z lies on the model
/// (its height there, computed once at load), a vertex with z keeps it (above
/// mean sea level), and no offset applies; a vertex without z outside the
/// model, or over a cell without height, falls back to the offset rule.
class VertexHeights {
public:
    /// `terrain` may be null; it must outlive the object.
    VertexHeights(double offset, const qvar::TerrainModel* terrain) : offset_(offset), terrain_(terrain) {}

    /// The stored vertex (x longitude, y latitude (degrees), z height
    /// (metres)) of a point of `geometry` (the geometry says whether its
    /// vertices have z).
    Vertex3 vertex(const OGRGeometry& geometry, double x, double y, double z) const;

    /// With an elevation model, inserts vertices into every line string and
    /// ring of `geometry` so that no segment is longer than the model's cell
    /// (taken in degrees of latitude, so shorter still in longitude): a long
    /// segment then follows the ground instead of cutting through a hill.
    /// Without one, does nothing.
    void densify(OGRGeometry& geometry) const;

private:
    double offset_;
    const qvar::TerrainModel* terrain_;
};

/// Calls onPoint(const OGRPoint&) for every point and onCurve(OGRSimpleCurve&,
/// bool isRing) for every line string and polygon ring of `geometry`, in
/// reading order (exterior ring before interior rings, collection members in
/// index order). Types other than points, line strings, rings, polygons and
/// their collections are passed over; measured forms count as their plain
/// type.
template <typename OnPoint, typename OnCurve>
void forEachVertexList(OGRGeometry& geometry, OnPoint&& onPoint, OnCurve&& onCurve, bool isRing = false) {
    const OGRwkbGeometryType type = wkbFlatten(geometry.getGeometryType());
    switch (type) {
        case wkbPoint:
            onPoint(*geometry.toPoint());
            break;
        case wkbLineString:
        case wkbLinearRing:
            onCurve(*geometry.toSimpleCurve(), isRing || type == wkbLinearRing);
            break;
        case wkbPolygon: {
            OGRPolygon& polygon = *geometry.toPolygon();
            if (OGRLinearRing* exterior = polygon.getExteriorRing()) {
                forEachVertexList(*exterior, onPoint, onCurve, true);
            }
            for (int i = 0; i < polygon.getNumInteriorRings(); ++i) {
                if (OGRLinearRing* interior = polygon.getInteriorRing(i)) {
                    forEachVertexList(*interior, onPoint, onCurve, true);
                }
            }
            break;
        }
        case wkbMultiPoint:
        case wkbMultiLineString:
        case wkbMultiPolygon:
        case wkbGeometryCollection: {
            OGRGeometryCollection& collection = *geometry.toGeometryCollection();
            for (int i = 0; i < collection.getNumGeometries(); ++i) {
                if (OGRGeometry* member = collection.getGeometryRef(i)) {
                    forEachVertexList(*member, onPoint, onCurve, false);
                }
            }
            break;
        }
        default:
            break;
    }
}

}  // namespace qvar
