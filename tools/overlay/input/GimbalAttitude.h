#pragma once

// The camera's attitude as the library composes it: the platform's rotation
// relative to north/east/down, then the gimbal's rotation relative to the
// platform, each the yaw, pitch and roll of Rz(yaw) * Ry(pitch) * Rx(roll)
// (the camera's orientation in the local frame is platform * gimbal * mount).
// Sources that give the gimbal's orientation relative to north and level
// need the gimbal's angles relative to the platform for the record.

#include <array>

namespace overlay {

/// Yaw, pitch and roll in degrees.
struct Attitude {
    double yaw;
    double pitch;
    double roll;
};

/// A rotation matrix, rows of columns: element [row][column].
using Rotation = std::array<std::array<double, 3>, 3>;

/// Rz(yaw) * Ry(pitch) * Rx(roll), angles in degrees; the rotation turns
/// body coordinates (x forward, y right, z down) into the parent frame's.
Rotation rotationFromAttitude(const Attitude& attitude);

/// The yaw, pitch and roll (degrees) of a rotation: yaw and roll in
/// (-180, 180], pitch in [-90, 90]. At a pitch of +-90 degrees yaw and roll
/// turn about the same axis; the roll is then 0 and the yaw carries both.
Attitude attitudeFromRotation(const Rotation& rotation);

/// a * b.
Rotation multiply(const Rotation& a, const Rotation& b);

/// The gimbal's attitude relative to the platform (degrees) such that
/// platform * gimbal is the absolute orientation; both arguments relative to
/// north/east/down, in degrees.
Attitude gimbalRelativeToPlatform(const Attitude& platform, const Attitude& absoluteGimbal);

/// An angle in degrees brought into (-180, 180].
double wrapDegrees(double degrees);

}  // namespace overlay
