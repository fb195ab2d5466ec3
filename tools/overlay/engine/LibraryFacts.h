#pragma once

// What the tool knows of the library's fixed behaviour: the pose check's
// limits, the height the dataset is lifted by, the unit factors. The library
// applies these itself; the tool needs them to explain and to reproduce what
// it sees (why a frame was refused, where the ground is drawn). One place,
// so that a change in the library is one change here.

namespace overlay {

/// Degrees to radians and back, the library's own factors.
constexpr double kDegreesToRadians = 0.017453292519943295;
constexpr double kRadiansToDegrees = 57.29577951308232;

/// The 2D AR engine's pose check: a frame is refused when the camera looks
/// kOffNadirLimitDeg or more away from straight down, or when the smoothed
/// platform roll exceeds kRollLimitDeg while the smoothed gimbal yaw is within
/// kGimbalYawLimitDeg of straight ahead (degrees).
constexpr double kOffNadirLimitDeg = 80.0;
constexpr double kRollLimitDeg = 9.0;
constexpr double kGimbalYawLimitDeg = 6.0;

/// The height (metres) the 2D AR engine lifts the dataset's features by, and
/// the tool's default lift of the marker lists to match it.
constexpr double kDatasetLiftMetres = 80.0;

}  // namespace overlay
