#include "marker/MarkerCalculator.h"

#include <exception>
#include <stdexcept>

#include "input/CameraSettings.h"
#include "marker/MarkerDiagnostics.h"
#include "spatial/Geodesy.h"
#include "spatial/ImageCalibration.h"

namespace qvmarker {
namespace {

using qvar::motion::GeoCamera;
using qvar::spatial::Points3;

// The geodetic column (latitude, longitude, height) of a marker vertex.
inline void setColumn(Points3& columns, Eigen::Index k, const Vertex3& vertex) {
    columns(0, k) = vertex.y;
    columns(1, k) = vertex.x;
    columns(2, k) = vertex.z;
}

// One frame's camera and the inverse of its calibration.
struct FrameProjection {
    GeoCamera& camera;
    Eigen::Matrix3d inverseCalibration;

    FrameProjection(GeoCamera& frameCamera, const qvar::GeoInfo& geo, int width, int height)
        : camera(frameCamera) {
        camera.update(geo);
        inverseCalibration =
            qvar::spatial::inverseCalibration(qvar::spatial::imageCalibration(camera, width, height));
    }

    // The pixel of one point marker, projected without clipping. A standard
    // exception of the projection is reported and leaves the point without
    // pixel (false).
    bool projectPoint(const Vertex3& vertex, cv::Point& pixel) const {
        Points3 column(3, 1);
        setColumn(column, 0, vertex);
        Points3 projected;
        try {
            projected = camera.groundToImageUnclipped(column);
        } catch (const std::exception& error) {
            writeDiagnosticLine(error.what());
            return false;
        }
        if (projected.cols() < 1) {
            return false;
        }
        pixel = qvar::spatial::imagePlaneToPixel(inverseCalibration, projected(0, 0), projected(1, 0));
        return true;
    }

    // Replaces `pixels` with the clipped projection of one polyline marker.
    void projectPolyline(const std::vector<Vertex3>& polyline, std::vector<cv::Point>& pixels) const {
        Points3 columns(3, static_cast<Eigen::Index>(polyline.size()));
        for (std::size_t k = 0; k < polyline.size(); ++k) {
            setColumn(columns, static_cast<Eigen::Index>(k), polyline[k]);
        }
        const Points3 projected = camera.groundToImage(columns);
        pixels.clear();
        pixels.reserve(static_cast<std::size_t>(projected.cols()));
        qvar::spatial::appendPixels(inverseCalibration, projected, pixels);
    }

    void projectPolylines(const MarkerPolylines& polylines, int32_t start, int32_t end,
                          PixelPolylines& out) const {
        for (int32_t i = start; i < end; ++i) {
            projectPolyline(polylines[static_cast<std::size_t>(i)], out[static_cast<std::size_t>(i)]);
        }
    }
};

}  // namespace

MarkerCalculator::MarkerCalculator(const std::string& settingsPath) {
    qvar::loadCameraSettings(queryCamera, projectionCamera, settingsPath);
    for (GeoCamera& camera : partCameras) {
        camera = projectionCamera.deepCopy();
    }
}

Vertex3 MarkerCalculator::pixelToGeodetic(const qvar::GeoInfo& geo, int width, int height,
                                          const cv::Point& pixel) {
    queryCamera.update(geo);
    const Eigen::Matrix3d calibration = qvar::spatial::imageCalibration(queryCamera, width, height);
    Points3 ray(3, 1);
    ray.col(0) = qvar::spatial::pixelToCameraRay(calibration, queryCamera.focalLength(),
                                                 static_cast<double>(pixel.x),
                                                 static_cast<double>(pixel.y));
    const Points3 ground = queryCamera.imageToGround(ray);
    return Vertex3{ground(1, 0), ground(0, 0), ground(2, 0)};
}

bool MarkerCalculator::computeAll(const qvar::GeoInfo& geo, int width, int height,
                                  const MarkerPoints& points, const MarkerPolylines& linesA,
                                  const MarkerPolylines& linesB) {
    const FrameProjection frame(projectionCamera, geo, width, height);
    pointPixels_.clear();
    linePixelsA_.clear();
    linePixelsB_.clear();

    pointPixels_.reserve(points.size());
    for (const Vertex3& point : points) {
        cv::Point pixel;
        if (frame.projectPoint(point, pixel)) {
            pointPixels_.push_back(pixel);
        }
    }
    linePixelsA_.resize(linesA.size());
    frame.projectPolylines(linesA, 0, static_cast<int32_t>(linesA.size()), linePixelsA_);
    linePixelsB_.resize(linesB.size());
    frame.projectPolylines(linesB, 0, static_cast<int32_t>(linesB.size()), linePixelsB_);
    return true;
}

bool MarkerCalculator::computeRange(const qvar::GeoInfo& geo, int width, int height,
                                    const MarkerPoints& points, const MarkerPolylines& linesA,
                                    const MarkerPolylines& linesB, PixelPoints& outPoints,
                                    PixelPolylines& outLinesA, PixelPolylines& outLinesB,
                                    const MarkerRanges& ranges, std::size_t part) {
    const FrameProjection frame(partCameras.at(part), geo, width, height);
    for (int32_t i = ranges[0]; i < ranges[1]; ++i) {
        cv::Point pixel;
        if (frame.projectPoint(points[static_cast<std::size_t>(i)], pixel)) {
            outPoints[static_cast<std::size_t>(i)] = pixel;
        }
    }
    frame.projectPolylines(linesA, ranges[2], ranges[3], outLinesA);
    frame.projectPolylines(linesB, ranges[4], ranges[5], outLinesB);
    return true;
}

}  // namespace qvmarker
