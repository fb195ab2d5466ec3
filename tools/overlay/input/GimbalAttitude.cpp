/*
 * Converts between attitude angles and rotation matrices in order to express an absolute gimbal
 * orientation relative to the platform carrying it. Both attitudes become matrices, the platform's
 * is undone by its transpose, and the angles are read back from the product. Subtracting the
 * angles directly would go wrong once the platform is pitched or rolled.
 */
#include "overlay/input/GimbalAttitude.h"

#include <algorithm>
#include <cmath>

#include "qv_ar_engine/EngineConstants.h"

namespace overlay {
namespace {

// Below this cosine of the pitch the rotation is taken as looking straight
// up or down, where yaw and roll can no longer be told apart.
constexpr double kGimbalLockCosine = 1e-9;

// For a rotation matrix the transpose is also the inverse.
Rotation transpose(const Rotation& rotation) {
    Rotation result{};
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 3; ++column) result[row][column] = rotation[column][row];
    }
    return result;
}

}  // namespace

double wrapDegrees(double degrees) {
    // std::fmod keeps the sign of its argument, so the rest lies within (-360, 360) and one
    // correction is enough: 270 becomes -90, -180 becomes 180, and 540 gives 180.
    double wrapped = std::fmod(degrees, 360.0);
    if (wrapped > 180.0) wrapped -= 360.0;
    if (wrapped <= -180.0) wrapped += 360.0;
    return wrapped;
}

Rotation multiply(const Rotation& a, const Rotation& b) {
    Rotation result{};
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 3; ++column) {
            double sum = 0.0;
            for (int k = 0; k < 3; ++k) sum += a[row][k] * b[k][column];
            result[row][column] = sum;
        }
    }
    return result;
}

Rotation rotationFromAttitude(const Attitude& attitude) {
    const double cy = std::cos(attitude.yaw * qvar::kDegreesToRadians), sy = std::sin(attitude.yaw * qvar::kDegreesToRadians);
    const double cp = std::cos(attitude.pitch * qvar::kDegreesToRadians),
                 sp = std::sin(attitude.pitch * qvar::kDegreesToRadians);
    const double cr = std::cos(attitude.roll * qvar::kDegreesToRadians), sr = std::sin(attitude.roll * qvar::kDegreesToRadians);
    const Rotation yaw = {{{cy, -sy, 0.0}, {sy, cy, 0.0}, {0.0, 0.0, 1.0}}};
    const Rotation pitch = {{{cp, 0.0, sp}, {0.0, 1.0, 0.0}, {-sp, 0.0, cp}}};
    const Rotation roll = {{{1.0, 0.0, 0.0}, {0.0, cr, -sr}, {0.0, sr, cr}}};
    return multiply(multiply(yaw, pitch), roll);
}

Attitude attitudeFromRotation(const Rotation& r) {
    // This element is -sin(pitch). Rounding can carry it slightly past 1, where asin would return
    // NaN.
    const double sinPitch = std::clamp(-r[2][0], -1.0, 1.0);
    const double pitch = std::asin(sinPitch);
    // The two elements are cos(pitch) times the cosine and sine of the yaw, so the root is the
    // size of cos(pitch). Being positive, that factor cancels in the atan2 calls below.
    const double cosPitch = std::sqrt(r[0][0] * r[0][0] + r[1][0] * r[1][0]);
    double yaw = 0.0;
    double roll = 0.0;
    if (cosPitch > kGimbalLockCosine) {
        yaw = std::atan2(r[1][0], r[0][0]);
        roll = std::atan2(r[2][1], r[2][2]);
    } else {
        // Rz(yaw) * Ry(+-90) with no roll: the second row's middle columns
        // hold the yaw alone.
        yaw = std::atan2(-r[0][1], r[1][1]);
    }
    return {wrapDegrees(yaw * qvar::kRadiansToDegrees), pitch * qvar::kRadiansToDegrees, wrapDegrees(roll * qvar::kRadiansToDegrees)};
}

// From platform * gimbal = absolute follows gimbal = transpose(platform) * absolute. With both
// level, a platform yaw of 90 and an absolute gimbal yaw of 100 give 10.
Attitude gimbalRelativeToPlatform(const Attitude& platform, const Attitude& absoluteGimbal) {
    return attitudeFromRotation(
        multiply(transpose(rotationFromAttitude(platform)), rotationFromAttitude(absoluteGimbal)));
}

}  // namespace overlay
