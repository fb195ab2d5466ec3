#include "overlay/draw/TargetDrawing.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <utility>

#include <opencv2/imgproc.hpp>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "overlay/draw/OverlayDrawing.h"
#include "overlay/draw/DrawingScale.h"

namespace overlay {
namespace {

constexpr int kFont = PanelLayout::kFont;
// Texts kept per thread; past it the cache starts afresh (a long run with
// many detections keeps the texts of its recent frames).
constexpr std::size_t kCachedTexts = 512;

using Metrics = DrawingMetrics;

// One text rendered at one size: its anti-aliased coverage (0 to 255) and
// where the text's origin lies in it.
struct RenderedText {
    cv::Mat coverage;  // 8-bit, one channel
    cv::Point origin;
    int width = 0;     // the advance width getTextSize gives
};

// The rendered texts of the calling thread at one font size.
class TextCache {
public:
    const RenderedText& get(const std::string& text, double fontScale, int thickness) {
        if (fontScale != fontScale_ || thickness != thickness_ || texts_.size() >= kCachedTexts) {
            texts_.clear();
            fontScale_ = fontScale;
            thickness_ = thickness;
        }
        auto found = texts_.find(text);
        if (found != texts_.end()) return found->second;
        int baseline = 0;
        const cv::Size size = cv::getTextSize(text, kFont, fontScale, thickness, &baseline);
        // Room for the strokes' width and their anti-aliased edge on every side.
        const int margin = thickness + 3;
        RenderedText rendered;
        rendered.width = size.width;
        rendered.origin = cv::Point(margin, margin + size.height);
        rendered.coverage = cv::Mat::zeros(size.height + baseline + thickness + 2 * margin, size.width + 2 * margin,
                                           CV_8UC1);
        cv::putText(rendered.coverage, text, rendered.origin, kFont, fontScale, cv::Scalar(255), thickness,
                    cv::LINE_AA);
        return texts_.emplace(text, std::move(rendered)).first->second;
    }

