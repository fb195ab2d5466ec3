// Geometries of arbitrary well-known-binary bytes, wrapped into the one feature
// of a context, stored and buffered into zones.
//
// Properties: nothing crashes or leaks; every point, line string and ring of
// the geometry (recursively through polygons and collections, measured forms
// included) is stored once, every other type is ignored, and the zone stores
// stay consistent.
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include <ogr_feature.h>
#include <ogr_geometry.h>

#include "DatasetCheck.h"
#include "FuzzSupport.h"
#include "input/ArContext.h"

namespace {

// Counts the points and the line strings or rings that the context must store
// for `geometry`, following the same type table.
void countStored(const OGRGeometry* geometry, std::size_t& points, std::size_t& lines) {
    if (geometry == nullptr) {
        return;
    }
    // Measured forms count as their plain type; curves are ignored (a
    // feature wrapped here bypasses the loading that makes curves linear).
    const OGRwkbGeometryType type = wkbFlatten(geometry->getGeometryType());
    if (type == wkbPoint) {
        ++points;
    } else if (type == wkbLineString || type == wkbLinearRing) {
        ++lines;
    } else if (type == wkbPolygon) {
        const auto* polygon = geometry->toPolygon();
        countStored(polygon->getExteriorRing(), points, lines);
        for (int i = 0; i < polygon->getNumInteriorRings(); ++i) {
            countStored(polygon->getInteriorRing(i), points, lines);
        }
    } else if (type == wkbMultiPoint || type == wkbMultiLineString || type == wkbMultiPolygon ||
               type == wkbGeometryCollection) {
        const auto* collection = geometry->toGeometryCollection();
        for (int i = 0; i < collection->getNumGeometries(); ++i) {
            countStored(collection->getGeometryRef(i), points, lines);
        }
    }
}

OGRFeatureDefn* featureDefinition() {
    // Referenced once more than any feature does, so it lives for the process.
    static OGRFeatureDefn* definition = [] {
        auto* created = new OGRFeatureDefn("fuzz");
        created->Reference();
        return created;
    }();
    return definition;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::silenceOutput();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    OGRGeometry* geometry = nullptr;
    if (OGRGeometryFactory::createFromWkb(data, nullptr, &geometry, size) != OGRERR_NONE ||
        geometry == nullptr) {
        return 0;
    }
    std::size_t expectedPoints = 0;
    std::size_t expectedLines = 0;
    countStored(geometry, expectedPoints, expectedLines);

    qvar::FeaturePtr feature(new OGRFeature(featureDefinition()));
    feature->SetGeometryDirectly(geometry);
    std::vector<qvar::FeaturePtr> features;
    features.push_back(std::move(feature));
    qvar::ArContext context(std::move(features));

    fuzzsupport::checkStoresAndBuildZones(context);
    FUZZ_CHECK(context.points().size() == expectedPoints);
    FUZZ_CHECK(context.lines().size() == expectedLines);
    return 0;
}
