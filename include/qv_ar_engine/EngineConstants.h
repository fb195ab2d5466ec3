#pragma once

// The fixed numbers of the engines that a host may need to know: the 2D AR
// engine's pose check, the heights at which the dataset and the reference
// ground plane lie, and the factors between degrees and radians. The engines
// use these very values; no operation changes them.

namespace qvar {

/// The 2D AR engine gives a frame an overlay only when the camera's
/// off-nadir angle (the angle between its optical axis and straight down) is
/// below kOffNadirLimitDegrees and the platform is not banked: a frame counts
/// as banked when the platform's roll exceeds kRollLimitDegrees while the
/// gimbal's yaw lies within kGimbalYawLimitDegrees of straight ahead. Each
/// comparison is strict, on the absolute values of the frame's smoothed
/// telemetry (degrees), and a comparison with a not-a-number angle is false:
/// a roll of exactly 9 or a gimbal yaw of exactly 6 degrees is not banked, an
/// off-nadir angle of exactly 80 degrees is refused.
inline constexpr double kRollLimitDegrees = 9.0;
inline constexpr double kGimbalYawLimitDegrees = 6.0;
inline constexpr double kOffNadirLimitDegrees = 80.0;

/// Metres added to every height of the 2D AR engine's vector dataset when no
/// elevation model is named (a vertex without z lies at this height).
inline constexpr double kDatasetHeightOffsetMetres = 80.0;

/// Height (metres) of the reference ground plane above the telemetry's
/// ground height: where pixels meet the ground when no elevation model is
/// named (target location, the marker engine's locatePixel, footprints).
inline constexpr double kGroundPlaneHeightMetres = 50.0;

/// Degrees to radians and radians to degrees: the library multiplies by these
/// (and never divides by the other).
inline constexpr double kDegreesToRadians = 0.017453292519943295;
inline constexpr double kRadiansToDegrees = 57.29577951308232;

}  // namespace qvar