    std::size_t size() const { return texts_.size(); }

private:
    double fontScale_ = 0.0;
    int thickness_ = 0;
    std::unordered_map<std::string, RenderedText> texts_;
};

TextCache& textCache() {
    thread_local TextCache cache;
    return cache;
}

// The text's coverage laid over the image in `colour` with its origin at
// `origin`, clipped to the image: each covered pixel moves towards the
// colour by its coverage, as an anti-aliased stroke moves it.
void blend(cv::Mat& image, const RenderedText& text, cv::Point origin, const cv::Scalar& colour) {
    const cv::Point corner = origin - text.origin;
    const cv::Rect placed(corner, text.coverage.size());
    const cv::Rect shown = placed & cv::Rect(0, 0, image.cols, image.rows);
    if (shown.area() <= 0) return;
    const int c[3] = {static_cast<int>(colour[0]), static_cast<int>(colour[1]), static_cast<int>(colour[2])};
    for (int y = shown.y; y < shown.y + shown.height; ++y) {
        const std::uint8_t* a = text.coverage.ptr<std::uint8_t>(y - corner.y) + (shown.x - corner.x);
        std::uint8_t* p = image.ptr<std::uint8_t>(y) + 3 * shown.x;
        for (int x = 0; x < shown.width; ++x, p += 3) {
            const int alpha = a[x];
            if (alpha == 0) continue;
            for (int k = 0; k < 3; ++k) p[k] = static_cast<std::uint8_t>(p[k] + (((c[k] - p[k]) * alpha + 127) >> 8));
        }
    }
}

// The darkening table: convertTo's own values for every byte.
const std::array<std::uint8_t, 256>& darkening() {
    static const std::array<std::uint8_t, 256> table = [] {
        cv::Mat values(1, 256, CV_8UC1);
        for (int v = 0; v < 256; ++v) values.at<std::uint8_t>(0, v) = static_cast<std::uint8_t>(v);
        values.convertTo(values, -1, 1.0 - PanelLayout::kOpacity, 0.0);
        std::array<std::uint8_t, 256> t{};
        std::memcpy(t.data(), values.data, t.size());
        return t;
    }();
    return table;
}

// (205 v + 256) / 512 rounded down, in 16 bits: 0.4 v rounded, for every byte.
constexpr int kDarkeningFactor = 205;
constexpr int kDarkeningHalf = 256;
constexpr int kDarkeningShift = 9;
inline std::uint8_t darkenedByFormula(std::uint8_t v) {
    return static_cast<std::uint8_t>(
        static_cast<std::uint16_t>(static_cast<std::uint16_t>(v * kDarkeningFactor) + kDarkeningHalf) >>
        kDarkeningShift);
}

// The label's lines over a translucent dark panel with its top left corner
// at `corner`, as the caption's panels are laid out.
void labelPanel(cv::Mat& image, const std::vector<TextLine>& lines, cv::Point corner, const Metrics& m) {
    const PanelLayout layout(m);
    TextCache& cache = textCache();
    std::vector<const RenderedText*> rendered;
    rendered.reserve(lines.size());
    int width = 0;
    for (const TextLine& line : lines) {
        rendered.push_back(&cache.get(line.text, layout.fontScale, layout.thickness));
        width = std::max(width, rendered.back()->width);
    }
    cv::Rect box(corner.x, corner.y, width + 2 * layout.padding,
                 static_cast<int>(lines.size()) * layout.lineHeight + 2 * layout.padding);
    box &= cv::Rect(0, 0, image.cols, image.rows);
    if (box.area() > 0) darkenPanel(image(box));
    for (std::size_t i = 0; i < lines.size(); ++i) {
        blend(image, *rendered[i], layout.origin(box.tl(), i), lines[i].colour);
    }
}

}  // namespace

void darkenPanel(cv::Mat region) {
    const std::array<std::uint8_t, 256>& table = darkening();
    const std::size_t bytes = static_cast<std::size_t>(region.cols) * region.elemSize();
    // 0.4 v rounded is (205 v + 256) / 512 rounded down for every byte;
    // used, 16 bytes at a time, where it gives the table's values.
    static const bool byFormula = [&table] {
        for (int v = 0; v < 256; ++v) {
            if (darkenedByFormula(static_cast<std::uint8_t>(v)) != table[static_cast<std::size_t>(v)]) return false;
        }
        return true;
    }();
    for (int y = 0; y < region.rows; ++y) {
        std::uint8_t* p = region.ptr<std::uint8_t>(y);
        if (!byFormula) {
            for (std::size_t x = 0; x < bytes; ++x) p[x] = table[p[x]];
            continue;
        }
        std::size_t x = 0;
#if defined(__SSE2__)
        const __m128i zero = _mm_setzero_si128();
        const __m128i factor = _mm_set1_epi16(kDarkeningFactor);
        const __m128i half = _mm_set1_epi16(kDarkeningHalf);
        for (; x + 16 <= bytes; x += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + x));
            const __m128i low = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(v, zero), factor), half),
                                               kDarkeningShift);
            const __m128i high = _mm_srli_epi16(
                _mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(v, zero), factor), half), kDarkeningShift);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(p + x), _mm_packus_epi16(low, high));
        }
#endif
        for (; x < bytes; ++x) p[x] = darkenedByFormula(p[x]);
    }
}

std::size_t cachedTargetLabels() { return textCache().size(); }

void drawTargets(cv::Mat& image, const std::vector<TargetMark>& targets) {
    const Metrics m(image);
    std::vector<TextLine> label;
    for (const TargetMark& target : targets) {
        cv::rectangle(image, target.box, colours::kTargets, m.px(2), cv::LINE_AA);
        if (target.snapped) cv::circle(image, target.snapPoint, m.px(9), colours::kTargets, m.px(3), cv::LINE_AA);
        label.clear();
        if (target.id) {
            std::string name = "id " + std::to_string(*target.id);
            if (target.confidence) name += ", " + std::to_string(*target.confidence) + " %";
            label.push_back({name, colours::kTargets});
        }
        // A detection from the video is named by its id; its ground point
        // is in the results file. Typed boxes have no other name.
        if (!target.id) label.push_back({geographicText(target.position), colours::kTargets});
        if (target.zone == 1) label.push_back({"touches zone A", colours::kZoneA});
        if (target.zone == 2) label.push_back({"touches zone B", colours::kZoneB});
        if (target.snapped) label.push_back({"snapped", colours::kTargets});
        labelPanel(image, label, cv::Point(target.box.x, target.box.y + target.box.height + m.px(4)), m);
    }
}

}  // namespace overlay
