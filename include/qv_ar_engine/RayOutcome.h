#pragma once

// How a line of sight through one pixel ended: a value that the elevation
// model, the footprint and the engines share. GroundFootprint.h includes it.

namespace qvar {

/// How the ray through one pixel ended.
enum class RayOutcome : int {
    kGround = 0,         ///< met the ground (plane or elevation model)
    kNeverDescends = 1,  ///< points at or above the horizon, or never comes down to the ground's heights
    kLeavesModel = 2,    ///< left the elevation model before meeting it
    kNoData = 3,         ///< crossed a cell of the elevation model that has no height
    kCameraBelowGround = 4,  ///< the camera is below the ground: no ray of the frame meets it
};

}  // namespace qvar
