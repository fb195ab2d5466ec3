#pragma once

// The part of the ground a frame can show, as boxes of longitude and
// latitude to look up in the dataset's box indexes.

#include <vector>

#include "spatial/BoxIndex.h"
#include "spatial/ProjectionKernel.h"

namespace qvar {

/// The lowest and highest stored height (metres) of the vertices a search
/// looks for. low above high: no vertex.
struct HeightBand {
    double low;
    double high;
};

/// Where the features that can show in a frame lie: every box is in the
/// dataset's coordinates (x longitude, y latitude clamped to [-90, 90],
/// degrees), as the extents of spatial::BoxIndex are.
struct GroundQuery {
    /// The frame's ground could not be bounded (the view reaches the
    /// horizon, or the pose has broken down): every feature can show.
    bool everything = false;
    /// Otherwise: a feature can show only if its extent meets one of these.
    std::vector<spatial::Box> boxes;
};

/// Bounds the ground a frame of width x height pixels can show, for
/// vertices whose heights lie in `band`.
///
/// The projection moves a vertex along its line of sight and keeps only its
/// direction from the camera: its pixel lies in the frame exactly when that
/// direction lies in the frame's pyramid of view, or in its mirror image
/// behind the camera (a vertex behind the camera lands mirrored through the
/// image centre). So does a near-plane crossing, whose direction lies between
/// those of its segment's two vertices. The pyramid, widened by a margin of
/// pixels, is cut by the horizontal slab of the band's heights in the local
/// frame, and the cut's extent is turned into longitude and latitude, once
/// for every whole turn of longitude the dataset's extent `extent` spans.
/// Thin boxes along the meridians half a turn from the camera are added:
/// a segment across one of them is taken the long way round, through the
/// camera's side of the globe.
GroundQuery groundQuery(const spatial::GroundProjection& frame, const spatial::PixelMapping& mapping,
                        int width, int height, const HeightBand& band, const spatial::Box& extent);

/// Each box of `query` widened by `margin` (degrees) on every side, its
/// latitude clamped again to [-90, 90].
GroundQuery widened(const GroundQuery& query, double margin);

}  // namespace qvar
