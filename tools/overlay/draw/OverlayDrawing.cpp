#include "overlay/draw/OverlayDrawing.h"
#include "overlay/draw/TargetDrawing.h"

#include "overlay/draw/CoverMask.h"
#include "overlay/draw/DrawingScale.h"
#include "overlay/draw/DrawingBands.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/imgproc.hpp>

namespace overlay {
namespace {

const cv::Scalar kHalo(20, 20, 20);
const cv::Scalar kText(245, 245, 245);
constexpr int kInvalid = INT_MIN;  // the library's pixel for a position it cannot compute

using Metrics = DrawingMetrics;

bool valid(const cv::Point& p) { return p.x != kInvalid && p.y != kInvalid; }

// The segment a-b as drawn at `thickness` into a frame of `size`: clipped in
// 64-bit arithmetic first, as the library's pixels may lie millions of pixels
// outside the frame; false when nothing of it is drawn.
bool clippedSegment(cv::Size size, cv::Point a, cv::Point b, int thickness, cv::Point& p, cv::Point& q) {
    const long long margin = thickness + 2;
    cv::Point2l u(a.x + margin, a.y + margin), v(b.x + margin, b.y + margin);
    if (!cv::clipLine(cv::Size2l(size.width + 2 * margin, size.height + 2 * margin), u, v)) return false;
    p = cv::Point(static_cast<int>(u.x - margin), static_cast<int>(u.y - margin));
    q = cv::Point(static_cast<int>(v.x - margin), static_cast<int>(v.y - margin));
    return true;
}

// Level of detail: a piece of a polyline whose extent (pixels) is at most
// this on both axes is drawn as one dot at its first vertex, and not at all
// where a dot of its line set already lies on that pixel. Vertices are not
// merged: a town's zone rings have consecutive vertices on one pixel, and the
// caps a segment between them draws are part of their pictures.
constexpr int kDotExtent = 1;

// One stroke of a line set: the segment between two of the library's pixels,
// or a dot where both are the same.
struct Stroke {
    cv::Point a;
    cv::Point b;
};

// A line set's strokes, in drawing order, by the bands their pixels reach.
using BandStrokes = std::vector<std::vector<Stroke>>;

// The band of `count` bands over `rows` rows (in units of `unit` rows) that
// holds row y (0 <= y < rows).
std::size_t bandOf(int y, int rows, std::size_t count, int unit) {
    std::size_t band = std::min(count - 1, static_cast<std::size_t>(static_cast<long long>(y) * count / rows));
    while (band > 0 && bandRows(rows, count, band, unit).start > y) --band;
    while (band + 1 < count && bandRows(rows, count, band + 1, unit).start <= y) ++band;
    return band;
}

// Turns a line set into strokes: polylines broken at invalid vertices,
// pieces wholly outside the frame dropped, small pieces made dots by the
// rule above, each stroke filed under every band its
// pixels may reach. `widest` is the widest thickness the set is drawn with.
class StrokeBuilder {
public:
    // `spill`: rows beyond a band whose strokes it takes too.
    StrokeBuilder(cv::Size frame, std::size_t bands, int unit, int spill, int widest)
        : frame_(frame), out_(bands), unit_(unit), margin_(widest + 2), reach_(widest + 2 + spill) {}

