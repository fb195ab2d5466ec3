/*
 * Keeps one byte per pixel for a band of rows and answers whether a stroke about to be drawn would
 * disappear under strokes already recorded. Segments are walked along their longer axis, so steep
 * and flat ones share the same loops with x and y swapped. The test rounds its ranges outwards and
 * the marking rounds inwards, so doubtful edge pixels count against leaving a stroke out. reset
 * has to come first for each band, because it sets the bounds to which the other methods clip.
 */
#include "overlay/draw/CoverMask.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace overlay {
namespace {

// The segment p-q along its major axis: u runs along it, v across it; the
// axes are x and y for a segment no steeper than 45 degrees, else swapped.
struct MajorAxis {
    // The differences are taken in long long so that far apart coordinates can't overflow int. For
    // p = (2,10), q = (4,0) the axes swap and the ends are reordered: u runs from 0 to 10, v from
    // 4 to 2, and slope is -0.2.
    MajorAxis(cv::Point p, cv::Point q)
        : swapped(std::abs(static_cast<long long>(q.y) - p.y) > std::abs(static_cast<long long>(q.x) - p.x)) {
        const cv::Point a = swapped ? cv::Point(p.y, p.x) : p;
        const cv::Point b = swapped ? cv::Point(q.y, q.x) : q;
        const bool forward = a.x <= b.x;
        u0 = forward ? a.x : b.x;
        u1 = forward ? b.x : a.x;
        v0 = forward ? a.y : b.y;
        const double v1 = forward ? b.y : a.y;
        // A single point has u1 == u0; slope 0 avoids dividing by zero. Elsewhere the slope stays
        // within -1 to 1.
        slope = u1 > u0 ? (v1 - v0) / (static_cast<double>(u1) - u0) : 0.0;
    }
    // v of the segment at u (u0 <= u <= u1).
    double at(double u) const { return v0 + (u - u0) * slope; }

    bool swapped;
    int u0, u1;  // the segment's extent along the major axis
    double v0;   // v at u0
    double slope;
};

}  // namespace

// A negative width or reversed range becomes an empty mask, for which covers returns true.
void CoverMask::reset(int width, cv::Range rows) {
    width_ = std::max(0, width);
    rows_ = cv::Range(rows.start, std::max(rows.start, rows.end));
    covered_.assign(static_cast<std::size_t>(width_) * static_cast<std::size_t>(rows_.size()), 0);
}

bool CoverMask::covers(cv::Point p, cv::Point q, double reach) const {
    const MajorAxis s(p, q);
    // Along u: every u within reach of the segment's extent; across: the
    // segment's v over [u - reach, u + reach], widened by reach. A pixel
    // within reach of the segment lies in that range.
    const int uLimit = s.swapped ? rows_.end : width_;
    const int uStart = s.swapped ? rows_.start : 0;
    const int vLimit = s.swapped ? width_ : rows_.end;
    const int vStart = s.swapped ? 0 : rows_.start;
    // Clipping comes before any access, since marked does no bounds check. A segment (10,5)-(20,5)
    // with reach 1.5 tests u 8 to 22 and v 3 to 7.
    const long long first = std::max<long long>(uStart, static_cast<long long>(std::floor(s.u0 - reach)));
    const long long last = std::min<long long>(uLimit - 1, static_cast<long long>(std::ceil(s.u1 + reach)));
    for (long long u = first; u <= last; ++u) {
        // v is linear in u, so its extremes over the window lie at the two window ends. Clamping
        // stops the line from being extended past the segment's own ends.
        const double a = s.at(std::clamp(u - reach, static_cast<double>(s.u0), static_cast<double>(s.u1)));
        const double b = s.at(std::clamp(u + reach, static_cast<double>(s.u0), static_cast<double>(s.u1)));
        const long long vFirst =
            std::max<long long>(vStart, static_cast<long long>(std::floor(std::min(a, b) - reach)));
        const long long vLast =
            std::min<long long>(vLimit - 1, static_cast<long long>(std::ceil(std::max(a, b) + reach)));
        for (long long v = vFirst; v <= vLast; ++v) {
            const bool covered = s.swapped ? marked(static_cast<int>(v), static_cast<int>(u))
                                           : marked(static_cast<int>(u), static_cast<int>(v));
            if (!covered) return false;
        }
    }
    return true;
}

void CoverMask::cover(cv::Point p, cv::Point q, double core) {
    // Written as a negation so that NaN is turned away as well as negative values.
    if (!(core >= 0.0)) return;
    const MajorAxis s(p, q);
    const int uLimit = s.swapped ? rows_.end : width_;
    const int uStart = s.swapped ? rows_.start : 0;
    const int vLimit = s.swapped ? width_ : rows_.end;
    const int vStart = s.swapped ? 0 : rows_.start;
    // Nothing is marked beyond the segment's ends, so rounded caps need coverDisc. For
    // (10,5)-(20,5) with core 1.5 this marks u 10 to 20 and v 4 to 6.
    const long long first = std::max<long long>(uStart, s.u0);
    const long long last = std::min<long long>(uLimit - 1, s.u1);
    for (long long u = first; u <= last; ++u) {
        const double centre = s.at(static_cast<double>(u));
        const long long vFirst = std::max<long long>(vStart, static_cast<long long>(std::ceil(centre - core)));
        const long long vLast = std::min<long long>(vLimit - 1, static_cast<long long>(std::floor(centre + core)));
        for (long long v = vFirst; v <= vLast; ++v) {
            if (s.swapped) {
                mark(static_cast<int>(v), static_cast<int>(u));
            } else {
                mark(static_cast<int>(u), static_cast<int>(v));
            }
        }
    }
}

void CoverMask::coverDisc(cv::Point p, double radius) {
    if (!(radius >= 0.0)) return;
    const long long first = std::max<long long>(rows_.start, static_cast<long long>(std::ceil(p.y - radius)));
    const long long last = std::min<long long>(rows_.end - 1, static_cast<long long>(std::floor(p.y + radius)));
    for (long long y = first; y <= last; ++y) {
        const double dy = static_cast<double>(y) - p.y;
        // Half the disc's width on this row: radius 2.5 at dy = 2 gives 1.5, so x runs from p.x -
        // 1 to p.x + 1. The max keeps a rounding error from reaching sqrt as a negative number.
        const double half = std::sqrt(std::max(0.0, radius * radius - dy * dy));
        const long long xFirst = std::max<long long>(0, static_cast<long long>(std::ceil(p.x - half)));
        const long long xLast = std::min<long long>(width_ - 1, static_cast<long long>(std::floor(p.x + half)));
        for (long long x = xFirst; x <= xLast; ++x) mark(static_cast<int>(x), static_cast<int>(y));
    }
}

}  // namespace overlay
