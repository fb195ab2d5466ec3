#pragma once

// The mapping between pixels and the camera's sensor plane, shared by both
// calculators and by the pixel-to-ground conversions.
//
// Pixels: u to the right, v downwards, in pixel units; a homogeneous pixel is
// (1, u, v) with the 1 in the first place. Sensor-plane and image-plane
// points are in metres in the camera frame (see motion/GeoCamera.h).

#include <cstdint>
#include <limits>

#include <Eigen/Core>

namespace qvar {
namespace spatial {

/// The five sensor-plane reference points of a camera in homogeneous form
/// (metres): column 0 the sensor centre, columns 1 to 4 its corners
/// (GeoCamera::referencePoints).
using ReferencePoints = Eigen::Matrix<double, 3, 5>;

/// Calibration H of an image of width x height pixels: the least-squares fit
/// of H * (1, u, v) to the camera's reference points, pairing the centre pixel
/// (width/2 - 0.5, height/2 - 0.5) with the sensor centre and the pixel
/// centres of the four corner pixels with the sensor corners. A 1 x 1 image
/// makes the fit singular (infinite or not-a-number entries); every other
/// size, 0 x 0 included, gives finite values.
Eigen::Matrix3d imageCalibration(const ReferencePoints& referencePoints, int width, int height);

/// H^-1 by Eigen's cofactor formula, without a test for a singular matrix.
Eigen::Matrix3d inverseCalibration(const Eigen::Matrix3d& calibration);

/// Direction in the camera frame (metres) of the ray through pixel (u, v):
/// H * (1, u, v) + (0, 0, -1 - focalLength (metres)). For a type 1 camera it
/// is close to (x, y, -focalLength), the pixel's point of the image plane.
Eigen::Vector3d pixelToCameraRay(const Eigen::Matrix3d& calibration, double focalLength, double u,
                                 double v);

/// Pixel coordinates (u, v), unrounded, of the image-plane point (x, y)
/// (metres): (w, u, v) = H^-1 * (x, y, 1), w ignored. Each row is summed left
/// to right: H^-1(r,0) * x + H^-1(r,1) * y + H^-1(r,2).
Eigen::Vector2d imagePlaneToPixelCoordinates(const Eigen::Matrix3d& inverseCalibration, double x,
                                             double y);

/// c + 0.5 truncates to a 32-bit signed value exactly when it lies strictly
/// between these bounds (both exact doubles): trunc(s) >= -2^31 when
/// s > -2^31 - 1, and trunc(s) <= 2^31 - 1 when s < 2^31.
constexpr double kRoundedLowerExclusive = -2147483649.0;
constexpr double kRoundedUpperExclusive = 2147483648.0;
/// The pixel coordinate of a value that is not a number or out of range.
constexpr int kInvalidPixelCoordinate = std::numeric_limits<int32_t>::min();

/// One pixel coordinate rounded to an integer: the integer part of c + 0.5,
/// truncated toward zero (2.5 -> 3, -0.7 -> 0, -1.6 -> -1); -2147483648 when c
/// is not a number or the result lies outside the 32-bit signed range.
/// Written without branches, so that loops over many pixels vectorise.
inline int roundPixelCoordinate(double c) {
    const double shifted = c + 0.5;
    // Not-a-number fails both comparisons.
    const bool inRange = (shifted > kRoundedLowerExclusive) & (shifted < kRoundedUpperExclusive);
    // The cast truncates toward zero; it only ever sees a value whose
    // truncation fits, and -2^31 itself for the invalid ones.
    const double safe = inRange ? shifted : static_cast<double>(kInvalidPixelCoordinate);
    return static_cast<int>(safe);
}

}  // namespace spatial
}  // namespace qvar