    BandStrokes build(const qvar::PixelPolylines& lines) {
        for (const auto& line : lines) {
            std::size_t start = 0;
            while (start < line.size()) {
                while (start < line.size() && !valid(line[start])) ++start;
                std::size_t end = start;
                while (end < line.size() && valid(line[end])) ++end;
                if (end - start >= 2) piece(line, start, end);
                start = end;
            }
        }
        return std::move(out_);
    }

private:
    // The vertices [start, end) of line, all valid.
    void piece(const std::vector<cv::Point>& line, std::size_t start, std::size_t end) {
        int left = line[start].x, right = left, top = line[start].y, bottom = top;
        for (std::size_t i = start + 1; i < end; ++i) {
            left = std::min(left, line[i].x);
            right = std::max(right, line[i].x);
            top = std::min(top, line[i].y);
            bottom = std::max(bottom, line[i].y);
        }
        // Every segment of a piece lies in its extent: one outside the frame
        // (with the clip's margin) has no segment that reaches it.
        const long long m = margin_;
        if (right < -m || bottom < -m || left > frame_.width + m - 1 || top > frame_.height + m - 1) return;
        if (static_cast<long long>(right) - left <= kDotExtent &&
            static_cast<long long>(bottom) - top <= kDotExtent) {
            dot(line[start]);
            return;
        }
        for (std::size_t i = start + 1; i < end; ++i) stroke(line[i - 1], line[i]);
    }

    void dot(const cv::Point& p) {
        if (p.x >= 0 && p.y >= 0 && p.x < frame_.width && p.y < frame_.height) {
            if (dots_.empty()) dots_.assign(static_cast<std::size_t>(frame_.area()), false);
            const std::size_t at = static_cast<std::size_t>(p.y) * frame_.width + p.x;
            if (dots_[at]) return;
            dots_[at] = true;
        }
        stroke(p, p);
    }

    void stroke(const cv::Point& a, const cv::Point& b) {
        const long long m = margin_;
        cv::Point2l p(a.x + m, a.y + m), q(b.x + m, b.y + m);
        if (!cv::clipLine(cv::Size2l(frame_.width + 2 * m, frame_.height + 2 * m), p, q)) return;
        const long long top = std::max<long long>(0, std::min(p.y, q.y) - m - reach_);
        const long long bottom = std::min<long long>(frame_.height - 1, std::max(p.y, q.y) - m + reach_);
        if (top > bottom) return;
        const std::size_t first = bandOf(static_cast<int>(top), frame_.height, out_.size(), unit_);
        const std::size_t last = bandOf(static_cast<int>(bottom), frame_.height, out_.size(), unit_);
        for (std::size_t band = first; band <= last; ++band) out_[band].push_back({a, b});
    }

