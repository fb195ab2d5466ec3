#include "ar/TargetSnapping.h"

#include <algorithm>
#include <string_view>
#include <locale>
#include <cstdio>
#include <array>
#include <cmath>
#include <cstdint>
#include <iomanip>
#include <iostream>
#include <limits>
#include <sstream>
#include <string>

#include "records/MathConstants.h"
#include "spatial/ImageCalibration.h"
#include "toolkit/Util/DiagnosticLine.h"

namespace qvar {
namespace {

/// The radius of the distance function's sphere and twice it (metres).
constexpr double kSphereRadius = 6378137.0;
constexpr double kSphereDiameter = 12756274.0;
/// Latitudes and longitudes closer than this count as the same position.
constexpr double kSamePositionDegrees = 1e-12;
/// Stands for "no candidate yet".
constexpr double kNoCandidate = std::numeric_limits<double>::max();

// A pixel is near the frame when -10 < x < width + 20 and -10 < y < height + 20.
constexpr int64_t kMarginBefore = -10;
constexpr int64_t kMarginAfter = 20;
// The vertices searched on a line: from kWindowBefore before its first vertex
// near the frame up to, not including, kWindowAfter after it.
constexpr int kWindowBefore = 3;
constexpr int kWindowAfter = 4;

/// Digits after the decimal point of the ground point line.
constexpr int kGroundPointDecimals = 16;

bool nearFrame(const cv::Point& pixel, int frameWidth, int frameHeight) {
    const int64_t x = pixel.x;
    const int64_t y = pixel.y;
    return kMarginBefore < x && x < static_cast<int64_t>(frameWidth) + kMarginAfter &&
           kMarginBefore < y && y < static_cast<int64_t>(frameHeight) + kMarginAfter;
}

double pixelDistance(const cv::Point& a, const cv::Point& b) {
    const double dx = static_cast<double>(a.x) - static_cast<double>(b.x);
    const double dy = static_cast<double>(a.y) - static_cast<double>(b.y);
    return std::sqrt(dx * dx + dy * dy);
}

// The integer part of value, truncated toward zero; -2147483648 when it is
// not a number or does not fit a 32-bit pixel coordinate.
int truncatedPixel(double value) {
    const double t = std::trunc(value);
    if (!(t >= static_cast<double>(std::numeric_limits<int>::min()) &&
          t <= static_cast<double>(std::numeric_limits<int>::max()))) {
        return std::numeric_limits<int>::min();
    }
    return static_cast<int>(t);
}

// Whether a stream of `format` writes numbers as printf's "%.16f" does and
// pads with spaces on the left: fixed notation with 16 decimals, every other
// flag, the fill and the locale as a new stream has them.
bool plainFixedFormat(const std::ios& format) {
    return format.flags() == (std::ios_base::fixed | std::ios_base::dec | std::ios_base::skipws) &&
           format.precision() == kGroundPointDecimals && format.fill() == ' ' &&
           format.getloc() == std::locale::classic();
}

// The stream's format for the ground point line while a host's sink is
// installed: a new stream's, in fixed notation with 16 decimals.
const std::ios& sinkFormat() {
    thread_local const std::ostringstream format = [] {
        std::ostringstream stream;
        stream << std::fixed << std::setprecision(kGroundPointDecimals);
        return stream;
    }();
    return format;
}

// Writes an empty line, then "gp:" followed by the ground point in Eigen's
// matrix layout (one coordinate per line, right-aligned to a common width),
// in fixed notation with 16 decimals. Without a host's sink the lines go to
// standard output, which is switched to that notation for good; a host's
// sink gets the same lines and standard output stays as the host set it.
void writeGroundPoint(const spatial::Points3& ground) {
    toolkit::writeDiagnosticLine("");
    const std::ios* format = &sinkFormat();
    if (!toolkit::diagnosticSinkInstalled()) {
        std::cout << std::fixed << std::setprecision(kGroundPointDecimals);
        format = &std::cout;
    }
    const std::string text = groundPointText(ground, *format);
    // The text's lines, as getline splits them.
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t end = text.find('\n', begin);
        if (end == std::string::npos) {
            end = text.size();
        }
        toolkit::writeDiagnosticLine(std::string_view(text).substr(begin, end - begin));
        begin = end + 1;
    }
}

}  // namespace

std::string groundPointText(const spatial::Points3& ground, const std::ios& format) {
    if (ground.rows() == 3 && ground.cols() == 1 && plainFixedFormat(format)) {
        // What Eigen writes, without its streams: each coefficient as the
        // stream formats it, right-aligned to the widest.
        std::array<std::string, 3> coefficients;
        std::size_t width = 0;
        for (int i = 0; i < 3; ++i) {
            char digits[400];
            const int length = std::snprintf(digits, sizeof digits, "%.*f", kGroundPointDecimals, ground(i, 0));
            if (length < 0 || static_cast<std::size_t>(length) >= sizeof digits) {
                coefficients[0].clear();
                width = 0;
                break;
            }
            coefficients[static_cast<std::size_t>(i)].assign(digits, static_cast<std::size_t>(length));
            width = std::max(width, static_cast<std::size_t>(length));
        }
        if (width != 0) {
            std::string text = "gp:";
            text.reserve(3 + 3 * (width + 1));
            for (std::size_t i = 0; i < coefficients.size(); ++i) {
                if (i != 0) {
                    text.push_back('\n');
                }
                text.append(width - coefficients[i].size(), ' ');
                text.append(coefficients[i]);
            }
            return text;
        }
    }
    std::ostringstream text;
    text.copyfmt(format);
    text << "gp:" << ground;
    return text.str();
}

