#pragma once

// The pixels of a band of rows that strokes drawn later lie under.

#include <vector>

#include <opencv2/core.hpp>

namespace overlay {

/// Marks which pixels of a band of a frame's rows lie under strokes drawn
/// later, so that a stroke wholly under them can be left out. Built back to
/// front: first asked whether a stroke lies under what is marked (covers),
/// then, when it is drawn, told where it lies (cover). covers looks at every
/// pixel within the reach and a little more, cover marks only pixels within
/// the width, so that a stroke is left out only where the strokes over it
/// reach at least as far.
///
/// Thread-safety: one thread uses a mask.
class CoverMask {
public:
    /// Empties the mask over the rows `rows` of a frame `width` pixels wide.
    void reset(int width, cv::Range rows);

    /// Whether every pixel of the band within `reach` (pixels) of the
    /// segment p-q (a point where p == q) is marked; true when none of them
    /// lies in the band.
    bool covers(cv::Point p, cv::Point q, double reach) const;

    /// Marks pixels within `core` (pixels) of the segment p-q: those whose
    /// distance from it along the axis across it is at most core.
    void cover(cv::Point p, cv::Point q, double core);

    /// Marks pixels within `radius` (pixels) of p.
    void coverDisc(cv::Point p, double radius);

private:
    bool marked(int x, int y) const { return covered_[static_cast<std::size_t>(y - rows_.start) * width_ + x] != 0; }
    void mark(int x, int y) { covered_[static_cast<std::size_t>(y - rows_.start) * width_ + x] = 1; }

    int width_ = 0;
    cv::Range rows_{0, 0};
    std::vector<unsigned char> covered_;  // row by row over the band: 1 where painted over
};

}  // namespace overlay