    cv::Size frame_;
    BandStrokes out_;
    int unit_;    // the bands' unit (rows)
    int margin_;  // the clip's margin (pixels) of the widest pass
    int reach_;   // how far (pixels) beyond its segment a stroke's pixels may lie, and the spill
    std::vector<bool> dots_;  // the frame's pixels that hold a dot of the set
};

// Where strokes pile up (a frame of kBandedSegments and more), a stroke
// whose width (thickness / 2 on either side of its segment) lies wholly
// under the widths of strokes drawn after it is left out: of it only a faint
// anti-aliased fringe could show, among the fringes of the strokes over it.
// A stroke is looked at within one tile of this many rows, and kept when its
// width reaches into another, so that what is left out is the same whatever
// the bands; a frame in bands is cut along the tiles.
constexpr int kHiddenTileRows = 32;

// One pass over a line set's strokes of a band: its colour and thickness.
struct Pass {
    const std::vector<Stroke>* strokes;
    cv::Scalar colour;
    int thickness;
};

std::size_t segmentCount(const FrameOverlay& overlay) {
    std::size_t count = 0;
    for (const qvar::PixelPolylines* set : {&overlay.zonesB, &overlay.zonesA, &overlay.linesB, &overlay.lines}) {
        for (const auto& line : *set) count += line.empty() ? 0 : line.size() - 1;
    }
    return count;
}

bool inFrame(const cv::Mat& image, const cv::Point& p, int margin) {
    return valid(p) && p.x >= -margin && p.y >= -margin && p.x < image.cols + margin && p.y < image.rows + margin;
}

void pointMarker(cv::Mat& image, const cv::Point& p, const cv::Scalar& colour, const Metrics& m) {
    cv::circle(image, p, m.px(8), kText, cv::FILLED, cv::LINE_AA);
    cv::circle(image, p, m.px(6), colour, cv::FILLED, cv::LINE_AA);
}

std::string format(const char* pattern, double a, double b, double c) {
    char text[160];
    std::snprintf(text, sizeof text, pattern, a, b, c);
    return text;
}

// The panel's outer size (pixels) for lines at metrics m.
cv::Size panelSize(const std::vector<TextLine>& lines, const Metrics& m) {
    const PanelLayout layout(m);
    int width = 0;
    for (const auto& line : lines) {
        int baseline = 0;
        width = std::max(width, cv::getTextSize(line.text, PanelLayout::kFont, layout.fontScale, layout.thickness,
                                                &baseline).width);
    }
    return {width + 2 * layout.padding, static_cast<int>(lines.size()) * layout.lineHeight + 2 * layout.padding};
}

// Text lines over a translucent dark panel; returns the panel.
cv::Rect panel(cv::Mat& image, const std::vector<TextLine>& lines, cv::Point corner, bool fromBottom,
               const Metrics& m, std::vector<cv::Point>* baselines = nullptr) {
    const PanelLayout layout(m);
    const cv::Size size = panelSize(lines, m);
    cv::Rect box(corner.x, fromBottom ? corner.y - size.height : corner.y, size.width, size.height);
    box &= cv::Rect(0, 0, image.cols, image.rows);
    if (box.area() > 0) darkenPanel(image(box));
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const cv::Point origin = layout.origin(box.tl(), i);
        if (baselines != nullptr) baselines->push_back(origin);
        cv::putText(image, lines[i].text, origin, PanelLayout::kFont, layout.fontScale, lines[i].colour,
                    layout.thickness, cv::LINE_AA);
    }
    return box;
}

// The smallest scale of the caption's text that stays legible: about 7
// pixels of capital height.
constexpr double kLegibleScale = 0.4;

// Whether the caption (top left) and the legend (bottom left, may be empty)
// lie inside the frame at metrics m, one above the other.
bool captionFits(const cv::Mat& image, const std::vector<TextLine>& caption, const std::vector<TextLine>& legend,
                 const Metrics& m) {
    const cv::Size top = panelSize(caption, m);
    const cv::Size bottom = legend.empty() ? cv::Size(0, 0) : panelSize(legend, m);
    const int margin = m.px(12);
    const int width = margin + std::max(top.width, bottom.width);
    const int height = margin + top.height + (legend.empty() ? 0 : margin + bottom.height) + margin;
    return width <= image.cols && height <= image.rows;
}

// The largest metrics, at most m's and at least the legible scale, at which
// caption and legend fit the frame; none when they do not fit legibly.
std::optional<Metrics> fittingMetrics(const cv::Mat& image, const std::vector<TextLine>& caption,
                                      const std::vector<TextLine>& legend, const Metrics& m) {
    if (captionFits(image, caption, legend, m)) return m;
    constexpr double kStep = 0.9;
    for (double scale = m.scale * kStep; scale >= kLegibleScale; scale *= kStep) {
        if (captionFits(image, caption, legend, Metrics(scale))) return Metrics(scale);
    }
    return std::nullopt;
}

}  // namespace