namespace {

// Moves the nearest vertex of line `lineIndex` near the target's ground point
// and with it the nearest point feature; see snapTargets.
void snapLine(const SnapFrame& frame, std::size_t lineIndex, const cv::Rect& box,
              const Eigen::Vector2d& ground, const cv::Point& target,
              std::vector<std::size_t>& snappedPoints) {
    if (lineIndex >= frame.lines.size()) {
        return;
    }
    std::vector<cv::Point>& polyline = frame.linePixels[lineIndex];
    const std::vector<Vertex3>& vertices = frame.lines[lineIndex];
    static const std::vector<spatial::VertexSource> kNoSources;
    const std::vector<spatial::VertexSource>& sources =
        lineIndex < frame.lineSources.size() ? frame.lineSources[lineIndex] : kNoSources;

    const int n = static_cast<int>(polyline.size());
    int first = 0;
    for (int k = 0; k < n; ++k) {
        if (nearFrame(polyline[k], frame.frameWidth, frame.frameHeight)) {
            first = k;
            break;
        }
    }
    const int lo = std::max(first - kWindowBefore, 0);
    const int hi = first == 0 ? n : std::min(first + kWindowAfter, n);

    double best = kNoCandidate;
    int bestIndex = 0;
    for (int k = lo; k < hi; ++k) {
        if (static_cast<std::size_t>(k) >= sources.size()) {
            continue;
        }
        const spatial::VertexSource& source = sources[k];
        if (!source.isVertex || source.index < 0 ||
            static_cast<std::size_t>(source.index) >= vertices.size()) {
            continue;
        }
        const Vertex3& vertex = vertices[source.index];
        if (std::isnan(vertex.x) || std::isnan(vertex.y) || std::isnan(vertex.z)) {
            continue;
        }
        const double d = greatCircleDistance(ground, Eigen::Vector2d(vertex.y, vertex.x));
        if (d <= best) {
            best = d;
            bestIndex = k;
        }
    }
    if (best == kNoCandidate || best >= kSnapVertexDistance) {
        return;
    }
    polyline[bestIndex] = target;

    double bestPoint = kNoCandidate;
    std::size_t p = 0;
    for (std::size_t k = 0; k < frame.pointPixels.size(); ++k) {
        const cv::Point& pixel = frame.pointPixels[k];
        if (!nearFrame(pixel, frame.frameWidth, frame.frameHeight)) {
            continue;
        }
        const double dy = static_cast<double>(pixel.y) - static_cast<double>(box.y);
        const double dx = (static_cast<double>(pixel.x) - static_cast<double>(box.x)) - box.width * 0.5;
        const double e = std::sqrt(dy * dy + dx * dx);
        if (e <= bestPoint) {
            bestPoint = e;
            p = k;
        }
    }

    // p is recorded even when no point qualified (then it is 0), so with no
    // point features at all there is nothing to pull the vertex onto.
    const bool alreadySnapped =
        std::find(snappedPoints.begin(), snappedPoints.end(), p) != snappedPoints.end();
    if (alreadySnapped && p < frame.pointPixels.size()) {
        const cv::Point point = frame.pointPixels[p];
        if (pixelDistance(point, polyline[bestIndex]) > kSnappedPointSeparation) {
            polyline[bestIndex] = point;
        }
        return;
    }
    if (!alreadySnapped && bestPoint != kNoCandidate && bestPoint < kSnapPointDistance) {
        frame.pointPixels[p] = target;
    }
    if (!alreadySnapped) {
        snappedPoints.push_back(p);
    }
}

// The lines searched for a target are those whose search extent meets the
// region around the target's ground point where a vertex can lie closer than
// kSnapVertexDistance; the region is made this many times as large as the
// bounds below, so that no rounding can leave a line out.
constexpr double kSearchMargin = 2.0;
// Beyond this many whole turns of longitude between the lines' extent and the
// target, the search does not narrow the longitudes.
constexpr double kMostTurnsSearched = 4.0;

// The lines (positions in frame.linePixels, in increasing order) that may hold
// a vertex within kSnapVertexDistance of ground = (latitude, longitude), in
// degrees; every line when the frame has no usable index.
//
// greatCircleDistance(g, v) = 2 R asin(sqrt(h)) with h at least
// sin^2(dLatitude / 2) and at least cos(latitude g) cos(latitude v)
// sin^2(dLongitude / 2), the latitudes clamped to [-90, 90] and the longitude
// difference taken modulo whole turns. Below kSnapVertexDistance = d, h stays
// below sin^2(d / 2R), so |dLatitude| < d / R and, where the cosines are not
// too small, |sin(dLongitude / 2)| < sin(d / 2R) / sqrt(cos cos).
void nearbyLines(const SnapFrame& frame, const Eigen::Vector2d& ground, std::vector<std::size_t>& found) {
    found.clear();
    const spatial::BoxIndex* index = frame.lineIndex;
    const double longitude = ground[1];
    if (index == nullptr || index->size() != frame.lines.size() || !std::isfinite(longitude) ||
        std::isnan(ground[0])) {
        for (std::size_t line = 0; line < frame.linePixels.size(); ++line) {
            found.push_back(line);
        }
        return;
    }
    const spatial::Box extent = index->extent();
    if (extent.isEmpty()) {
        return;
    }
    constexpr double kDegrees = 180.0 / kPi;
    const double latitude = std::clamp(ground[0], -90.0, 90.0);
    const double reach = kSnapVertexDistance / kSphereRadius;  // radians
    const double latitudeReach = kSearchMargin * reach * kDegrees;
    const double south = latitude - latitudeReach;
    const double north = latitude + latitudeReach;
    const double farthest = std::min(90.0, std::max(std::fabs(south), std::fabs(north)));
    const double cosines = std::cos(latitude / kDegrees) * std::cos(farthest / kDegrees);
    const double halfChord = std::sin(reach / 2.0);
    constexpr double kInfinity = std::numeric_limits<double>::infinity();
    if (!(cosines > 0.0) || halfChord / std::sqrt(cosines) >= 0.5) {
        index->query(spatial::Box{-kInfinity, south, kInfinity, north}, found);
        return;
    }
    const double longitudeReach = kSearchMargin * 2.0 * std::asin(halfChord / std::sqrt(cosines)) * kDegrees;
    const double firstTurn = std::ceil((extent.minX - longitude - longitudeReach) / 360.0);
    const double lastTurn = std::floor((extent.maxX - longitude + longitudeReach) / 360.0);
    if (!(lastTurn - firstTurn <= kMostTurnsSearched)) {
        index->query(spatial::Box{-kInfinity, south, kInfinity, north}, found);
        return;
    }
    std::vector<std::size_t> turn;
    for (double t = firstTurn; t <= lastTurn; t += 1.0) {
        const double centre = longitude + 360.0 * t;
        index->query(spatial::Box{centre - longitudeReach, south, centre + longitudeReach, north}, turn);
        found.insert(found.end(), turn.begin(), turn.end());
    }
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
}

}  // namespace

