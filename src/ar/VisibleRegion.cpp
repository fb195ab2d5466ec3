#include "ar/VisibleRegion.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include <Eigen/Core>

#include "spatial/Geodesy.h"

namespace qvar {
namespace {

// Pixels beyond each edge of the frame that the pyramid of view takes in, so
// that rounding (a pixel is in the frame from half a pixel outside its edge)
// and the last bits of the arithmetic never push a vertex out.
constexpr double kPixelMargin = 2.0;
// Degrees added around every box against the rounding of the conversion.
constexpr double kDegreeMargin = 1e-9;
// Whole turns of longitude searched at most; a dataset spread wider than
// this is searched whole in longitude.
constexpr int kMaxTurns = 8;
constexpr double kTurn = 360.0;
constexpr double kHalfTurn = 180.0;
constexpr double kInfinity = std::numeric_limits<double>::infinity();

double clampLatitude(double latitude) { return std::clamp(latitude, -90.0, 90.0); }

// The local (north, east) extent of the directions `edges` (north, east, down)
// span, cut by the slab of down values [lowDown, highDown]. Returns false when
// the cut is unbounded or not a number; sets `empty` when it holds nothing.
bool slabExtent(const std::array<Eigen::Vector3d, 4>& edges, double lowDown, double highDown,
                spatial::Box& extent, bool& empty) {
    empty = false;
    bool allBelow = true;
    bool allAbove = true;
    for (const Eigen::Vector3d& edge : edges) {
        if (!edge.allFinite()) {
            return false;
        }
        allBelow = allBelow && edge(2) > 0.0;
        allAbove = allAbove && edge(2) < 0.0;
    }
    // A pyramid with a horizontal direction in it reaches arbitrarily far.
    if (!allBelow && !allAbove) {
        return false;
    }
    // The pyramid holds only down values of the edges' sign (and the camera).
    const double from = allBelow ? std::max(lowDown, 0.0) : lowDown;
    const double to = allBelow ? highDown : std::min(highDown, 0.0);
    if (!(from <= to)) {
        empty = true;
        return true;
    }
    extent = spatial::Box::empty();
    // The cut at down value c is the quadrilateral of the edges scaled to c;
    // the slab's cut is the hull of its two end sections.
    for (const double c : {from, to}) {
        for (const Eigen::Vector3d& edge : edges) {
            const double scale = c / edge(2);
            extent.add(edge(0) * scale, edge(1) * scale);
        }
    }
    return std::isfinite(extent.minX) && std::isfinite(extent.maxX) && std::isfinite(extent.minY) &&
           std::isfinite(extent.maxY);
}

}  // namespace

GroundQuery groundQuery(const spatial::GroundProjection& frame, const spatial::PixelMapping& mapping,
                        int width, int height, const HeightBand& band, const spatial::Box& extent) {
    GroundQuery query;
    if (band.low > band.high || extent.isEmpty()) {
        return query;
    }
    query.everything = true;
    // The image-plane corners of the widened frame: the pixel mapping
    // inverted.
    const double a = mapping.uFromX;
    const double b = mapping.uFromY;
    const double c = mapping.vFromX;
    const double d = mapping.vFromY;
    const double determinant = a * d - b * c;
    if (!std::isfinite(determinant) || determinant == 0.0) {
        return query;
    }
    const double f = frame.focalLength;
    std::array<Eigen::Vector3d, 4> forward;
    std::array<Eigen::Vector3d, 4> mirrored;
    int corner = 0;
    for (const double u : {-kPixelMargin, width - 1.0 + kPixelMargin}) {
        for (const double v : {-kPixelMargin, height - 1.0 + kPixelMargin}) {
            const double du = u - mapping.uOffset;
            const double dv = v - mapping.vOffset;
            const double x = (d * du - b * dv) / determinant;
            const double y = (a * dv - c * du) / determinant;
            // The camera looks along its -z axis; the edge in the local frame.
            forward[corner] = frame.cameraToNed * Eigen::Vector3d(x, y, -f);
            mirrored[corner] = -forward[corner];
            ++corner;
        }
    }
    const spatial::NedOrigin& origin = frame.origin;
    // Local down values of the band's heights: higher ground, smaller down.
    const double lowDown = origin.height - band.high;
    const double highDown = origin.height - band.low;
    if (!std::isfinite(lowDown) || !std::isfinite(highDown)) {
        return query;
    }
    std::vector<spatial::Box> local;
    for (const auto* edges : {&forward, &mirrored}) {
        spatial::Box box{};
        bool empty = false;
        if (!slabExtent(*edges, lowDown, highDown, box, empty)) {
            return query;
        }
        if (!empty) {
            local.push_back(box);
        }
    }
    // Local metres to degrees, as northOf and eastOf invert.
    const double meridianTerm = origin.meridianTerm;
    const double parallelTerm = origin.parallelTerm;
    if (!(meridianTerm > 0.0) || !(parallelTerm > 0.0) || !std::isfinite(meridianTerm) ||
        !std::isfinite(parallelTerm)) {
        return query;
    }
    std::vector<spatial::Box> degrees;
    for (const spatial::Box& box : local) {
        const double minLatitude = (box.minX / meridianTerm + origin.latitude) * spatial::kRadToDeg;
        const double maxLatitude = (box.maxX / meridianTerm + origin.latitude) * spatial::kRadToDeg;
        const double minLongitude = (box.minY / parallelTerm + origin.longitude) * spatial::kRadToDeg;
        const double maxLongitude = (box.maxY / parallelTerm + origin.longitude) * spatial::kRadToDeg;
        if (!std::isfinite(minLatitude) || !std::isfinite(maxLatitude) || !std::isfinite(minLongitude) ||
            !std::isfinite(maxLongitude)) {
            return query;
        }
        degrees.push_back(spatial::Box{minLongitude - kDegreeMargin, minLatitude - kDegreeMargin,
                                       maxLongitude + kDegreeMargin, maxLatitude + kDegreeMargin});
    }
    query.everything = false;
    // A vertex's longitude counts relative to the camera's, shifted by whole
    // turns into the half turn on either side: each box stands for itself
    // shifted by every whole turn that reaches into the dataset's extent.
    const auto shiftsInto = [&extent](double low, double high, int& first, int& last) {
        first = static_cast<int>(std::ceil((extent.minX - high) / kTurn));
        last = static_cast<int>(std::floor((extent.maxX - low) / kTurn));
        return last - first <= kMaxTurns;
    };
    for (const spatial::Box& box : degrees) {
        const double minY = clampLatitude(box.minY);
        const double maxY = clampLatitude(box.maxY);
        int first = 0;
        int last = 0;
        if (!shiftsInto(box.minX, box.maxX, first, last) || box.maxX - box.minX >= kTurn) {
            query.boxes.push_back(spatial::Box{-kInfinity, minY, kInfinity, maxY});
            continue;
        }
        for (int turn = first; turn <= last; ++turn) {
            query.boxes.push_back(
                spatial::Box{box.minX + turn * kTurn, minY, box.maxX + turn * kTurn, maxY});
        }
    }
    // The meridians where a vertex's shift changes: a line's extent holds one
    // wherever two of its vertices are shifted differently.
    const double camera = origin.longitudeDeg;
    int first = 0;
    int last = 0;
    if (!std::isfinite(camera) || !shiftsInto(camera + kHalfTurn, camera + kHalfTurn, first, last)) {
        query.boxes.push_back(spatial::Box{-kInfinity, -90.0, kInfinity, 90.0});
    } else {
        for (int turn = first; turn <= last; ++turn) {
            const double meridian = camera + kHalfTurn + turn * kTurn;
            query.boxes.push_back(spatial::Box{meridian, -90.0, meridian, 90.0});
        }
    }
    return query;
}

GroundQuery widened(const GroundQuery& query, double margin) {
    GroundQuery result;
    result.everything = query.everything;
    result.boxes.reserve(query.boxes.size());
    for (const spatial::Box& box : query.boxes) {
        result.boxes.push_back(spatial::Box{box.minX - margin, clampLatitude(box.minY - margin),
                                            box.maxX + margin, clampLatitude(box.maxY + margin)});
    }
    return result;
}

}  // namespace qvar