void drawOverlay(cv::Mat& image, const FrameOverlay& overlay, DrawingBands* bands) {
    const Metrics m(image);
    const bool dense = segmentCount(overlay) >= kBandedSegments;
    if (!dense) bands = nullptr;
    const int unit = dense ? kHiddenTileRows : 1;
    // A band decides on the strokes of the tiles beside it too: a stroke
    // looked at in one tile may show in the next.
    const int spill = dense ? kHiddenTileRows : 0;
    const std::size_t count = bands ? bands->bands(image.rows, unit) : 1;
    const cv::Size frame = image.size();
    const int zone = m.px(2);
    const int line = m.px(3);
    const int halo = line + 2;
    const BandStrokes zonesB = StrokeBuilder(frame, count, unit, spill, zone).build(overlay.zonesB);
    const BandStrokes zonesA = StrokeBuilder(frame, count, unit, spill, zone).build(overlay.zonesA);
    const BandStrokes linesB = StrokeBuilder(frame, count, unit, spill, halo).build(overlay.linesB);
    const BandStrokes lines = StrokeBuilder(frame, count, unit, spill, halo).build(overlay.lines);
    std::vector<std::vector<cv::Point>> points(count);
    const int pointReach = m.px(8) + 2;
    for (const auto& point : overlay.points) {
        if (!inFrame(image, point, m.px(10))) continue;
        const int top = std::max(0, point.y - pointReach);
        const int bottom = std::min(image.rows - 1, point.y + pointReach);
        if (top > bottom) continue;
        for (std::size_t band = bandOf(top, image.rows, count, unit);
             band <= bandOf(bottom, image.rows, count, unit); ++band) {
            points[band].push_back(point);
        }
    }
    const DrawingBands::DrawBand drawBand = [&](cv::Mat& canvas, std::size_t band) {
        const Pass passes[] = {{&zonesB[band], colours::kZoneB, zone},    {&zonesA[band], colours::kZoneA, zone},
                               {&linesB[band], kHalo, halo},              {&linesB[band], colours::kLinesB, line},
                               {&lines[band], kHalo, halo},               {&lines[band], colours::kLines, line}};
        constexpr std::size_t kPasses = sizeof passes / sizeof passes[0];
        std::vector<Stroke> shown[kPasses];
        if (dense) {
            // Back to front: a stroke is looked at once every stroke drawn
            // after it has covered its width.
            thread_local CoverMask covered;
            const cv::Range rows = bandRows(canvas.rows, count, band, unit);
            covered.reset(canvas.cols,
                          cv::Range(std::max(0, rows.start - spill), std::min(canvas.rows, rows.end + spill)));
            for (std::size_t k = kPasses; k-- > 0;) {
                const Pass& pass = passes[k];
                const double width = pass.thickness / 2.0;
                for (auto s = pass.strokes->rbegin(); s != pass.strokes->rend(); ++s) {
                    cv::Point p, q;
                    if (!clippedSegment(canvas.size(), s->a, s->b, pass.thickness, p, q)) continue;
                    const int top = std::max(0, static_cast<int>(std::floor(std::min(p.y, q.y) - width)));
                    const int bottom =
                        std::min(canvas.rows - 1, static_cast<int>(std::ceil(std::max(p.y, q.y) + width)));
                    const bool oneTile = top / kHiddenTileRows == bottom / kHiddenTileRows;
                    if (oneTile && covered.covers(p, q, width)) continue;
                    covered.cover(p, q, width);
                    // Drawn where it reaches the band's own rows.
                    const int reach = pass.thickness + 3;
                    if (std::max(p.y, q.y) + reach >= rows.start && std::min(p.y, q.y) - reach < rows.end) {
                        shown[k].push_back({p, q});
                    }
                }
            }
            for (std::size_t k = 0; k < kPasses; ++k) std::reverse(shown[k].begin(), shown[k].end());
        } else {
            for (std::size_t k = 0; k < kPasses; ++k) {
                for (const Stroke& s : *passes[k].strokes) {
                    cv::Point p, q;
                    if (clippedSegment(canvas.size(), s.a, s.b, passes[k].thickness, p, q)) {
                        shown[k].push_back({p, q});
                    }
                }
            }
        }
        for (std::size_t k = 0; k < kPasses; ++k) {
            for (const Stroke& s : shown[k]) {
                cv::line(canvas, s.a, s.b, passes[k].colour, passes[k].thickness, cv::LINE_AA);
            }
        }
        for (const cv::Point& point : points[band]) pointMarker(canvas, point, colours::kPoints, m);
    };
    if (bands) {
        bands->draw(image, drawBand, unit);
    } else {
        drawBand(image, 0);
    }
    drawTargets(image, overlay.targets);
}