double greatCircleDistance(const Eigen::Vector2d& a, const Eigen::Vector2d& b) {
    const double latitudeA = std::clamp(a[0], -90.0, 90.0);
    const double latitudeB = std::clamp(b[0], -90.0, 90.0);
    const double longitudeA = std::fmod(std::fmod(a[1] + 180.0, 360.0) + 360.0, 360.0);
    const double longitudeB = std::fmod(std::fmod(b[1] + 180.0, 360.0) + 360.0, 360.0);
    if (std::fabs(latitudeA - latitudeB) < kSamePositionDegrees &&
        std::fabs((longitudeA - 180.0) - (longitudeB - 180.0)) < kSamePositionDegrees) {
        return 0.0;
    }
    const double phiA = latitudeA * kPi / 180.0;
    const double phiB = latitudeB * kPi / 180.0;
    const double deltaLambda = (longitudeB - 180.0) * kPi / 180.0 - (longitudeA - 180.0) * kPi / 180.0;
    const double sinHalfLambda = std::sin(deltaLambda / 2.0);
    const double sinHalfPhi = std::sin((phiB - phiA) / 2.0);
    const double h = std::cos(phiB) * std::cos(phiA) * (sinHalfLambda * sinHalfLambda) +
                     sinHalfPhi * sinHalfPhi;
    return std::atan2(std::sqrt(h), std::sqrt(1.0 - h)) * kSphereDiameter;
}

bool snapTargets(const SnapFrame& frame) {
    std::vector<std::size_t> snappedPoints;
    std::vector<std::size_t> candidates;
    spatial::Points3 ray(3, 1);
    for (const cv::Rect& box : frame.targets) {
        const double cx = box.x + box.width * 0.5;
        const double cy = box.y + box.height * 0.5;
        ray.col(0) = spatial::pixelToCameraRay(frame.calibration, frame.camera.focalLength(), cx, cy);
        const spatial::Points3 ground = frame.camera.imageToGround(ray);
        writeGroundPoint(ground);

        if (frame.linePixels.empty() || ground.col(0).hasNaN()) {
            continue;
        }
        const cv::Point target(truncatedPixel(box.x + box.width * 0.5), box.y);
        const Eigen::Vector2d groundPosition(ground(0, 0), ground(1, 0));
        // A line without a vertex near the target is left as it is: only
        // those near it are searched, in line order.
        nearbyLines(frame, groundPosition, candidates);
        for (const std::size_t line : candidates) {
            if (line < frame.linePixels.size()) {
                snapLine(frame, line, box, groundPosition, target, snappedPoints);
            }
        }
    }
    return true;
}

}  // namespace qvar
