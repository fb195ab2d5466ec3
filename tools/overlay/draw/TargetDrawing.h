#pragma once

// Drawing the frame's targets: each box, its snapped position and its label
// panel (the detection's id and confidence or the box's ground position, the
// zone it touches, whether geometry was snapped onto it).

#include <cstddef>
#include <vector>

#include <opencv2/core.hpp>

#include "overlay/engine/OverlaySource.h"

namespace overlay {

/// Draws the targets over the image in their order, each box with its label
/// panel below it. The panels' text is rendered once per text and size and
/// kept (a bounded number of texts per thread); the panels look as text drawn
/// straight onto the darkened panel does, within a level or two of the
/// anti-aliased edges.
void drawTargets(cv::Mat& image, const std::vector<TargetMark>& targets);

/// Darkens the pixels of `region` (8-bit) as the panels do: the same values
/// as `region.convertTo(region, -1, 0.4, 0.0)`, through a table.
void darkenPanel(cv::Mat region);

/// Texts whose rendering the calling thread keeps.
std::size_t cachedTargetLabels();

}  // namespace overlay
