#pragma once

// From target boxes in the image back to the ground: where a box lies and
// whether its ground footprint touches one of the buffer zones around the
// dataset's lines.

#include <vector>

#include <opencv2/core/types.hpp>

#include "input/ArContext.h"
#include "motion/GeoCamera.h"
#include "spatial/BoxIndex.h"
#include "qv_ar_engine/ArEngine.h"
#include "qv_ar_engine/Records.h"

namespace qvar {

/// A footprint touches a zone polygon when their distance is at most this, in
/// the dataset's coordinate units (degrees for a geographic dataset).
constexpr double kZoneTouchTolerance = 2e-5;

/// The buffer zones a footprint is tested against. A zone whose width is 0 is
/// not tested, whatever its list holds.
struct ZoneSet {
    int widthA;
    int widthB;
    const std::vector<GeometryPtr>& geometriesA;
    const std::vector<GeometryPtr>& geometriesB;
    /// Envelope indexes of the two lists (entry i for polygon i), or null:
    /// then every polygon is tested. An index built over another number of
    /// polygons than its list holds is not used.
    const spatial::BoxIndex* indexA = nullptr;
    const spatial::BoxIndex* indexB = nullptr;
};

/// Locates box (pixels of a width x height frame) with `camera`, which holds
/// the frame's pose: `position` is the ground point (longitude (degrees),
/// latitude (degrees), height (metres)) of the box's top-left corner, `zone`
/// 1 when the convex hull of the four corners' ground points lies within
/// kZoneTouchTolerance of a zone-A polygon, else 2 when it does of a zone-B
/// polygon, else 0. A corner whose ray misses the ground gives zone 0.
TargetLocation locateBox(const cv::Rect& box, int width, int height, const motion::GeoCamera& camera,
                         const ZoneSet& zones);

}  // namespace qvar
