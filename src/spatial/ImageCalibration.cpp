#include "spatial/ImageCalibration.h"

#include <Eigen/LU>

namespace qvar {
namespace spatial {

Eigen::Matrix3d imageCalibration(const motion::GeoCamera& camera, int width, int height) {
    return imageCalibration(camera.referencePoints(), width, height);
}

Eigen::Matrix3d imageCalibration(const motion::ReferencePoints& referencePoints, int width,
                                 int height) {
    const double w = static_cast<double>(width);
    const double h = static_cast<double>(height);
    Eigen::Matrix<double, 3, 5> pixels;
    pixels << 1.0, 1.0, 1.0, 1.0, 1.0,
              w * 0.5 - 0.5, 0.5, w - 0.5, w - 0.5, 0.5,
              h * 0.5 - 0.5, h - 0.5, h - 0.5, 0.5, 0.5;
    const Eigen::Matrix3d normal = pixels * pixels.transpose();
    const Eigen::Matrix<double, 3, 5> pseudoInverse = normal.inverse() * pixels;
    return referencePoints * pseudoInverse.transpose();
}

Eigen::Matrix3d inverseCalibration(const Eigen::Matrix3d& calibration) {
    return calibration.inverse();
}

Eigen::Vector3d pixelToCameraRay(const Eigen::Matrix3d& calibration, double focalLength, double u,
                                 double v) {
    const Eigen::Matrix3d& H = calibration;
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

cv::Point imagePlaneToPixel(const Eigen::Matrix3d& inverseCalibration, double x, double y) {
    const Eigen::Vector2d p = imagePlaneToPixelCoordinates(inverseCalibration, x, y);
    return cv::Point(roundPixelCoordinate(p(0)), roundPixelCoordinate(p(1)));
}

void appendPixels(const Eigen::Matrix3d& inverseCalibration, const Points3& imagePlanePoints,
                  std::vector<cv::Point>& pixels) {
    for (Eigen::Index k = 0; k < imagePlanePoints.cols(); ++k) {
        pixels.push_back(
            imagePlaneToPixel(inverseCalibration, imagePlanePoints(0, k), imagePlanePoints(1, k)));
    }
}

}  // namespace spatial
}  // namespace qvar