void drawCaption(cv::Mat& image, const Caption& caption, const FrameOverlay& overlay, bool markerMode) {
    const Metrics m(image);
    const TelemetryValues& t = caption.telemetry;
    char heading[96];
    std::snprintf(heading, sizeof heading, "frame %zu/%zu   %s", caption.frameNumber, caption.frameCount,
                  caption.engine);
    std::vector<TextLine> lines = {
        {heading, kText},
        {format("platform  yaw %.2f  pitch %.2f  roll %.2f deg", t[kYawField], t[kPitchField], t[kRollField]), kText},
        {format("gimbal    yaw %.2f  pitch %.2f  roll %.2f deg", t[kGimbalYawField], t[kGimbalPitchField],
                t[kGimbalRollField]),
         kText},
        {"aircraft  " + geographicText({t[kLongitudeField], t[kLatitudeField], t[kAltitudeField]}), kText},
        {"centre    " + geographicText(overlay.centre), kText},
    };
    if (overlay.refused) {
        // The engine's own reason when it gave one.
        lines.push_back({overlay.refusal.empty() ? std::string("refused by the pose check: no overlay")
                                                 : "no overlay, " + overlay.refusal,
                         colours::kRefused});
    }
    if (overlay.refused) {
        cv::rectangle(image, cv::Rect(0, 0, image.cols, image.rows), colours::kRefused, m.px(6));
    }

    std::vector<std::pair<std::string, cv::Scalar>> legend;
    if (markerMode) {
        legend = {{"point markers", colours::kPoints},
                  {"lines A (line strings)", colours::kLines},
                  {"lines B (polygon rings)", colours::kLinesB}};
    } else {
        legend = {{"points", colours::kPoints},
                  {"lines and area outlines", colours::kLines},
                  {"zone A", colours::kZoneA},
                  {"zone B", colours::kZoneB}};
        if (!overlay.targets.empty()) legend.push_back({"targets, snapped position", colours::kTargets});
    }
    std::vector<TextLine> legendLines;
    for (const auto& entry : legend) legendLines.push_back({"     " + entry.first, kText});

    // A frame too small for all of it at the frame's scale gets it smaller;
    // one too small for that legibly gets the frame number alone (and the
    // refusal), without the legend.
    std::optional<Metrics> fitted = fittingMetrics(image, lines, legendLines, m);
    if (!fitted) {
        // The short form: the frame number, the refusal, the colours in a word each.
        char number[64];
        std::snprintf(number, sizeof number, "frame %zu/%zu", caption.frameNumber, caption.frameCount);
        lines = {{number, kText}};
        if (overlay.refused) lines.push_back({"refused", colours::kRefused});
        const Metrics smallest(kLegibleScale);
        legend = markerMode ? decltype(legend){{"points", colours::kPoints},
                                               {"lines A", colours::kLines},
                                               {"lines B", colours::kLinesB}}
                            : decltype(legend){{"points", colours::kPoints},
                                               {"lines", colours::kLines},
                                               {"zone A", colours::kZoneA},
                                               {"zone B", colours::kZoneB}};
        legendLines.clear();
        for (const auto& entry : legend) legendLines.push_back({"     " + entry.first, kText});
        fitted = fittingMetrics(image, lines, legendLines, smallest);
        if (!fitted) {
            legend.clear();
            legendLines.clear();
            fitted = fittingMetrics(image, lines, legendLines, smallest);
        }
        if (!fitted) return;
    }
    const Metrics& c = *fitted;
    panel(image, lines, cv::Point(c.px(12), c.px(12)), false, c);
    if (legend.empty()) return;
    std::vector<cv::Point> baselines;
    panel(image, legendLines, cv::Point(c.px(12), image.rows - c.px(12)), true, c, &baselines);
    for (std::size_t i = 0; i < legend.size(); ++i) {
        const cv::Point swatch(baselines[i].x + c.px(4), baselines[i].y - c.px(7));
        cv::line(image, swatch, swatch + cv::Point(c.px(30), 0), legend[i].second, c.px(4), cv::LINE_AA);
    }
}

}  // namespace overlay
