/*
 * Fits a 3 x 3 matrix from homogeneous pixels to sensor-plane points, then applies it to get
 * camera rays; its inverse takes image-plane points back to pixels.
 */
#include "spatial/ImageCalibration.h"

#include <Eigen/LU>

namespace qvar {
namespace spatial {

Eigen::Matrix3d imageCalibration(const ReferencePoints& referencePoints, int width, int height) {
    const double w = static_cast<double>(width);
    const double h = static_cast<double>(height);
    Eigen::Matrix<double, 3, 5> pixels;
    // Columns must pair with referencePoints: centre, then bottom-left, bottom-right, top-right,
    // top-left, as v grows downwards.
    pixels << 1.0, 1.0, 1.0, 1.0, 1.0,
              w * 0.5 - 0.5, 0.5, w - 0.5, w - 0.5, 0.5,
              h * 0.5 - 0.5, h - 0.5, h - 0.5, 0.5, 0.5;
    const Eigen::Matrix3d normal = pixels * pixels.transpose();
    const Eigen::Matrix<double, 3, 5> pseudoInverse = normal.inverse() * pixels;
    // Since normal is symmetric, this equals R * P^T * (P * P^T)^-1, the least-squares solution of
    // H * P = R.
    return referencePoints * pseudoInverse.transpose();
}

Eigen::Matrix3d inverseCalibration(const Eigen::Matrix3d& calibration) {
    return calibration.inverse();
}

Eigen::Vector3d pixelToCameraRay(const Eigen::Matrix3d& calibration, double focalLength, double u,
                                 double v) {
    const Eigen::Matrix3d& H = calibration;
    // Where the third row yields 1, z becomes -focalLength: with 0.05, 1 - 1.05 = -0.05.
    return Eigen::Vector3d(H(0, 0) + H(0, 1) * u + H(0, 2) * v,
                           H(1, 0) + H(1, 1) * u + H(1, 2) * v,
                           H(2, 0) + H(2, 1) * u + H(2, 2) * v + (-1.0 - focalLength));
}

Eigen::Vector2d imagePlaneToPixelCoordinates(const Eigen::Matrix3d& inverseCalibration, double x,
                                             double y) {
    const Eigen::Matrix3d& K = inverseCalibration;
    return Eigen::Vector2d(K(1, 0) * x + K(1, 1) * y + K(1, 2),
                           K(2, 0) * x + K(2, 1) * y + K(2, 2));
}

}  // namespace spatial
}  // namespace qvar
